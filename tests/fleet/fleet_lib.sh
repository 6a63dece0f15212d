# fleet_lib.sh - the fleet tests' world (sourced by fleet_test.sh, run as
# root inside `orvex-sandbox-run --net`): a bridge in the sandbox's own
# network namespace, and on it six namespaces of its own: three etcd
# members (m1-m3, from Debian's etcd-server) and three login hosts (h1-h3),
# each host with a local store of its own (its folder bound on /var/db in
# the host's mount namespace) and its own host name.  TLS throughout, with
# a CA, member and client certificates made here by openssl.  The addresses
# are the bridge's own 10.228.28.0/24, which exists only inside the
# sandbox: no address outside it is ever a target.  Everything started is
# stopped when the script exits.
#   fleet_setup NAME DRIVER COUNTER MODULE FLEET_OBJECT UI_UTIL SYSLOG_CAPTURE
# then fleet_start starts the cluster, and on_host HOST COMMAND... runs a
# command on a login host.
# shellcheck source=../support/test_accounts.sh
. "$here/../support/test_accounts.sh"

deny=5
right=right-password wrong=wrong-password
net=10.228.28
member_ip() { echo "$net.${1#m}"; }          # m1 -> .1
host_ip() { echo "$net.$((10 + ${1#h}))"; }  # h1 -> .11
members=(m1 m2 m3) hosts=(h1 h2 h3)

fail() {
  echo "$test_name: FAILED: $*" >&2
  local h
  for h in "${hosts[@]}"; do
    [ -s "${scratch:-/nonexistent}/$h/syslog" ] && { echo "--- $h's log:" >&2; tail -n 15 "$scratch/$h/syslog" >&2; }
  done
  exit 1
}
skip() { echo "$test_name: SKIPPED: $*" >&2; exit 77; }
note() { echo "$test_name: $*"; }

declare -A member_pid=()
delay_pids=()
stop_all() {
  local m p
  # A member started by a subshell is known by its pid file only.
  for p in "${scratch:-/nonexistent}"/m*/pid; do
    [ -f "$p" ] && kill -9 "$(cat "$p")" 2>/dev/null || true
  done
  for m in "${!member_pid[@]}"; do kill -9 "${member_pid[$m]}" 2>/dev/null || true; done
  for p in "${delay_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for m in "${!member_pid[@]}"; do wait "${member_pid[$m]}" 2>/dev/null || true; done
  for p in "${delay_pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap stop_all EXIT

fleet_setup() {
  test_name="$1"
  local f
  for f in "${@:2:6}"; do [ -f "$f" ] || fail "no file $f"; done
  driver="$(realpath "$2")" counter="$(realpath "$3")" module="$(realpath "$4")"
  fleet_object="$(realpath "$5")" ui="$(realpath "$6")" capture="$(realpath "$7")"
  [ "$(id -u)" = 0 ] && [ "$(awk '{ print $1, $2, $3 }' /proc/self/uid_map)" = "0 0 4294967295" ] ||
    skip "needs root: network namespaces, a bridge and veth pairs"
  [ "${ORVEX_SANDBOX:-}" = 1 ] || fail "not run inside orvex-sandbox-run --net"
  [ "$(findmnt -n -o FSTYPE --mountpoint /var/db | tail -n 1)" = tmpfs ] || fail "/var/db is not the sandbox's tmpfs"
  local interfaces
  interfaces="$(awk -F: 'NR > 2 { gsub(/ /, "", $1); print $1 }' /proc/net/dev | tr '\n' ' ')"
  [ "$interfaces" = "lo " ] || fail "the network namespace has the interfaces '$interfaces', not the loopback alone"
  for tool in etcd etcdctl openssl ip nft unshare; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh build installs it)"
  done
  # /run is the sandbox's own: the namespaces' names live there.
  mount -t tmpfs -o mode=0755 orvex-run /run
  scratch=/run/orvex-fleet
  mkdir -m 0700 "$scratch"
  make_accounts
  make_certificates
  make_network
}

make_accounts() {
  # alice's password is "right-password".
  put_test_accounts "alice:1500:/nonexistent:$test_password_hash"
}

# A certificate NAME signed by the CA in DIR, for `usage` (serverAuth,
# clientAuth or both) and the addresses given.
certificate() { # DIR NAME USAGE [IP...]
  local dir="$1" name="$2" usage="$3"; shift 3
  local ext="$dir/$name.ext" ip san=""
  for ip in "$@"; do san="${san:+$san,}IP:$ip"; done
  { echo "extendedKeyUsage=$usage"; [ -n "$san" ] && echo "subjectAltName=$san"; } >"$ext"
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$dir/$name.key" \
    -subj "/CN=$name" -out "$dir/$name.csr" 2>/dev/null || fail "openssl cannot make the key of $name"
  openssl x509 -req -in "$dir/$name.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" -CAcreateserial -days 2 \
    -extfile "$ext" -out "$dir/$name.crt" 2>/dev/null || fail "openssl cannot sign the certificate of $name"
}

authority() { # DIR: a CA of its own there
  mkdir -p "$1"
  openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$1/ca.key" \
    -subj "/CN=orvex fleet test CA $(basename "$1")" -days 2 -out "$1/ca.crt" 2>/dev/null || fail "openssl cannot make a CA"
}

make_certificates() {
  pki="$scratch/pki" other="$scratch/other-pki"
  authority "$pki"
  authority "$other"
  local m
  # A member's certificate serves its clients and its peers, and is the
  # client certificate of its own gateway's calls.
  for m in "${members[@]}"; do certificate "$pki" "$m" serverAuth,clientAuth "$(member_ip "$m")" 127.0.0.1; done
  certificate "$pki" login-host clientAuth
  # A client certificate that the cluster's CA never signed.
  certificate "$other" stranger clientAuth
  # One that it signed and then revoked: the members read the CA's list of
  # revoked certificates.
  certificate "$pki" revoked-host clientAuth
  cat >"$pki/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
database = $pki/index.txt
crlnumber = $pki/crlnumber
default_md = sha256
default_crl_days = 2
CNF
  : >"$pki/index.txt"
  echo 01 >"$pki/crlnumber"
  openssl ca -batch -config "$pki/ca.cnf" -keyfile "$pki/ca.key" -cert "$pki/ca.crt" \
    -revoke "$pki/revoked-host.crt" 2>/dev/null || fail "openssl cannot revoke a certificate"
  openssl ca -batch -config "$pki/ca.cnf" -keyfile "$pki/ca.key" -cert "$pki/ca.crt" -gencrl \
    -out "$pki/crl.pem" 2>/dev/null || fail "openssl cannot make the list of revoked certificates"
}

make_network() {
  ip link add orvex-br type bridge || fail "cannot make a bridge"
  ip addr add "$net.254/24" dev orvex-br
  ip link set orvex-br up
  local n ip
  for n in "${members[@]}" "${hosts[@]}"; do
    ip netns add "$n" || fail "cannot make the network namespace $n"
    ip link add "v-$n" type veth peer name eth0 netns "$n" || fail "cannot make a veth pair for $n"
    ip link set "v-$n" master orvex-br up
    case "$n" in m*) ip="$(member_ip "$n")" ;; *) ip="$(host_ip "$n")" ;; esac
    ip -n "$n" addr add "$ip/24" dev eth0
    ip -n "$n" link set lo up
    ip -n "$n" link set eth0 up
  done
  for n in "${hosts[@]}"; do mkdir -p "$scratch/$n/db"; done
}

cluster_urls() { # client or peer list
  local m out=""
  for m in "${members[@]}"; do
    if [ "$1" = peer ]; then out="${out:+$out,}$m=https://$(member_ip "$m"):2380"
    else out="${out:+$out,}https://$(member_ip "$m"):2379"; fi
  done
  echo "$out"
}

start_member() { # MEMBER [existing]
  local m="$1" ip state="${2:-new}"
  ip="$(member_ip "$m")"
  mkdir -p "$scratch/$m"
  ip netns exec "$m" etcd --name "$m" --data-dir "$scratch/$m/data" \
    --listen-client-urls "https://$ip:2379" --advertise-client-urls "https://$ip:2379" \
    --listen-peer-urls "https://$ip:2380" --initial-advertise-peer-urls "https://$ip:2380" \
    --initial-cluster "$(cluster_urls peer)" --initial-cluster-state "$state" --initial-cluster-token orvex-fleet-test \
    --cert-file "$pki/$m.crt" --key-file "$pki/$m.key" --client-cert-auth --trusted-ca-file "$pki/ca.crt" \
    --client-crl-file "$pki/crl.pem" \
    --peer-cert-file "$pki/$m.crt" --peer-key-file "$pki/$m.key" --peer-client-cert-auth \
    --peer-trusted-ca-file "$pki/ca.crt" --heartbeat-interval 50 --election-timeout 500 --pre-vote \
    --logger zap --log-level warn >>"$scratch/$m/etcd.log" 2>&1 </dev/null &
  member_pid[$m]=$!
  echo "$!" >"$scratch/$m/pid"
}

ctl() { # etcdctl against the cluster, from the bridge's own address
  ETCDCTL_API=3 timeout 20 etcdctl --endpoints "${ctl_endpoints:-$(cluster_urls client)}" --cacert "$pki/ca.crt" \
    --cert "$pki/login-host.crt" --key "$pki/login-host.key" --command-timeout 5s --dial-timeout 2s "$@"
}

running_urls() {
  local m out=""
  for m in "${!member_pid[@]}"; do out="${out:+$out,}https://$(member_ip "$m"):2379"; done
  echo "$out"
}

# Waits until every running member answers as healthy (20 s at most).
wait_healthy() {
  local until=$((SECONDS + 20))
  while [ "$SECONDS" -lt "$until" ]; do
    ctl_endpoints="$(running_urls)" ctl endpoint health >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  for m in "${members[@]}"; do tail -n 5 "$scratch/$m/etcd.log" >&2; done
  fail "the cluster is not healthy after 20 s"
}

fleet_start() {
  local m
  for m in "${members[@]}"; do start_member "$m"; done
  wait_healthy
  note "a cluster of 3 etcd members is up: $(cluster_urls client)"
}

leader() { # the member that leads now
  local m line
  for m in "${members[@]}"; do
    [ -n "${member_pid[$m]:-}" ] || continue
    line="$(ctl_endpoints="https://$(member_ip "$m"):2379" ctl endpoint status 2>/dev/null)" || continue
    [ "$(echo "$line" | awk -F', ' '{ print $5 }')" = true ] && { echo "$m"; return 0; }
  done
  return 1
}

# Delays every packet to and from MEMBER by MS milliseconds: its veth moves
# to a bridge of its own with a tap, and VDE's wirefilter carries the
# frames between that tap and another one on the fleet's bridge.  Both VDE
# programs read their consoles from a pipe that closes after two minutes
# (or when the script stops), so that they end even if the script is
# killed.
delay_member() { # MEMBER MS
  local m="$1" ms="$2" d="$scratch/vde-$1" i
  command -v vde_switch >/dev/null && command -v wirefilter >/dev/null ||
    fail "vde_switch or wirefilter is missing (scripts/setup.sh build installs them)"
  mkdir -p "$d"
  ip tuntap add dev "ta-$m" mode tap && ip tuntap add dev "tb-$m" mode tap || fail "cannot make tap devices"
  ip link add "br-$m" type bridge && ip link set "br-$m" up
  ip link set "v-$m" nomaster && ip link set "v-$m" master "br-$m"
  ip link set "ta-$m" master "br-$m" up
  ip link set "tb-$m" master orvex-br up
  local console
  exec {console}< <(exec sleep 120 2>/dev/null)
  delay_pids+=($!)
  vde_switch --hub --tap "ta-$m" --sock "$d/switch" <&"$console" >"$d/switch.log" 2>&1 &
  delay_pids+=($!)
  for i in $(seq 50); do [ -S "$d/switch/ctl" ] && break; sleep 0.1; done
  [ -S "$d/switch/ctl" ] || fail "vde_switch did not start: $(cat "$d/switch.log")"
  wirefilter -v "$d/switch:tap://tb-$m" -d "$ms" <&"$console" >"$d/filter.log" 2>&1 &
  delay_pids+=($!)
  exec {console}<&-
}

kill_member() { kill -9 "${member_pid[$1]}" 2>/dev/null || true; wait "${member_pid[$1]}" 2>/dev/null || true; unset "member_pid[$1]"; }

# The module's configuration file, shared by the hosts (/etc is one
# overlay): the fleet's options.
write_conf() { # [extra lines...]
  mkdir -p /etc/security
  {
    echo "fleet_endpoints = $(cluster_urls client)"
    echo "fleet_cacert = $pki/ca.crt"
    echo "fleet_cert = $pki/login-host.crt"
    echo "fleet_key = $pki/login-host.key"
    echo "fleet_library = $fleet_object"
    printf '%s\n' "$@"
  } >/etc/security/pam_orvex.conf
  chmod 0644 /etc/security/pam_orvex.conf
}

# The stack of every host: preauth, the counting stand-in in pam_unix's
# place (each test of a password held WAIT ms), authfail, authsucc.
write_service() { # NAME OPTIONS [WAIT]
  cat >"/etc/pam.d/$1" <<SERVICE
auth     requisite      $module preauth $2
auth     [success=1 default=ignore] $counter wait_ms=${3:-0}
auth     [default=die]  $module authfail $2
auth     sufficient     $module authsucc $2
auth     required       pam_deny.so
account  required       $module $2
account  required       pam_permit.so
SERVICE
}

# Runs COMMAND on login host HOST: in its network namespace, with its
# host name and its own /var/db, the system log captured to its syslog;
# the sanitizers' runtimes preloaded first in the sanitizer build; with the
# host's own configuration file where it has one
# ($scratch/HOST/pam_orvex.conf, bound on the shared one).
# With on_host_exec set, the shell becomes the command (for a server
# started in the background, whose pid is then the server's).
on_host() { # HOST COMMAND...
  local h="$1"; shift
  ${on_host_exec:+exec} ip netns exec "$h" unshare -m -u /bin/sh -c \
    'hostname "$1" && mount --bind "$2" /var/db && { [ ! -f "$3" ] || mount --bind "$3" /etc/security/pam_orvex.conf; } &&
     shift 3 && exec "$@"' \
    sh "$h" "$scratch/$h/db" "$scratch/$h/pam_orvex.conf" \
    env LD_PRELOAD="${ORVEX_SANITIZER_PRELOAD:+$ORVEX_SANITIZER_PRELOAD:}$capture" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
    ORVEX_SYSLOG_CAPTURE="$scratch/$h/syslog" "$@"
}

# Gives each host its own configuration file: the shared one with MEMBER's
# endpoint first, so that every host asks MEMBER first.
member_first() { # MEMBER
  local h first="https://$(member_ip "$1"):2379" rest
  rest="$(cluster_urls client | tr ',' '\n' | grep -vx "$first" | paste -sd, -)"
  for h in "${hosts[@]}"; do
    sed "s|^fleet_endpoints = .*|fleet_endpoints = $first,$rest|" /etc/security/pam_orvex.conf >"$scratch/$h/pam_orvex.conf"
    chmod 0644 "$scratch/$h/pam_orvex.conf"
  done
}

# The driver's login on HOST: PROCESSES processes (1: one) of one attempt
# each with PASSWORD under SERVICE; its output to OUT.
login_on() { # HOST SERVICE PASSWORD PROCESSES OUT
  local args=(--password "$3" --authenticate 1)
  [ "$4" -gt 1 ] && args+=(--processes "$4")
  on_host "$1" "$driver" "${args[@]}" "$2" alice >"$5" 2>&1 || true
}

tested_in() { cat "$@" 2>/dev/null | awk '$0 == "tested" { s++ } END { print s + 0 }'; }
codes_in() { cat "$@" 2>/dev/null | awk '/^authenticate / { n[$2]++ } END { for (c in n) printf "%s x%d; ", c, n[c] }'; }

# The fleet's count of alice's attempts, and whether it holds her lock.
fleet_count() {
  local n
  n="$(ctl_endpoints="$(running_urls)" ctl get --prefix /orvex/lockout/attempts/alice/ --keys-only --limit 1 -w json 2>/dev/null |
       sed -n 's/.*"count":\([0-9]*\).*/\1/p')" || true
  echo "${n:-0}"
}
fleet_count_exact() { ctl_endpoints="$(running_urls)" ctl get --prefix /orvex/lockout/attempts/alice/ --keys-only | grep -c . || true; }
fleet_locked() { [ -n "$(ctl_endpoints="$(running_urls)" ctl get /orvex/lockout/lock/alice --keys-only)" ]; }

# Whether alice is locked out in HOST's local store (ui-util lockout
# check: 1 locked, 0 not).
locally_locked() {
  local status=0
  on_host "$1" "$ui" lockout check alice >/dev/null 2>&1 || status=$?
  case "$status" in 0) return 1 ;; 1) return 0 ;; *) fail "ui-util lockout check alice on $1: exit status $status" ;; esac
}
