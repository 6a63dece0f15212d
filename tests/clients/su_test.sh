#!/usr/bin/env bash
# util-linux su run by bob, an unprivileged user, on a pty (expect), with
# the module's lines in Debian's common-auth and common-account as kept by
# hand (Debian's /etc/pam.d/su, which includes them, stays as it is): alice
# goes through the lock-out cycle (common.sh); while she is locked out su
# refuses her without asking for a password.  Run as root inside
# `orvex-sandbox-run --net`:
#   su_test.sh MODULE UI_UTIL LOG_SINK
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=common.sh
. "$here/common.sh"
clients_setup su "$@"
su="$(command -v su)" || fail "no su"
command -v expect >/dev/null || fail "expect is missing (scripts/setup.sh build installs it)"
[ "$(stat -c '%u %A' "$su")" = "0 -rwsr-xr-x" ] || skip "$su is not set-user-id root here"

for f in su common-auth common-account; do [ -f "/etc/pam.d/$f" ] || fail "no /etc/pam.d/$f"; done
grep -q '^@include common-auth' /etc/pam.d/su || fail "/etc/pam.d/su does not include common-auth: not Debian's file"
options="deny=$deny unlock_time=600"
cat >/etc/pam.d/common-auth <<STACK
auth	requisite			$module preauth $options
auth	[success=2 default=ignore]	pam_unix.so nullok
auth	[default=die]			$module authfail $options
auth	requisite			pam_deny.so
auth	required			pam_permit.so
auth	required			$module authsucc $options
auth	optional			pam_cap.so
STACK
grep -q '^account.*pam_permit.so' /etc/pam.d/common-account || fail "common-account has no pam_permit line: not Debian's file"
sed -i "/^account.*pam_permit.so/a account\trequired\t\t\t$module" /etc/pam.d/common-account

# bob reads the dialogue from the sandbox's own /run: the checkout may lie
# in a folder that only its owner can search.
cp "$here/su_login.exp" /run/su_login.exp && chmod 0644 /run/su_login.exp
su_login() { # PASSWORD: 0 in, 1 refused after the password, 3 refused before it
  local status=0
  as_bob expect -f /run/su_login.exp "$1" || status=$?
  [ "$status" != 2 ] || fail "su neither asked for a password nor ended"
  return "$status"
}

# While she is locked out su does not even ask for her password.
locked_hook() {
  local status=0
  su_login "$right" || status=$?
  [ "$status" = 3 ] || fail "locked out, su asked for her password (status $status)"
  note "locked out, su refuses alice before it asks for her password"
}

su_login "$right" || fail "alice cannot su with her password before any lock"
lockout_cycle su su_login
note "passed"
