# common.sh - what the real clients' tests share (sourced by sshd_test.sh
# and su_test.sh, which run as root inside `orvex-sandbox-run --net`):
#   clients_setup NAME MODULE UI_UTIL LOG_SINK
# checks the sandbox (the overlay on /etc, the tmpfs on /var/db, a network
# namespace whose only interface is the loopback), puts tmpfs on /run,
# /var/log and /home and an overlay on /dev (so that nothing the clients
# write there reaches the machine), starts a system log of its own on the
# overlay's /dev/log, and makes the accounts: alice, whose password is
# "right-password", and bob, an unprivileged user who runs the clients.
#   lockout_cycle SERVICE LOGIN
# then takes alice through the lock-out cycle with LOGIN PASSWORD (exit
# status 0 when she is in) as the client.
# shellcheck source=../support/test_accounts.sh
. "$here/../support/test_accounts.sh"

deny=3
right=right-password wrong=wrong-password

fail() {
  echo "$test_name: FAILED: $*" >&2
  if [ -n "${syslog:-}" ] && [ -s "$syslog" ]; then
    echo "--- the system log:" >&2; tail -n 40 "$syslog" >&2
  fi
  exit 1
}
skip() { echo "$test_name: SKIPPED: $*" >&2; exit 77; }
note() { echo "$test_name: $*"; }

started=()
stop_started() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_started EXIT

as_bob() { # COMMAND... run as bob, with a clean environment
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/home/bob USER=bob LOGNAME=bob ${SSHPASS:+SSHPASS="$SSHPASS"} \
    setpriv --reuid=bob --regid=bob --init-groups "$@"
}

# A mount point's file system type, or nothing.
fstype() { findmnt -n -o FSTYPE --mountpoint "$1" 2>/dev/null | tail -n 1; }

# /dev as an overlay whose changes live in memory, with the file systems
# mounted below it (pts, shm, ...) carried over.
overlay_dev() {
  local keep="$scratch/dev-keep" n=0 t
  mkdir -p "$keep" "$scratch/dev-upper" "$scratch/dev-work"
  local below=()
  mapfile -t below < <(findmnt -rn -o TARGET | grep -E '^/dev/[^/]+$' | sort -u)
  for t in "${below[@]}"; do
    mkdir -p "$keep/$n"; mount --rbind "$t" "$keep/$n"; n=$((n + 1))
  done
  mount -t overlay orvex-dev -o "lowerdir=/dev,upperdir=$scratch/dev-upper,workdir=$scratch/dev-work" /dev ||
    skip "cannot put an overlay on /dev"
  n=0
  for t in "${below[@]}"; do
    mount --move "$keep/$n" "$t"; n=$((n + 1))
  done
  rm -f /dev/log
}

clients_setup() {
  test_name="$1" module="$2" ui="$3" sink="$4"
  # Root of the machine, not of a user namespace that the sandbox made for
  # an unprivileged caller: sshd and a set-user-id su run for real.
  [ "$(id -u)" = 0 ] && [ "$(awk '{ print $1, $2, $3 }' /proc/self/uid_map)" = "0 0 4294967295" ] ||
    skip "needs root: sshd and a set-user-id su run for real"
  [ "${ORVEX_SANDBOX:-}" = 1 ] || fail "not run inside orvex-sandbox-run"
  [ "$(fstype /etc)" = overlay ] || fail "/etc is not the sandbox's overlay"
  [ "$(fstype /var/db)" = tmpfs ] || fail "/var/db is not the sandbox's tmpfs"
  # The network namespace: the loopback alone (this is the namespace's own
  # table, unlike /sys).
  local interfaces
  interfaces="$(awk -F: 'NR > 2 { gsub(/ /, "", $1); print $1 }' /proc/net/dev | tr '\n' ' ')"
  [ "$interfaces" = "lo " ] || fail "the network namespace has the interfaces '$interfaces', not the loopback alone"
  [ -f "$module" ] || fail "no module at $module"

  mount -t tmpfs -o mode=0755 orvex-run /run
  scratch=/run/orvex-clients
  mkdir -m 0700 "$scratch"
  mount -t tmpfs -o mode=0755 orvex-log /var/log
  mount -t tmpfs -o mode=0755 orvex-home /home
  overlay_dev

  syslog="$scratch/syslog"
  : >"$syslog"
  "$sink" /dev/log "$syslog" &
  started+=($!)
  local i
  for i in $(seq 100); do [ -S /dev/log ] && break; sleep 0.05; done
  logger -t orvex-clients "the log is listening" || fail "logger cannot reach the sandbox's /dev/log"
  # The sink writes what it receives after logger has returned: give it a
  # moment under load before deciding that the log does not record.
  for i in $(seq 100); do grep -q 'orvex-clients.*the log is listening' "$syslog" && break; sleep 0.05; done
  grep -q 'orvex-clients.*the log is listening' "$syslog" || fail "the sandbox's system log does not record"

  # alice's password is "right-password"; bob has none.
  put_test_accounts "alice:1500:/home/alice:$test_password_hash" "bob:1501:/home/bob:!"
  local u
  for u in alice bob; do
    mkdir -m 0755 "/home/$u" && chown "$u:$u" "/home/$u"
  done
}

locked() { # whether alice is locked out, by the tool; a store that cannot tell fails the test
  local status=0
  "$ui" lockout check alice >/dev/null 2>&1 || status=$?
  case "$status" in
    0) return 1 ;;
    1) return 0 ;;
    *) fail "ui-util lockout check alice: exit status $status" ;;
  esac
}

attempts() { "$ui" lockout attempts alice --json | sed -n 's/.*"count":\([0-9]*\).*/\1/p'; }

# The passwords pam_unix has tested and refused for alice under SERVICE.
tested() { grep -c "pam_unix($1:auth): authentication failure.* user=alice" "$syslog" || true; }

lockout_cycle() { # SERVICE LOGIN
  local service="$1" login="$2" i before n
  locked && fail "alice is locked out before the cycle"

  # Wrong passwords lock the account: at most deny of them are tested,
  # then every attempt is refused.
  before="$(tested "$service")"
  for i in $(seq $((deny + 2))); do
    ! "$login" "$wrong" || fail "wrong password $i let alice in"
  done
  n=$(($(tested "$service") - before))
  [ "$n" -le "$deny" ] || fail "$n of $((deny + 2)) wrong passwords were tested (deny=$deny)"
  [ "$n" -eq "$deny" ] || fail "only $n wrong passwords were tested before the lock (deny=$deny)"
  locked || fail "$((deny + 2)) wrong passwords did not lock alice out"
  note "$login: $((deny + 2)) wrong passwords, $n tested by pam_unix, alice locked out"

  # Locked: refused, the right password too, and no password is tested.
  before="$(tested "$service")"
  ! "$login" "$right" || fail "alice got in with her password while locked out"
  ! "$login" "$wrong" || fail "a wrong password let alice in while locked out"
  [ "$(tested "$service")" = "$before" ] || fail "a password was tested while alice was locked out"
  locked || fail "the lock did not hold"
  locked_hook
  note "$login: while locked out her right password is refused, and nothing is tested"

  # The operator unlocks; the right password then gets in.
  "$ui" lockout unlock alice >/dev/null || fail "ui-util lockout unlock alice failed"
  locked && fail "ui-util lockout unlock did not unlock alice"
  "$login" "$right" || fail "alice, unlocked, cannot log in with her password"
  [ "$(attempts)" = 0 ] || fail "after her good login alice still has $(attempts) counted"
  note "$login: unlocked by ui-util, her password gets in"

  # A good login clears the count: deny-1 failures, a success, deny-1
  # failures again, and she is not locked out.
  for i in $(seq $((deny - 1))); do ! "$login" "$wrong" || fail "a wrong password let alice in"; done
  "$login" "$right" || fail "alice cannot log in after $((deny - 1)) failures"
  [ "$(attempts)" = 0 ] || fail "her good login left alice with $(attempts) counted"
  for i in $(seq $((deny - 1))); do ! "$login" "$wrong" || fail "a wrong password let alice in"; done
  locked && fail "a good login did not clear the count: $((2 * deny - 2)) failures around it locked alice out"
  "$login" "$right" || fail "alice cannot log in after her count was cleared"
  note "$login: a good login clears the count"
}

# What a test checks in addition while alice is locked out.
locked_hook() { :; }
