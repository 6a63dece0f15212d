#!/usr/bin/env bash
# Debian's own stack wired by pam-auth-update from the module's profiles,
# followed to the letter on a scratch copy: inside the sandbox (an overlay
# on /etc) and a mount namespace of its own, with pam-auth-update's profile
# folder, its state folder and PAM's module folder overlaid, so that the
# profiles and the built module stand where the installed ones would.  Then
# a service that includes common-auth and common-account goes through the
# cycle: failures counted, the attempt beyond deny refused before its
# password is tested, the lock, an unlock, a good login that forgets the
# count.  Then what the wiring must keep of the hand-written lines: a
# program that only authenticates (no account phase) never locks a user out
# with the right password; the account phase after failed passwords forgets
# none of them; fail_interval ages failures out; each failure is recorded
# with its time and source.
# Then the same cycle through the stacks that doc/pam.md writes by hand:
# its common-auth and common-account lines, and its sshd alone.
#   pam_auth_update_test.sh PROFILES MODULE DOC   (run by orvex-sandbox-run)
# PROFILES is the folder of the module's profiles; every one is enabled.
set -euo pipefail
profiles="$1" module="$2" doc="$3"
fail() { echo "pam-auth-update test: $*" >&2; exit 1; }
command -v pam-auth-update >/dev/null || { echo "no pam-auth-update here"; exit 77; }
[ "$(id -u)" = 0 ] || { echo "needs root"; exit 77; }
pam_dir="$(dirname "$(ls /lib/*/security/pam_unix.so /lib/security/pam_unix.so 2>/dev/null | head -1)")"
[ -d "$pam_dir" ] || { echo "no pam_unix.so"; exit 77; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
overlay() { # DIR: changes to DIR live in the scratch folder
  local name; name="$(echo "$1" | tr / _)"
  mkdir -p "$scratch/$name.up" "$scratch/$name.work"
  mount -t overlay overlay -o "lowerdir=$1,upperdir=$scratch/$name.up,workdir=$scratch/$name.work" "$1"
}
if [ "${ORVEX_IN_NAMESPACE:-}" != 1 ]; then
  ORVEX_IN_NAMESPACE=1 exec unshare -m --propagation private "$0" "$@"
fi
overlay /usr/share/pam-configs
overlay /var/lib/pam
overlay "$pam_dir"
names=()
for p in "$profiles"/*; do cp "$p" /usr/share/pam-configs/; names+=("$(basename "$p")"); done
cp "$module" "$pam_dir/pam_orvex.so"

# Debian's stack as shipped: pam-auth-update writes it anew from its profiles.
DEBIAN_FRONTEND=noninteractive pam-auth-update --package --enable "${names[@]}" >"$scratch/out" 2>&1 ||
  { cat "$scratch/out"; fail "pam-auth-update --enable ${names[*]} failed"; }
auth="$(grep -v '^#' /etc/pam.d/common-auth | grep -v '^$')"
account="$(grep -v '^#' /etc/pam.d/common-account | grep -v '^$')"
echo "$auth" | head -2 | awk 'NR == 1 && !/pam_orvex.so preauth/ {exit 1} NR == 2 && !/pam_unix.so/ {exit 1}' ||
  fail "preauth does not stand before pam_unix: $auth"
echo "$account" | grep -q 'required[[:space:]]*pam_orvex.so' || fail "no account line: $account"

# The accounts: alice with a known password (the PAM tests' hash).
hash='$6$orvexsalt$H3kzeoEeMCYZ0mUVKWgVSVvY3cq7OpNsXP59IKEGQLyQK5gV29e9bOd25eG2Q5LxNA0BsIPkEAEnf16M8mrCD1'
grep -v '^alice:' /etc/passwd >"$scratch/passwd"; echo 'alice:x:1500:1500:Alice:/nonexistent:/bin/sh' >>"$scratch/passwd"
grep -v '^alice:' /etc/shadow >"$scratch/shadow"; echo "alice:$hash:20000:0:99999:7:::" >>"$scratch/shadow"
cat "$scratch/passwd" >/etc/passwd; cat "$scratch/shadow" >/etc/shadow
printf '@include common-auth\n@include common-account\n' >/etc/pam.d/orvex-check


try() { # SERVICE PASSWORD: pamtester's exit status
  local status=0
  # An instrumented module loads into pamtester only with the sanitizers'
  # runtimes preloaded.
  echo "$2" | LD_PRELOAD="${PAMTESTER_PRELOAD:-}" ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" \
    pamtester "$1" alice authenticate acct_mgmt >"$scratch/try" 2>&1 || status=$?
  echo "$status"
}
cycle() { # SERVICE: deny=3 (the default) through a whole lock-out
  local service="$1"
  rm -rf /var/db/*
  [ "$(try "$service" right-password)" = 0 ] || { cat "$scratch/try"; fail "$service: the right password was refused"; }
  [ ! -s /var/db/login-attempts ] || fail "$service: a good login left a count: $(cat /var/db/login-attempts)"
  for i in 1 2 3; do
    [ "$(try "$service" wrong)" != 0 ] || fail "$service: a wrong password got in"
  done
  [ "$(sed -n 's/.*|//p' /var/db/login-attempts)" = 3 ] ||
    fail "$service: three failures are not counted: $(cat /var/db/login-attempts)"
  [ "$(try "$service" right-password)" != 0 ] || fail "$service: the attempt beyond deny got in"
  grep -q . /var/db/login-locks || fail "$service: no lock after deny"
  "$UI_UTIL" lockout unlock alice >/dev/null
  [ "$(try "$service" right-password)" = 0 ] || { cat "$scratch/try"; fail "$service: refused after the unlock"; }
  [ ! -s /var/db/login-attempts ] || fail "$service: the good login did not forget the count"
}
# The code block that follows the heading `$1` in doc/pam.md, the `$2`th.
block() {
  awk -v heading="$1" -v want="${2:-1}" '$0 == heading {in_section = 1; next}
       /^## / {in_section = 0}
       in_section && /^```/ && !in_code {n++; in_code = 1; next}
       in_code && /^```$/ {in_code = 0; if (n == want) exit; next}
       in_code && n == want {print}' "$doc"
}
cycle orvex-check
echo "pam-auth-update --enable ${names[*]}: preauth before pam_unix, the account line, the cycle through Debian's stack"
echo "common-auth:"; echo "$auth" | sed 's/^/  /'

# What the hand-written lines protect, through the same stack.  pam-driver
# runs the phases on one handle and reads ORVEX_CLOCK for every clock.
drive() { # PASSWORD [pam-driver options]: its exit status
  local password="$1" status=0; shift
  LD_PRELOAD="${PAMTESTER_PRELOAD:-}" ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" \
    "$PAM_DRIVER" --password "$password" "$@" orvex-check alice >"$scratch/try" 2>&1 || status=$?
  echo "$status"
}
count() { sed -n 's/.*|//p' /var/db/login-attempts 2>/dev/null; }
cases_failed=0
case_fail() { echo "pam-auth-update wiring: $*" >&2; cases_failed=1; }

# Authentication alone (no account phase), the right password, deny 5.
rm -rf /var/db/*; printf 'deny = 5\n' >/etc/security/pam_orvex.conf
for i in 1 2 3 4 5 6; do
  [ "$(drive right-password --authenticate 1)" = 0 ] ||
    { case_fail "authentication alone: the right password refused at login $i: $(cat "$scratch/try")"; break; }
done
[ -z "$(count)" ] || case_fail "authentication alone: good logins left the count $(count)"
echo "authentication alone, right password, deny 5: 6 logins, count '$(count)'"

# The account phase after each failed password, on the same handle.
rm -rf /var/db/*; rm -f /etc/security/pam_orvex.conf
for i in $(seq 10); do drive wrong --authenticate 1 --account >/dev/null; done
[ "$(count)" = 3 ] && grep -q . /var/db/login-locks ||
  case_fail "account phase after failures: count '$(count)', locks '$(cat /var/db/login-locks 2>/dev/null)'"
echo "10 failed passwords each followed by the account phase, deny 3: count '$(count)', locked: $(grep -c . /var/db/login-locks 2>/dev/null || true)"

# fail_interval: 3 failures, then one 25 s later with fail_interval 20;
# each recorded with its time and source.
rm -rf /var/db/*; printf 'deny = 4\nfail_interval = 20\n' >/etc/security/pam_orvex.conf
t=2000000000
for i in 1 2 3; do ORVEX_CLOCK=$t drive wrong --authenticate 1 --rhost host.example --tty pts/7 >/dev/null; done
ORVEX_CLOCK=$((t + 25)) drive wrong --authenticate 1 --rhost host.example --tty pts/7 >/dev/null
[ "$(count)" = 1 ] && ! grep -q . /var/db/login-locks 2>/dev/null ||
  case_fail "fail_interval 20: count '$(count)' 25 s after 3 failures, locks '$(cat /var/db/login-locks 2>/dev/null)'"
# alice's records: her file in the records folder, named by the bytes of her name.
records=/var/db/login-failures.d/$(printf alice | od -An -tx1 | tr -d ' \n')
grep -q "|$((t + 25))|orvex-check|host.example|pts/7\$" "$records" 2>/dev/null ||
  case_fail "no failure recorded with time and source: '$(cat "$records" 2>/dev/null)'"
echo "fail_interval 20, 3 failures then 1 after 25 s: count '$(count)', records $(grep -c '|orvex-check|' "$records" 2>/dev/null)"
rm -f /etc/security/pam_orvex.conf
[ "$cases_failed" = 0 ] || fail "the wiring does not keep what the hand-written lines keep"

DEBIAN_FRONTEND=noninteractive pam-auth-update --package --remove "${names[@]}" >"$scratch/out" 2>&1 ||
  { cat "$scratch/out"; fail "pam-auth-update --remove ${names[*]} failed"; }
! grep -q pam_orvex /etc/pam.d/common-auth /etc/pam.d/common-account || fail "--remove left a line"
cp /etc/pam.d/common-auth "$scratch/common-auth" && cp /etc/pam.d/common-account "$scratch/common-account"
block "## By hand: common-auth" 1 >/etc/pam.d/common-auth
block "## By hand: common-auth" 2 >>/etc/pam.d/common-account
grep -q 'authsucc' /etc/pam.d/common-auth || fail "no common-auth lines in doc/pam.md"
cycle orvex-check
echo "doc/pam.md's common-auth and common-account: the cycle"

cp "$scratch/common-auth" /etc/pam.d/common-auth && cp "$scratch/common-account" /etc/pam.d/common-account
block "## By hand: sshd alone" 1 >/etc/pam.d/orvex-sshd
grep -q 'pam_nologin' /etc/pam.d/orvex-sshd || fail "no sshd lines in doc/pam.md"
cycle orvex-sshd
echo "doc/pam.md's sshd: the cycle"
