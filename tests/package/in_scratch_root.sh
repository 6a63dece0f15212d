#!/usr/bin/env bash
# Run by package_test.sh in a mount namespace of its own: puts overlays,
# whose changes live in a tmpfs, on the machine's /usr, /etc and /var (and
# any of /bin, /sbin, /lib, /lib64 that is a folder of its own), installs
# the packages there with the README's apt command, and checks what an
# administrator and a programmer get:
#   - every package installed, the store's folder made by the library's
#     postinst (mode 0755), ui-util --version, the manual pages, the
#     completion;
#   - the README's example built against liborvex-ui-util-dev with
#     pkg-config (both names, no run path) and with find_package, and run;
#   - the conffile /etc/security/pam_orvex.conf, listed by dpkg;
#   - purging: the store files root made go, another user's file at a store
#     name stays, and /var/db stays where it was there before the packages
#     (an empty one too), and goes where the packages made it;
#   - the module's three pam-auth-update profiles enabled in /etc/pam.d's
#     common-auth and common-account, and a login through them that, after
#     three wrong passwords (the third locks alice out), refuses the fourth
#     attempt, refuses her right one while she is locked, and lets her in
#     once an operator unlocks her;
#   - removing libpam-orvex is refused while a hand-written line names the
#     module (the message lists it), and then takes its lines out of the
#     stack again.
#   in_scratch_root.sh SCRATCH APT_COMMAND EXAMPLE_C EXPECTED CONSUMER_DIR
set -euo pipefail
scratch="$1" apt_command="$2" example="$3" expected="$4" consumer="$5"
fail() { echo "package test (scratch root): $*" >&2; exit 1; }

root="$scratch/root"
mkdir -p "$root"
mount -t tmpfs -o mode=0700 orvex-scratch-root "$root" || exit 77
for d in /usr /etc /var /bin /sbin /lib /lib64; do
  [ -d "$d" ] && [ ! -L "$d" ] || continue
  n="${d#/}"
  mkdir -p "$root/$n/upper" "$root/$n/work"
  mount -t overlay overlay -o "lowerdir=$d,upperdir=$root/$n/upper,workdir=$root/$n/work" "$d" || exit 77
done
# Nothing below may run on the machine's own folders.
for d in /usr /etc /var; do
  [ "$(findmnt -n -o FSTYPE --target "$d")" = overlay ] || fail "$d is not the scratch root's overlay"
done
# Nothing logged in here reaches the machine's log.
[ ! -e /dev/log ] || mount --bind /dev/null /dev/log
# The machine's own store folder, if it has one, is not this test's.
[ ! -e /var/db ] || rm -rf /var/db

export DEBIAN_FRONTEND=noninteractive
log="$scratch/apt.log"
# shellcheck disable=SC2086 # the command's glob names the packages
(yes || true) | eval "$apt_command" >"$log" 2>&1 || { cat "$log"; fail "'$apt_command' failed"; }
packages=(liborvex-ui-util1 liborvex-platform1 liborvex-ui-util-dev libpam-orvex orvex-ui-util)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || fail "$p is not installed"
done
echo "installed: ${packages[*]}"
test "$(stat -c '%a %U' /var/db 2>/dev/null)" = "755 root" || fail "no store folder /var/db of mode 0755, root's"

ui-util --version | grep '^ui-util ' || fail "ui-util --version does not answer"
for f in /usr/share/man/man8/ui-util.8.gz /usr/share/man/man8/pam_orvex.8.gz \
         /usr/share/bash-completion/completions/ui-util; do
  test -f "$f" || fail "$f is missing"
done
MANWIDTH=80 man 8 pam_orvex 2>/dev/null | grep -q 'ui-util(8)' || fail "man pam_orvex does not show"

dpkg-query -W -f='${Conffiles}\n' libpam-orvex | grep -q '^ /etc/security/pam_orvex.conf ' ||
  fail "/etc/security/pam_orvex.conf is no conffile of libpam-orvex: $(dpkg-query -W -f='${Conffiles}' libpam-orvex)"
grep -q '^# deny = 3$' /etc/security/pam_orvex.conf || fail "the conffile does not show deny's default"
echo "the conffile /etc/security/pam_orvex.conf, every option's default in a comment"

# Purging, on a /var/db the packages made and on ones that were there before.
purge_all() {
  dpkg --purge libpam-orvex orvex-ui-util liborvex-ui-util-dev liborvex-ui-util1 liborvex-platform1 >"$log" 2>&1 ||
    { cat "$log"; fail "dpkg --purge failed"; }
}
reinstall() { (yes || true) | eval "$apt_command" >"$log" 2>&1 || { cat "$log"; fail "'$apt_command' failed"; }; }
: >/var/db/login-attempts
purge_all
[ ! -e /var/db ] || fail "purged, the /var/db that the packages made stays: $(ls -la /var/db)"
mkdir -m 0755 /var/db
reinstall
purge_all
[ -d /var/db ] || fail "purged, the packages took away an empty /var/db that was there before them"
chmod 1777 /var/db
setpriv --reuid=65534 --regid=65534 --clear-groups touch /var/db/login-locks
: >/var/db/login-failures
reinstall
grep -q "not root's alone" "$log" || fail "installing on a /var/db of mode 1777 did not warn: $(cat "$log")"
purge_all
[ -f /var/db/login-locks ] && [ "$(stat -c %u /var/db/login-locks)" = 65534 ] ||
  fail "purged, another user's file at a store name went"
[ ! -e /var/db/login-failures ] || fail "purged, the store's own file stays"
rm -rf /var/db
ln -s /nowhere /var/db
reinstall
grep -q "symbolic link to nothing" "$log" || fail "installing on a dangling /var/db did not say so: $(cat "$log")"
purge_all
rm -f /var/db
mkdir -m 0755 "$scratch/db" && ln -s "$scratch/db" /var/db
reinstall
! grep -q "not root's alone" "$log" || fail "a /var/db that links to a folder of root's alone is reported: $(cat "$log")"
purge_all
rm -f /var/db
reinstall
echo "purged: the store's files go, another user's stays, a /var/db from before stays; a link at /var/db judged by its folder"


# The README's example against the development package; the store is a
# fresh tmpfs, as on a machine where nobody has failed a login yet.
mount -t tmpfs -o mode=0755 orvex-scratch-store /var/db
run_example() { # NAME PROGRAM
  local status=0
  "$2" >"$scratch/$1.out" 2>&1 || status=$?
  [ "$status" = 0 ] || { cat "$scratch/$1.out"; fail "$1: exit status $status"; }
  diff -u "$expected" "$scratch/$1.out" || fail "$1: not the README's output"
}
for name in orvex-ui-util liborvex-ui-util; do
  # shellcheck disable=SC2046 # pkg-config's words
  cc -std=c99 -Wall -Wextra -Werror "$example" $(pkg-config --cflags --libs "$name") -o "$scratch/pc-$name" ||
    fail "the README's example does not build with pkg-config $name"
  ! readelf -d "$scratch/pc-$name" | grep -qE 'R(UN)?PATH' || fail "pkg-config $name gives a run path"
  run_example "pkg-config $name" "$scratch/pc-$name"
done
cmake -S "$consumer" -B "$scratch/consumer" -DCONSUMER_SOURCE="$example" >/dev/null &&
  cmake --build "$scratch/consumer" >/dev/null || fail "the README's example does not build with find_package"
run_example find_package "$scratch/consumer/consumer"
echo "the README's example builds against liborvex-ui-util-dev (pkg-config, find_package) and runs"

# The profiles, enabled on /etc/pam.d (the overlay's: a scratch copy).
mapfile -t profiles < <(dpkg -L libpam-orvex | sed -n 's|^/usr/share/pam-configs/||p' | grep -v / | sort)
[ "${profiles[*]}" = "orvex orvex-authfail orvex-authsucc" ] ||
  fail "libpam-orvex's pam-auth-update profiles are '${profiles[*]}', not orvex, orvex-authfail, orvex-authsucc"
! grep -q pam_orvex /etc/pam.d/common-auth || fail "installing enabled a profile by itself"
# orvex alone is the weaker wiring: the postinst points it out.
pam-auth-update --enable orvex || fail "pam-auth-update --enable orvex failed"
postinst="$(ls /var/lib/dpkg/info/libpam-orvex*.postinst | head -1)"
"$postinst" configure 1.0.0 2>"$scratch/postinst.err" ||
  { cat "$scratch/postinst.err"; fail "libpam-orvex's postinst failed"; }
grep -q "pam-auth-update --enable orvex-authfail orvex-authsucc" "$scratch/postinst.err" ||
  fail "orvex enabled alone, the postinst does not point to the two other profiles: $(cat "$scratch/postinst.err")"
pam-auth-update --enable "${profiles[@]}" || fail "pam-auth-update --enable ${profiles[*]} failed"
grep -q 'pam_orvex\.so' /etc/pam.d/common-auth || fail "common-auth has no pam_orvex.so line"
grep -q 'pam_orvex\.so' /etc/pam.d/common-account || fail "common-account has no pam_orvex.so line"
echo "pam-auth-update --enable ${profiles[*]}:"
grep -h -v '^#' /etc/pam.d/common-auth /etc/pam.d/common-account | grep -v '^$' | sed 's/^/  /'

# A login through the common stack: alice's password is "right-password".
hash='$6$orvexsalt$H3kzeoEeMCYZ0mUVKWgVSVvY3cq7OpNsXP59IKEGQLyQK5gV29e9bOd25eG2Q5LxNA0BsIPkEAEnf16M8mrCD1'
grep -v '^alice:' /etc/passwd >"$scratch/passwd"; echo 'alice:x:1500:1500:Alice:/nonexistent:/bin/sh' >>"$scratch/passwd"
grep -v '^alice:' /etc/shadow >"$scratch/shadow"; echo "alice:$hash:20000:0:99999:7:::" >>"$scratch/shadow"
cat "$scratch/passwd" >/etc/passwd && cat "$scratch/shadow" >/etc/shadow
printf '@include common-auth\n@include common-account\n' >/etc/pam.d/orvex-package-test
login() { echo "$1" | pamtester orvex-package-test alice authenticate acct_mgmt >/dev/null 2>&1; }
for _ in 1 2 3; do ! login wrong-password || fail "a wrong password was let in"; done
# The third failure reached deny (3) and locked: the fourth attempt is
# refused, right password and all.
! login right-password || fail "the fourth attempt got in after three wrong passwords"
status=0; ui-util lockout check alice >/dev/null || status=$?
[ "$status" = 1 ] || fail "the fourth attempt did not lock alice out (ui-util lockout check: exit status $status)"
! login right-password || fail "alice got in while locked out"
ui-util lockout unlock alice >/dev/null || fail "ui-util lockout unlock alice failed"
login right-password || fail "alice, unlocked, cannot log in with her password"
echo "through common-auth: three failures lock alice out, the fourth attempt is refused, her password is refused until ui-util unlocks her"

# A line written by hand names the module: the removal is refused, and says
# which line and how to force it.
printf 'auth requisite pam_orvex.so preauth\n' >/etc/pam.d/orvex-by-hand
! dpkg -r libpam-orvex >"$log" 2>&1 || { cat "$log"; fail "removed while a hand-written line names the module"; }
grep -q '/etc/pam.d/orvex-by-hand:1: auth requisite pam_orvex.so preauth' "$log" &&
  grep -q 'LIBPAM_ORVEX_FORCE_REMOVE=yes' "$log" || fail "the refusal does not name the line and the way to force: $(cat "$log")"
dpkg-query -W -f='${Status}' libpam-orvex | grep -q "install ok installed" || fail "the refused removal left libpam-orvex $(dpkg-query -W -f='${Status}' libpam-orvex)"
login right-password || fail "a refused removal broke the login"
rm /etc/pam.d/orvex-by-hand
echo "removing libpam-orvex while a hand-written line names it: refused, the line and the way to force named"

dpkg -r libpam-orvex >"$log" 2>&1 || { cat "$log"; fail "dpkg -r libpam-orvex failed"; }
! grep -q pam_orvex /etc/pam.d/common-auth /etc/pam.d/common-account || fail "removed, the module is still in the stack"
echo "removing libpam-orvex takes it out of common-auth and common-account"
