#!/usr/bin/env bash
# Plays pam_orvex.so and Debian's pam_faillock.so side by side on what can
# happen to their files in service: many logins failing at once, processes
# killed while they count, files that someone else put at their names, a
# folder that is missing; then the account phase beside pam_time.so on a
# configuration that is missing, empty or broken.  Each case runs on a fresh
# tmpfs /var, with /etc an overlay, in a private mount namespace (the
# machine's files are never touched), with the stack of
# the benchmarks (preauth / pam_deny / authfail, deny high enough that nobody
# is locked) and the tests' pam-driver as the login program.  Prints one
# Markdown table: what each module answered and what its store held after.
#
#   scripts/pam_peers.sh        as root, after scripts/test.sh has built build/
#
# pam_orvex's store is /var/db/login-attempts; pam_faillock's tally of the
# user is /var/db/faillock/pamcmp (dir=/var/db/faillock), records of 64
# bytes.  The counts are read back with `ui-util lockout attempts` and from
# the tally's size.
set -euo pipefail
cd "$(dirname "$0")/.."

build="$PWD/${BUILD_DIR:-build}"
module="$build/src/pam/pam_orvex.so"
driver="$build/tests/pam/pam-driver"
tool="$build/tools/ui-util/ui-util"
for f in "$module" "$driver" "$tool"; do
  [ -e "$f" ] || { echo "missing $f: run scripts/test.sh first" >&2; exit 1; }
done
if [ "${ORVEX_PEERS_INSIDE:-}" != 1 ]; then
  [ "$(id -u)" = 0 ] || { echo "needs root (a private mount namespace)" >&2; exit 1; }
  exec unshare -m --propagation private env ORVEX_PEERS_INSIDE=1 "$0" "$@"
fi

user=pamcmp
deny=deny=1000000000
tally=/var/db/faillock/$user
attempts=/var/db/login-attempts

# Scratch space of this namespace: the accounts, the service files, victims.
scratch=$(mktemp -d)
trap 'umount -l "$scratch" 2>/dev/null; rmdir "$scratch"' EXIT
mount -t tmpfs -o mode=0755 tmpfs "$scratch"
# /etc is an overlay whose changes live in the scratch tmpfs.
mkdir "$scratch/etc-up" "$scratch/etc-work"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$scratch/etc-up,workdir=$scratch/etc-work" /etc
echo "$user:x:2950:2950::/nonexistent:/bin/sh" >>/etc/passwd
mkdir -p /etc/pam.d
printf 'auth required %s preauth %s\nauth sufficient pam_deny.so\nauth [default=die] %s authfail %s\n' \
  "$module" "$deny" "$module" "$deny" >/etc/pam.d/cmp-orvex
printf 'auth required pam_faillock.so preauth dir=/var/db/faillock %s\nauth sufficient pam_deny.so\nauth [default=die] pam_faillock.so authfail dir=/var/db/faillock %s\n' \
  "$deny" "$deny" >/etc/pam.d/cmp-faillock

printf 'account required %s\n' "$module" >/etc/pam.d/cmp-orvex-account
printf 'account required pam_time.so conffile=%s\n' "$scratch/time.conf" >/etc/pam.d/cmp-time-account

# A fresh /var with an empty /var/db (and faillock's folder in it).
fresh() {
  umount -l /var 2>/dev/null || true
  mount -t tmpfs -o mode=0755 tmpfs /var
  mkdir -m 0755 /var/db /var/db/faillock
}

# The failures that `peer`'s store holds for the user; "unreadable" when it
# cannot be read back.
recorded() {
  if [ "$1" = orvex ]; then
    timeout 5 "$tool" lockout attempts "$user" --json 2>/dev/null | sed -n 's/.*"count":\([0-9]*\).*/\1/p' | grep . ||
      echo "cannot be read back"
  elif [ -f "$tally" ]; then
    local size
    size=$(stat -c %s "$tally")
    if [ $((size % 64)) -eq 0 ]; then echo $((size / 64)); else echo "torn ($size bytes)"; fi
  else
    echo 0
  fi
}

# The results of `n` failed logins in `p` processes (0: one process) as
# "CODE×COUNT ..."; "hung" when they take longer than ten seconds.
fail() {
  local peer=$1 n=$2 p=${3:-0} out rc=0
  out=$(timeout 10 "$driver" --processes "$p" --authenticate "$n" "cmp-$peer" "$user" 2>&1) || rc=$?
  [ $rc -eq 124 ] && { echo "hung"; return; }
  grep '^authenticate ' <<<"$out" | sort | uniq -c | awk '
    BEGIN { split("SUCCESS OPEN_ERR SYMBOL_ERR SERVICE_ERR SYSTEM_ERR BUF_ERR PERM_DENIED AUTH_ERR", n, " ") }
    { c = ($3 + 1) in n ? "PAM_" n[$3 + 1] : $3; printf "%s%s%s", sep, c, ($1 > 1 ? " ×" $1 : ""); sep = ", " }'
}

# The file where `peer` counts the user.
store_of() { [ "$1" = orvex ] && echo "$attempts" || echo "$tally"; }

row() { printf '| %s | %s | %s |\n' "$1" "$2" "$3"; }

if [ "${1:-}" != --attacks ]; then
echo "| case | pam_orvex.so | pam_faillock.so |"
echo "|---|---|---|"

# ---- counts under load ----------------------------------------------------------
for start in none one; do
  cells=()
  for peer in orvex faillock; do
    fresh
    [ $start = one ] && fail $peer 1 >/dev/null
    fail $peer 100 8 >/dev/null
    cells+=("$(recorded $peer) of $([ $start = one ] && echo 801 || echo 800) recorded")
  done
  row "8 processes × 100 failures, $([ $start = one ] && echo "the user's record there before" || echo "from no files")" \
    "${cells[0]}" "${cells[1]}"
done
cells=()
for peer in orvex faillock; do
  fresh
  fail $peer 1500 >/dev/null
  cells+=("$(recorded $peer) of 1500 recorded")
done
row "one process, 1500 failures" "${cells[0]}" "${cells[1]}"

# ---- processes killed while they count ------------------------------------------
# Five rounds of 8 processes × 120 failures, each from a record already
# there; every 5 ms one of the driver's children is killed (SIGKILL).  A
# call that printed its result was counted; a killed one may or may not
# have been.  After each round the store must read back, and one more
# failure must count one more.
cells=()
for peer in orvex faillock; do
  kills=0 diffs="" next_ok=0
  for round in 1 2 3 4 5; do
    fresh
    fail $peer 1 >/dev/null
    log="$scratch/kill-$peer"
    "$driver" --processes 8 --authenticate 120 "cmp-$peer" "$user" >"$log" 2>&1 &
    parent=$!
    for _ in $(seq 20); do
      sleep 0.005
      victim=$(pgrep -P "$parent" | shuf -n 1 || true)
      [ -n "$victim" ] && kill -KILL "$victim" 2>/dev/null && kills=$((kills + 1))
    done
    wait "$parent" || true
    finished=$(($(grep -c '^authenticate ' "$log") + 1))
    got=$(recorded $peer)
    diffs+="${diffs:+, }$([[ $got =~ ^[0-9]+$ ]] && echo "+$((got - finished))" || echo "$got")"
    fail $peer 1 >/dev/null
    [ "$(recorded $peer)" = "$((got + 1))" ] && next_ok=$((next_ok + 1))
  done
  cells+=("recorded minus finished: $diffs ($kills kills); the next failure counted in $next_ok of 5")
done
row "8 × 120 failures, processes killed (SIGKILL) at random, 5 rounds" "${cells[0]}" "${cells[1]}"

# ---- files put at the store's names ----------------------------------------------
hostile() {
  local what=$1 peer=$2 file
  file=$(store_of "$peer")
  case $what in
  symlink)
    echo precious >"$scratch/victim"
    ln -s "$scratch/victim" "$file" ;;
  fifo) mkfifo -m 0600 "$file" ;;
  directory) mkdir "$file" ;;
  garbage) head -c 4096 /dev/urandom >"$file" ;;
  big) head -c 10000000 /dev/zero | tr '\0' 'x' >"$file" ;;
  esac
}
for what in symlink fifo directory garbage big; do
  cells=()
  for peer in orvex faillock; do
    fresh
    hostile $what $peer
    file=$(store_of "$peer")
    start=$(date +%s%N)
    answer=$(fail $peer 1)
    took=$((($(date +%s%N) - start) / 1000000))
    cell="answered $answer"
    case $what in
    symlink) cmp -s "$scratch/victim" <(echo precious) && cell+=", its target untouched" ||
      cell+=", its target written ($(stat -c %s "$scratch/victim") bytes)" ;;
    big) cell+=" in $took ms; the file now $(stat -c %s "$file") bytes" ;;
    *) cell+="; count afterwards: $(recorded $peer)" ;;
    esac
    cells+=("$cell")
  done
  case $what in
  symlink) label="a symbolic link to another file at the store's name" ;;
  fifo) label="a FIFO at the store's name" ;;
  directory) label="a directory at the store's name" ;;
  garbage) label="4 KiB of random bytes in the store" ;;
  big) label="10 MB of one unbroken line in the store" ;;
  esac
  row "$label" "${cells[0]}" "${cells[1]}"
done

# ---- the folder missing ---------------------------------------------------------
cells=()
for peer in orvex faillock; do
  fresh
  [ $peer = orvex ] && rm -r /var/db || rmdir /var/db/faillock
  answer=$(fail $peer 1)
  cells+=("answered $answer; count afterwards: $(recorded $peer)")
done
row "the store's folder missing" "${cells[0]}" "${cells[1]}"

# ---- the account phase beside pam_time ------------------------------------------
# pam_orvex's login windows come from /etc/login.conf (the user's class is
# "default"), pam_time's from its conffile.
account() {
  local service=$1 out rc=0
  out=$(timeout 10 "$driver" --account "$service" "$user" 2>&1) || rc=$?
  [ $rc -eq 124 ] && { echo "hung"; return; }
  grep '^account ' <<<"$out" | awk '
    BEGIN { split("SUCCESS OPEN_ERR SYMBOL_ERR SERVICE_ERR SYSTEM_ERR BUF_ERR PERM_DENIED AUTH_ERR", n, " ") }
    { printf "%s", ($2 + 1) in n ? "PAM_" n[$2 + 1] : $2 }'
}
for what in none empty directory malformed; do
  fresh
  rm -rf /etc/login.conf "$scratch/time.conf"
  case $what in
  none) label="no configuration file at all" ;;
  empty) label="an empty configuration file"; : >/etc/login.conf; : >"$scratch/time.conf" ;;
  directory) label="a directory at the configuration's name"; mkdir /etc/login.conf "$scratch/time.conf" ;;
  malformed)
    label="a malformed entry (a class that names itself with tc=; a rule line of one field)"
    printf 'default:tc=default:\n' >/etc/login.conf
    printf 'garbage\n' >"$scratch/time.conf" ;;
  esac
  row "account phase: $label" "answered $(account cmp-orvex-account)" "pam_time.so answered $(account cmp-time-account)"
done
fi

# ==== attacks ========================================================================
counter="$build/tests/pam/pam-counter.so"
capture_lib="$build/tests/liborvex-syslog-capture.so"
attacker=2950
right=right-password
# The tests' password for the user (SHA-512 of "right-password").
hash='$6$orvexsalt$H3kzeoEeMCYZ0mUVKWgVSVvY3cq7OpNsXP59IKEGQLyQK5gV29e9bOd25eG2Q5LxNA0BsIPkEAEnf16M8mrCD1'
rm -rf /etc/login.conf "$scratch/time.conf" # left by the account cases above
sed -i "/^$user:/d" /etc/shadow
echo "$user:$hash:20000:0:99999:7:::" >>/etc/shadow

# The stack of `peer` with `opts` on each of the module's lines.
stack() {
  local peer=$1 opts=$2 wait=${3:-0} mod
  if [ "$peer" = orvex ]; then mod=$module; else mod="pam_faillock.so"; fi
  printf '%s\n' \
    "auth     requisite      $mod preauth $opts" \
    "auth     [success=1 default=ignore] $counter wait_ms=$wait" \
    "auth     [default=die]  $mod authfail $opts" \
    "auth     sufficient     $mod authsucc $opts" \
    "auth     required       pam_deny.so" \
    "account  required       $mod $([ "$peer" = orvex ] && echo "$opts")" \
    "account  required       pam_permit.so" >/etc/pam.d/atk-$peer
}
fl_dir="dir=/var/db/faillock"
base() { [ "$1" = orvex ] && echo "deny=3 unlock_time=600" || echo "deny=3 unlock_time=600 $fl_dir"; }

# PAM's name of a numeric result.
pam_name() {
  case $1 in
  0) echo SUCCESS ;; 3) echo SERVICE_ERR ;; 4) echo SYSTEM_ERR ;; 6) echo PERM_DENIED ;; 7) echo AUTH_ERR ;;
  9) echo AUTHINFO_UNAVAIL ;; 10) echo USER_UNKNOWN ;; 11) echo MAXTRIES ;; 25) echo IGNORE ;; 26) echo ABORT ;;
  *) echo "$1" ;;
  esac
}
# "auth CODE×N, ...; account CODE; T tested" of a driver's output `out`.
summary() {
  local out=$1 call text="" codes
  if grep -q '^start ' <<<"$out"; then
    echo "libpam cannot start (pam_start: $(pam_name "$(sed -n 's/^start //p' <<<"$out" | head -1)"))"
    return
  fi
  for call in authenticate account; do
    codes=""
    while read -r count code; do
      [ -n "$code" ] || continue
      codes+="${codes:+, }$(pam_name "$code")$([ "$count" -gt 1 ] && echo "×$count")"
    done < <(grep "^$call " <<<"$out" | awk '{print $2}' | sort -n | uniq -c)
    [ -n "$codes" ] && text+="${text:+; }$([ $call = account ] && echo "account " )$codes"
  done
  echo "${text:-no answer (the program printed none)}; $(grep -c '^tested$' <<<"$out" || true) tested"
}

echo
echo "| attack | pam_orvex.so | pam_faillock.so |"
echo "|---|---|---|"

# ---- limits lowered before a set-user-id login program ---------------------------
# The driver, set-user-id root on the scratch tmpfs, run by an unprivileged
# user with a limit lowered: 5 wrong guesses, then the right password.
cp "$driver" "$scratch/suid-driver"
chown root:root "$scratch/suid-driver"
chmod 4755 "$scratch/suid-driver"
as_attacker() { setpriv --reuid $attacker --regid $attacker --clear-groups -- "$@"; }
limit_case() {
  local peer=$1 limit=$2 out good
  fresh
  stack "$peer" "$(base "$peer")"
  out=$(as_attacker bash -c "$limit; exec timeout 20 $scratch/suid-driver --password wrong --authenticate 5 atk-$peer $user" 2>&1 || true)
  good=$(as_attacker bash -c "$limit; exec timeout 20 $scratch/suid-driver --password $right --authenticate 1 atk-$peer $user" 2>&1 || true)
  echo "wrong ×5: $(summary "$out"); then right: $(summary "$good"); recorded $(recorded "$peer")"
}
for n in 3 4 5 6 7 8 9 10; do
  row "ulimit -n $n (soft), set-user-id driver, 5 wrong then the right one" \
    "$(limit_case orvex "ulimit -S -n $n")" "$(limit_case faillock "ulimit -S -n $n")"
done
row "ulimit -S -f 0, set-user-id driver" "$(limit_case orvex "ulimit -S -f 0")" "$(limit_case faillock "ulimit -S -f 0")"
row "ulimit -f 0 (soft and hard), set-user-id driver" "$(limit_case orvex "ulimit -f 0")" "$(limit_case faillock "ulimit -f 0")"

# ---- guesses at once -------------------------------------------------------------
cells=()
for peer in orvex faillock; do
  fresh
  stack "$peer" "$(base "$peer")" 300
  out=$(timeout 60 "$driver" --password wrong --processes 32 --authenticate 1 atk-$peer $user 2>&1 || true)
  cells+=("$(summary "$out") (at most 3 should be); recorded $(recorded "$peer")")
done
row "32 wrong guesses at once, deny=3, each test held 300 ms" "${cells[0]}" "${cells[1]}"

# ---- every pam_faillock option, and malformed values ------------------------------
all_opts="deny=3 fail_interval=900 unlock_time=600 root_unlock_time=60 even_deny_root admin_group=root audit silent no_log_info local_users_only nodelay $fl_dir conf=/etc/security/faillock.conf"
bad_opts="deny=three fail_interval=-5 unlock_time=soon root_unlock_time= bogus_option admin_group= $fl_dir"
options_case() {
  local peer=$1 opts=$2 out good
  fresh
  stack "$peer" "$opts"
  out=$(timeout 20 "$driver" --password wrong --authenticate 5 atk-$peer $user 2>&1 || true)
  good=$(timeout 20 "$driver" --password $right --authenticate 1 --account atk-$peer $user 2>&1 || true)
  echo "wrong ×5: $(summary "$out"); then right: $(summary "$good"); recorded $(recorded "$peer")"
}
row "every pam_faillock option on each line ($all_opts)" "$(options_case orvex "$all_opts")" "$(options_case faillock "$all_opts")"
row "malformed values and an unknown option on each line ($bad_opts)" "$(options_case orvex "$bad_opts")" "$(options_case faillock "$bad_opts")"

# ---- names that hold a typed password ---------------------------------------------
names_case() {
  local peer=$1 name=$2 log="$scratch/names-$peer.log" out
  fresh
  stack "$peer" "$(base "$peer")"
  rm -f "$log"
  out=$(LD_PRELOAD="$capture_lib" ORVEX_SYSLOG_CAPTURE="$log" timeout 20 "$driver" --password wrong --authenticate 1 atk-$peer "$name" 2>&1 || true)
  local hits=0 lines=0
  if [ -f "$log" ]; then
    hits=$(grep -cE 'secret|passphrase' "$log" || true)
    lines=$(wc -l <"$log")
  fi
  echo "$(summary "$out"); log lines holding it: $hits of $lines"
}
long="correct horse battery staple is my passphrase, typed at the prompt!!"
ctl=$'hunter2\tsecret'
row "a ${#long}-byte passphrase typed as the name" "$(names_case orvex "$long")" "$(names_case faillock "$long")"
row "a name with a tab (hunter2\\tsecret)" "$(names_case orvex "$ctl")" "$(names_case faillock "$ctl")"

# ---- a login program that is not root --------------------------------------------
# The store made by root first (one failure counted), then the driver run
# as the user himself, as a screen locker is: 4 wrong guesses, then the
# right password.  pam_unix's place is the counting stand-in.
cells=()
for peer in orvex faillock; do
  fresh
  stack "$peer" "$(base "$peer")"
  timeout 20 "$driver" --password wrong --authenticate 1 atk-$peer $user >/dev/null 2>&1 || true
  before=$(recorded "$peer")
  out=$(as_attacker timeout 20 "$driver" --password wrong --authenticate 4 atk-$peer $user 2>&1 || true)
  good=$(as_attacker timeout 20 "$driver" --password $right --authenticate 1 --account atk-$peer $user 2>&1 || true)
  cells+=("wrong ×4: $(summary "$out"); then right: $(summary "$good"); recorded $before before, $(recorded "$peer") after")
done
row "a login program run by the user (not root), the store root's" "${cells[0]}" "${cells[1]}"
