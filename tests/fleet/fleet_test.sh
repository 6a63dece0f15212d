#!/usr/bin/env bash
# The fleet's shared lock-out on a real etcd cluster of 3 members and 3
# login hosts (fleet_lib.sh), each login the project's driver through the
# module, with the counting stand-in for the password check.  Run as root
# inside `orvex-sandbox-run --net`:
#   fleet_test.sh CASE DRIVER COUNTER MODULE FLEET_OBJECT UI_UTIL SYSLOG_CAPTURE
# CASE:
#   attack   8 parallel attackers on each host at deny=5: at most 5
#            passwords tested in all, the right one refused on every host,
#            each host's local copy; an unlock from one host lets the user
#            in on all three, and a lock an operator made on one host stays
#   members  one member killed (the cluster keeps quorum: the same
#            answers); then the leader killed during a burst
#   cut      one host cut off by nftables falls back to its local store
#            (at most deny tested there, logged, within the time limit),
#            and joins again when healed
#   tls      a CA that did not sign the members, a client certificate
#            that the cluster's CA did not sign, and one that it revoked:
#            refused, logged, local rules; an endpoint that answers with
#            an error (a member's peer port): the same
#   exact    1,000 attempts over the 3 hosts, one member restarted in the
#            middle: the fleet's count and the hosts' counts are exact;
#            fail_interval ages the fleet's count (leases)
#   slow     a member slowed by wirefilter past the time limit, and one
#            that stops answering (SIGSTOP: it takes connections and says
#            nothing): the others answer within the time limit;
#            the whole cluster stopped: each login falls back to the local
#            store within the limit plus the local work, warned
#   sshd     OpenSSH's sshd on h1 with the module and pam_unix: wrong
#            passwords by ssh from h2 and by the driver on h3 lock alice
#            out in the fleet together; her right password over ssh is then
#            refused untested, and let in after a fleet unlock from h3
#   off      without fleet options the fleet's object is never loaded and
#            no network call is made; with an object that cannot be
#            loaded, the local store decides (logged)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=fleet_lib.sh
. "$here/fleet_lib.sh"
case_name="$1"; shift
fleet_setup "fleet $case_name" "$@"
[ "$case_name" = off ] || fleet_start

policy="deny=$deny unlock_time=600 fail_interval=900"

# Runs P attackers with a wrong password on each of HOSTS at once; the
# outputs go to $scratch/burst-NAME-HOST.
burst() { # NAME P HOSTS...
  local name="$1" p="$2" h pids=(); shift 2
  for h in "$@"; do
    login_on "$h" fleet "$wrong" "$p" "$scratch/burst-$name-$h" &
    pids+=($!)
  done
  wait "${pids[@]}"
}

right_on() { # HOST: the right password's result code and passwords tested
  login_on "$1" fleet "$right" 1 "$scratch/right-$1"
  echo "$(grep -h '^authenticate ' "$scratch/right-$1" | awk '{ print $2 }') $(tested_in "$scratch/right-$1")"
}

case "$case_name" in
attack)
  write_conf "fleet_timeout_ms = 2000"
  # Each test of a password is held, so that the attempts of a burst are
  # all past preauth together.
  write_service fleet "$policy" 300
  burst attack 8 h1 h2 h3
  n="$(tested_in "$scratch"/burst-attack-*)"
  note "24 attempts (8 on each of 3 hosts at once): $n passwords tested, codes $(codes_in "$scratch"/burst-attack-*)"
  [ "$n" -le "$deny" ] || fail "$n passwords were tested across the hosts (deny=$deny)"
  [ "$n" -ge 1 ] || fail "no password was tested at all"
  [ "$(grep -h '^authenticate ' "$scratch"/burst-attack-* | grep -vc ' 7$' || true)" = 0 ] || fail "a wrong password got in"
  fleet_locked || fail "the fleet holds no lock of alice"
  for h in "${hosts[@]}"; do
    [ "$(right_on "$h")" = "7 0" ] || fail "on $h the right password was not refused untested while locked: $(right_on "$h")"
    locally_locked "$h" || fail "$h has no local copy of the fleet's lock"
  done
  note "locked in the fleet: the right password is refused untested on every host, and each host's store has the lock"
  on_host h2 "$ui" lockout list --fleet | grep -q '^alice ' || fail "lockout list --fleet does not show alice"
  # A login without a password (by key) comes only to the account phase: a
  # host that has lost its copy is refused there by the fleet's lock, and
  # copies it again.
  on_host h1 "$ui" lockout reset alice >/dev/null
  on_host h1 "$driver" --account fleet alice >"$scratch/account-only" 2>&1 || true
  grep -q '^account 7$' "$scratch/account-only" || fail "the account phase let alice in while the fleet holds her lock: $(cat "$scratch/account-only")"
  locally_locked h1 || fail "the account phase did not copy the fleet's lock"
  note "the account phase alone (a login by key) is refused by the fleet's lock, and h1 copies it"
  # An operator's own lock of bob on h3 stays through a fleet unlock of
  # alice; and an unlock of alice from h2 lets her in everywhere.
  out="$(on_host h2 "$ui" lockout unlock --fleet alice)" || fail "ui-util lockout unlock --fleet alice failed: $out"
  note "h2: $out"
  grep -q "ui-util lockout unlock --fleet: fleet unlock of alice at https://" "$scratch/h2/syslog" ||
    fail "no audit line of the fleet unlock"
  grep -q "by operator uid=0(root)" "$scratch/h2/syslog" || fail "the audit line does not name the operator"
  fleet_locked && fail "the fleet still holds alice's lock"
  for h in h1 h2 h3; do
    [ "$(right_on "$h")" = "0 1" ] || fail "after the unlock, alice cannot log in on $h: $(right_on "$h")"
    locally_locked "$h" && fail "$h still holds its copy of the lock"
  done
  note "after one unlock from h2, alice gets in on h1, h2 and h3"
  # A lock an operator made on one host is that host's: a fleet unlock
  # does not remove it.
  on_host h3 "$ui" lockout lock alice 10m >/dev/null
  on_host h1 "$ui" lockout unlock --fleet alice >/dev/null || fail "a second fleet unlock failed"
  [ "$(right_on h3)" = "7 0" ] || fail "the operator's own lock on h3 did not hold after a fleet unlock"
  [ "$(right_on h1)" = "0 1" ] || fail "h1 refuses alice though only h3 has a lock"
  note "an operator's lock on h3 stays after a fleet unlock; the other hosts let alice in"
  ;;
members)
  write_conf "fleet_timeout_ms = 2000"
  write_service fleet "$policy" 300
  lead="$(leader)" || fail "no leader"
  for m in "${members[@]}"; do [ "$m" != "$lead" ] && { victim="$m"; break; }; done
  kill_member "$victim"
  burst one-down 8 h1 h2 h3
  n="$(tested_in "$scratch"/burst-one-down-*)"
  note "member $victim killed (not the leader): 24 attempts, $n passwords tested"
  [ "$n" -le "$deny" ] && [ "$n" -ge 1 ] || fail "with $victim down, $n passwords were tested (deny=$deny)"
  fleet_locked || fail "with $victim down the fleet holds no lock"
  on_host h1 "$ui" lockout unlock --fleet alice >/dev/null || fail "the fleet unlock failed with $victim down"
  for h in "${hosts[@]}"; do : >"$scratch/$h/syslog"; done
  # The leader is killed while a burst is under way: the remaining
  # member, on its own, has no quorum, so the hosts wait or fall back to
  # their stores; never more than deny on any one host.
  start_member "$victim" existing
  wait_healthy
  lead="$(leader)" || fail "no leader"
  (sleep 0.1; kill -9 "${member_pid[$lead]}") &
  killer=$!
  burst leader-down 8 h1 h2 h3
  wait "$killer"
  kill_member "$lead"
  total=0
  for h in "${hosts[@]}"; do
    n="$(tested_in "$scratch/burst-leader-down-$h")"
    total=$((total + n))
    [ "$n" -le "$deny" ] || fail "$h tested $n passwords with its leader killed (deny=$deny)"
  done
  note "leader $lead killed during a burst: $total passwords tested in all, at most $deny on each host"
  [ "$total" -le "$deny" ] || note "(the fleet could not tell in time for some: each host decided alone)"
  # The two members left elect a new leader, and the fleet answers again.
  wait_healthy
  ;;
cut)
  write_conf "fleet_timeout_ms = 300"
  write_service fleet "$policy" 0
  # h3 loses the cluster: every packet to the members is dropped.
  ip netns exec h3 nft -f - <<NFT || fail "nftables cannot cut h3 off"
table inet orvex_cut {
  chain output { type filter hook output priority 0; policy accept; ip daddr $net.0/24 drop; }
}
NFT
  start=$(date +%s%N)
  for i in $(seq $((deny + 3))); do login_on h3 fleet "$wrong" 1 "$scratch/cut-$i"; done
  elapsed=$((($(date +%s%N) - start) / 1000000))
  n="$(tested_in "$scratch"/cut-*)"
  note "h3 cut off: $((deny + 3)) attempts in $elapsed ms, $n passwords tested"
  [ "$n" = "$deny" ] || fail "h3 cut off tested $n passwords, not deny=$deny by its local store"
  locally_locked h3 || fail "h3's local store did not lock alice"
  grep -q "^84 pam_orvex(fleet:auth): the fleet cannot tell (https://$net\.[0-9]*:2379: .*): logins are decided by the local store alone" \
    "$scratch/h3/syslog" || fail "h3 logged no warning naming the endpoint"
  [ "$(grep -c '^84 .*the fleet cannot tell' "$scratch/h3/syslog")" -le $((deny + 3)) ] || fail "h3 warned more than once an attempt"
  # Each attempt stays within the time limit plus the local work: well
  # under a second each.
  [ "$elapsed" -lt $(((deny + 3) * 1000)) ] || fail "the cut-off logins took $elapsed ms"
  [ "$(fleet_count)" = 0 ] || fail "the fleet counted attempts of the cut-off host"
  # Healed: h3's attempts count in the fleet again.
  ip netns exec h3 nft delete table inet orvex_cut
  on_host h3 "$ui" lockout unlock alice >/dev/null
  login_on h3 fleet "$wrong" 1 "$scratch/healed"
  [ "$(fleet_count)" = 1 ] || fail "after the cut was healed h3's attempt was not counted in the fleet ($(fleet_count))"
  note "healed: h3's next attempt is counted in the fleet"
  ;;
tls)
  for wrong_file in "fleet_cacert = $other/ca.crt" "fleet_cert = $other/stranger.crt
fleet_key = $other/stranger.key" "fleet_cert = $pki/revoked-host.crt
fleet_key = $pki/revoked-host.key"; do
    write_conf "fleet_timeout_ms = 1000"
    # The later line wins: the wrong file replaces the right one.
    printf '%s\n' "$wrong_file" >>/etc/security/pam_orvex.conf
    write_service fleet "$policy" 0
    on_host h1 "$ui" lockout unlock alice >/dev/null
    : >"$scratch/h1/syslog"
    rm -f "$scratch"/tls-*
    for i in $(seq $((deny + 2))); do login_on h1 fleet "$wrong" 1 "$scratch/tls-$i"; done
    n="$(tested_in "$scratch"/tls-*)"
    [ "$n" = "$deny" ] || fail "with $(echo "$wrong_file" | head -n 1): $n passwords tested, not deny=$deny by the local store"
    grep -q "^84 .*the fleet cannot tell (https://" "$scratch/h1/syslog" || fail "no warning with $(echo "$wrong_file" | head -n 1)"
    [ "$(fleet_count)" = 0 ] || fail "a refused client was counted in the fleet"
    note "$(echo "$wrong_file" | head -n 1): refused ($(grep -m1 -o 'cannot tell ([^)]*)' "$scratch/h1/syslog")), local rules: $n tested"
  done
  # An endpoint that answers, but not as the gateway does: a member's
  # peer port (its raft transport, same CA) answers 404.
  write_conf "fleet_timeout_ms = 1000"
  sed -i "s|^fleet_endpoints = .*|fleet_endpoints = https://$(member_ip m1):2380|" /etc/security/pam_orvex.conf
  on_host h1 "$ui" lockout reset alice >/dev/null
  : >"$scratch/h1/syslog"
  rm -f "$scratch"/tls-*
  for i in $(seq $((deny + 2))); do login_on h1 fleet "$wrong" 1 "$scratch/tls-$i"; done
  n="$(tested_in "$scratch"/tls-*)"
  [ "$n" = "$deny" ] || fail "with an endpoint that is no gateway: $n passwords tested, not deny=$deny"
  grep -q "^84 .*the fleet cannot tell (https://$(member_ip m1):2380: HTTP status 404.*): logins" "$scratch/h1/syslog" ||
    fail "no warning with an endpoint that is no gateway"
  note "an endpoint that is no gateway: $(grep -m1 -o 'cannot tell ([^)]*)' "$scratch/h1/syslog"), local rules: $n tested"
  ;;
exact)
  write_conf "fleet_timeout_ms = 3000"
  # A deny that 1,000 attempts never reach: every attempt is counted and
  # tested.
  write_service fleet "deny=100000 unlock_time=600 fail_interval=3600" 0
  # 1,000 attempts: 334 + 333 + 333 on one handle each, the hosts at once.
  # m2 is killed once the fleet has counted 300, and started again once
  # it has counted 500 (or a second later).
  restart_m2() {
    local i
    for i in $(seq 300); do [ "$(fleet_count)" -ge 300 ] 2>/dev/null && break; sleep 0.02; done
    kill -9 "${member_pid[m2]}"
    note "m2 killed at a fleet count of $(fleet_count)"
    for i in $(seq 50); do [ "$(fleet_count)" -ge 500 ] 2>/dev/null && break; sleep 0.02; done
    start_member m2 existing
    note "m2 started again at a fleet count of $(fleet_count)"
  }
  restart_m2 &
  restarter=$!
  pids=()
  i=0
  for h in "${hosts[@]}"; do
    count=$((i == 0 ? 334 : 333)); i=$((i + 1))
    on_host "$h" "$driver" --password "$wrong" --authenticate "$count" fleet alice >"$scratch/exact-$h" 2>&1 &
    pids+=($!)
  done
  wait "${pids[@]}" || true
  wait "$restarter"
  member_pid[m2]="$(cat "$scratch/m2/pid")"
  wait_healthy
  n="$(grep -hc '^authenticate 7$' "$scratch"/exact-* | awk '{ s += $1 } END { print s }')"
  [ "$n" = 1000 ] || fail "$n of 1000 attempts were refused"
  got="$(fleet_count_exact)"
  local_sum=0
  for h in "${hosts[@]}"; do
    c="$(on_host "$h" "$ui" lockout attempts alice --json | sed -n 's/.*"count":\([0-9]*\).*/\1/p')"
    local_sum=$((local_sum + c))
  done
  grep -qs 'cannot tell' "$scratch"/h*/syslog && note "warnings: $(grep -h 'cannot tell' "$scratch"/h*/syslog | head -n 3)"
  note "1000 attempts over 3 hosts, m2 restarted in the middle: the fleet counts $got, the hosts $local_sum"
  [ "$local_sum" = 1000 ] || fail "the hosts' stores count $local_sum, not 1000"
  [ "$got" = 1000 ] || fail "the fleet counts $got attempts, not 1000"
  # fail_interval ages the fleet's count by the attempts' leases: with 2
  # seconds, three attempts are gone from the fleet a few seconds later.
  ctl del --prefix /orvex/lockout/ >/dev/null
  on_host h2 "$ui" lockout reset alice >/dev/null
  write_service fleet "deny=$deny unlock_time=600 fail_interval=2" 0
  for i in 1 2 3; do login_on h2 fleet "$wrong" 1 "$scratch/aging-$i"; done
  [ "$(fleet_count)" = 3 ] || fail "3 attempts made a fleet count of $(fleet_count)"
  for i in $(seq 100); do [ "$(fleet_count)" = 0 ] && break; sleep 0.1; done
  [ "$(fleet_count)" = 0 ] || fail "the attempts of fail_interval=2 are still counted 10 s later"
  note "with fail_interval=2 the fleet's count of 3 has aged to 0 within $((i / 10)) s (leases)"
  ;;
slow)
  # A limit that a busy machine (the tests run side by side) leaves room
  # in, and faults well past it.
  limit=1000
  write_conf "fleet_timeout_ms = $limit"
  # Every attempt of the first parts is counted (none is beyond deny).
  write_service fleet "deny=100 unlock_time=600" 0
  lead="$(leader)" || fail "no leader"
  followers=()
  for m in "${members[@]}"; do [ "$m" != "$lead" ] && followers+=("$m"); done
  # Two logins on each host, the slowest one's milliseconds in $worst.
  logins() { # NAME
    local h i t0 ms
    worst=0
    for h in "${hosts[@]}"; do
      for i in 1 2; do
        t0=$EPOCHREALTIME
        login_on "$h" fleet "$wrong" 1 "$scratch/$1-$h-$i"
        ms=$(( (${EPOCHREALTIME/./} - ${t0/./}) / 1000 ))
        [ "$ms" -le "$worst" ] || worst=$ms
      done
    done
  }
  # A follower that is stopped, asked first by every host.
  stopped="${followers[0]}"
  member_first "$stopped"
  kill -STOP "${member_pid[$stopped]}"
  logins stopped-one
  kill -CONT "${member_pid[$stopped]}"
  got="$(fleet_count)"
  note "member $stopped stopped and asked first: 6 attempts, the slowest login $worst ms, $got counted in the fleet"
  [ "$got" = 6 ] || fail "with $stopped stopped only $got of 6 attempts were counted in the fleet"
  [ "$worst" -lt $((limit + 700)) ] || fail "a login took $worst ms with one member stopped (limit $limit ms)"
  on_host h1 "$ui" lockout reset --fleet alice >/dev/null
  # A follower slowed by 700 ms each way (a round trip past the limit),
  # asked first by every host.
  slowed="${followers[1]}"
  member_first "$slowed"
  delay_member "$slowed" 700
  t0=$EPOCHREALTIME
  ctl_endpoints="https://$(member_ip "$slowed"):2379" ctl --command-timeout 2500ms endpoint health >/dev/null 2>&1 || true
  rtt=$(( (${EPOCHREALTIME/./} - ${t0/./}) / 1000 ))
  [ "$rtt" -ge 1400 ] || fail "wirefilter did not delay $slowed: a request took $rtt ms"
  logins delayed
  got="$(fleet_count)"
  note "member $slowed delayed 700 ms each way by wirefilter (a request to it: $rtt ms) and asked first:" \
       "6 attempts, the slowest login $worst ms, $got counted in the fleet"
  [ "$got" = 6 ] || fail "with $slowed delayed only $got of 6 attempts were counted in the fleet"
  [ "$worst" -lt $((limit + 700)) ] || fail "a login took $worst ms with one member delayed (limit $limit ms)"
  on_host h1 "$ui" lockout reset --fleet alice >/dev/null
  for h in "${hosts[@]}"; do rm -f "$scratch/$h/pam_orvex.conf"; done
  for h in "${hosts[@]}"; do on_host "$h" "$ui" lockout reset alice >/dev/null; : >"$scratch/$h/syslog"; done
  # Every member stopped: nothing answers, and each login waits the limit
  # at most.
  write_service fleet "$policy" 0
  for m in "${members[@]}"; do kill -STOP "${member_pid[$m]}"; done
  worst=0
  for i in $(seq $((deny + 2))); do
    t0=$EPOCHREALTIME
    login_on h2 fleet "$wrong" 1 "$scratch/all-stopped-$i"
    ms=$(( (${EPOCHREALTIME/./} - ${t0/./}) / 1000 ))
    [ "$ms" -le "$worst" ] || worst=$ms
  done
  for m in "${members[@]}"; do kill -CONT "${member_pid[$m]}"; done
  n="$(tested_in "$scratch"/all-stopped-*)"
  note "every member stopped: $((deny + 2)) attempts on h2, $n tested, the slowest login $worst ms (limit $limit ms)"
  [ "$n" = "$deny" ] || fail "with the cluster stopped h2 tested $n passwords, not deny=$deny"
  [ "$worst" -lt $((limit + 700)) ] || fail "a login took $worst ms with the cluster stopped (limit $limit ms)"
  grep -q "^84 .*the fleet cannot tell (https://.*Timeout was reached" "$scratch/h2/syslog" || fail "no warning of the time-out"
  ;;
sshd)
  command -v sshd >/dev/null || [ -x /usr/sbin/sshd ] || fail "sshd is missing (scripts/setup.sh build installs it)"
  command -v sshpass >/dev/null || fail "sshpass is missing (scripts/setup.sh build installs it)"
  write_conf "fleet_timeout_ms = 2000"
  write_service fleet "$policy" 0
  cat >/etc/pam.d/sshd <<SERVICE
auth     requisite      $module preauth $policy
auth     [success=1 default=ignore] pam_unix.so
auth     [default=die]  $module authfail $policy
auth     sufficient     $module authsucc $policy
auth     required       pam_deny.so
account  required       $module $policy
account  required       pam_unix.so
session  required       pam_permit.so
password required       pam_deny.so
SERVICE
  mkdir -p -m 0755 /run/sshd
  ssh-keygen -q -t ed25519 -N '' -f "$scratch/host_key"
  h1_ip="$(host_ip h1)"
  cat >"$scratch/sshd_config" <<CONFIG
Port 2222
ListenAddress $h1_ip
HostKey $scratch/host_key
PidFile none
UsePAM yes
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
PermitRootLogin no
UseDNS no
PrintMotd no
MaxAuthTries 6
LogLevel VERBOSE
CONFIG
  if /usr/sbin/sshd -t -f "$scratch/sshd_config" -o PerSourcePenalties=no 2>/dev/null; then
    echo "PerSourcePenalties no" >>"$scratch/sshd_config"
  fi
  (on_host_exec=1 on_host h1 /usr/sbin/sshd -D -f "$scratch/sshd_config" -E "$scratch/sshd.log") &
  sshd_pid=$!
  delay_pids+=("$sshd_pid")
  for i in $(seq 100); do
    ip netns exec h2 bash -c "exec 3<>/dev/tcp/$h1_ip/2222" 2>/dev/null && break
    sleep 0.1
  done
  ssh_options=(-F /dev/null -p 2222 -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR
               -o ConnectTimeout=20 -o NumberOfPasswordPrompts=1 -o PreferredAuthentications=password
               -o PubkeyAuthentication=no -o IdentityAgent=none)
  ssh_from_h2() { # PASSWORD: exit status 0 when alice got in
    SSHPASS="$1" ip netns exec h2 sshpass -e ssh "${ssh_options[@]}" "alice@$h1_ip" true 2>>"$scratch/ssh.err"
  }
  # pam_unix's line of each password it tested and refused.
  refused_by_unix() { grep -c 'pam_unix(sshd:auth): authentication failure' "$scratch/h1/syslog" 2>/dev/null || true; }
  for i in 1 2 3; do ! ssh_from_h2 "$wrong" || fail "a wrong password let alice in over ssh"; done
  [ "$(fleet_count)" = 3 ] || fail "3 ssh attempts made a fleet count of $(fleet_count)"
  for i in 1 2 3; do login_on h3 fleet "$wrong" 1 "$scratch/sshd-h3-$i"; done
  n=$(( $(refused_by_unix) + $(tested_in "$scratch"/sshd-h3-*) ))
  note "3 wrong passwords by ssh to h1 and 3 by the driver on h3: $n tested, fleet count $(fleet_count)"
  [ "$n" -le "$deny" ] || fail "$n passwords were tested (deny=$deny)"
  fleet_locked || fail "the fleet holds no lock after $((3 + 3)) attempts"
  before="$(refused_by_unix)"
  ! ssh_from_h2 "$right" || fail "alice got in over ssh with her password while locked out in the fleet"
  [ "$(refused_by_unix)" = "$before" ] || fail "pam_unix tested a password while alice was locked out"
  locally_locked h1 || fail "h1 has no local copy of the fleet's lock"
  note "locked in the fleet: her right password over ssh is refused untested, and h1 holds the copy"
  on_host h3 "$ui" lockout unlock --fleet alice >/dev/null || fail "the fleet unlock failed"
  ssh_from_h2 "$right" || { tail -n 20 "$scratch/sshd.log" >&2; fail "after the fleet unlock alice cannot log in over ssh"; }
  grep -q 'Accepted password for alice' "$scratch/sshd.log" || fail "sshd logged no accepted password"
  note "after a fleet unlock from h3, alice gets in over ssh on h1"
  ;;
off)
  command -v strace >/dev/null || fail "strace is missing (scripts/setup.sh build installs it)"
  rm -f /etc/security/pam_orvex.conf
  write_service fleet "$policy" 0
  on_host h1 strace -f -qq -e trace=openat,connect,socket -o "$scratch/strace" \
    "$driver" --password "$wrong" --authenticate 1 fleet alice >"$scratch/off" 2>&1 || true
  [ "$(tested_in "$scratch/off")" = 1 ] || fail "the login without a fleet did not test its password"
  grep -q 'pam_orvex\.so' "$scratch/strace" || fail "strace did not see the module load"
  ! grep -q 'pam_orvex_fleet\|libcurl' "$scratch/strace" || fail "the fleet's object was loaded without fleet options"
  ! grep -q 'AF_INET' "$scratch/strace" || fail "a network socket was made without fleet options: $(grep AF_INET "$scratch/strace" | head -n 1)"
  note "without fleet options: the password tested, no fleet object loaded, no network socket"
  # Configured, but the object is not there: the local store decides.
  write_conf "fleet_timeout_ms = 300"
  sed -i "s|^fleet_library = .*|fleet_library = $scratch/none.so|" /etc/security/pam_orvex.conf
  on_host h1 "$ui" lockout reset alice >/dev/null
  for i in $(seq $((deny + 2))); do login_on h1 fleet "$wrong" 1 "$scratch/off-$i"; done
  [ "$(tested_in "$scratch"/off-*)" = "$deny" ] || fail "without the fleet's object $(tested_in "$scratch"/off-*) were tested, not deny=$deny"
  grep -q "^84 .*the fleet cannot tell (https://$net.1:2379: $scratch/none.so: No such file or directory)" "$scratch/h1/syslog" ||
    fail "no warning naming the missing object"
  note "a fleet object that cannot be loaded: logged, the local store decides ($deny tested)"
  ;;
*) fail "no case '$case_name'" ;;
esac
note "passed"
