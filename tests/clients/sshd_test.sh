#!/usr/bin/env bash
# OpenSSH's sshd on 127.0.0.1, with the module's lines in Debian's own
# /etc/pam.d/sshd in place of `@include common-auth` (pam_nologin,
# pam_loginuid, pam_env, pam_limits and the rest stay): alice goes through
# the lock-out cycle (common.sh) by METHOD, password or
# keyboard-interactive, each connection of ssh run by bob one attempt; a
# public-key login while she is locked out is refused at the account phase
# and gets in once she is unlocked.  Run as root inside
# `orvex-sandbox-run --net`:
#   sshd_test.sh METHOD MODULE UI_UTIL LOG_SINK
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=common.sh
. "$here/common.sh"
method="$1"; shift
case "$method" in
  password) accepted='Accepted password for alice' ;;
  keyboard-interactive) accepted='Accepted keyboard-interactive/pam for alice' ;;
  *) echo "sshd_test.sh: no method '$method' (password, keyboard-interactive)" >&2; exit 2 ;;
esac
clients_setup "sshd ($method)" "$@"
sshd=/usr/sbin/sshd
[ -x "$sshd" ] && command -v ssh >/dev/null && command -v sshpass >/dev/null ||
  fail "sshd, ssh or sshpass is missing (scripts/setup.sh build installs them)"

# Debian's service file, with the module's lines.
debian=/etc/pam.d/sshd
[ -f "$debian" ] || fail "no $debian (openssh-server's)"
for kept in pam_nologin.so pam_loginuid.so pam_env.so pam_limits.so '@include common-auth' '@include common-account'; do
  grep -q "^[^#]*$kept" "$debian" || fail "$debian has no '$kept' line: not Debian's file"
done
options="deny=$deny unlock_time=600"
awk -v m="$module" -v o="$options" '
  /^@include common-auth/ {
    print "auth       requisite    " m " preauth " o
    print "auth       [success=1 default=ignore] pam_unix.so nullok"
    print "auth       [default=die] " m " authfail " o
    print "auth       sufficient   " m " authsucc " o
    print "auth       required     pam_deny.so"
    next
  }
  { print }
  /^@include common-account/ { print "account    required     " m }
' "$debian" >"$scratch/sshd.pam"
cat "$scratch/sshd.pam" >"$debian"
grep -q "$module authfail" "$debian" && grep -q "^account    required     $module" "$debian" || fail "the module's lines are not in $debian"

# The server: its own host key and configuration, on the namespace's
# loopback; /run/sshd (its privilege separation folder) is in the tmpfs.
mkdir -m 0755 /run/sshd
ssh-keygen -q -t ed25519 -N '' -f "$scratch/host_key"
port=2222
cat >"$scratch/sshd_config" <<CONFIG
Port $port
ListenAddress 127.0.0.1
HostKey $scratch/host_key
PidFile none
UsePAM yes
PasswordAuthentication yes
KbdInteractiveAuthentication yes
PubkeyAuthentication yes
AuthorizedKeysFile .ssh/authorized_keys
PermitRootLogin no
UseDNS no
PrintMotd no
MaxAuthTries 6
LogLevel VERBOSE
CONFIG
# A newer sshd would shut out a source with many failed logins.
if "$sshd" -t -f "$scratch/sshd_config" -o PerSourcePenalties=no 2>/dev/null; then
  echo "PerSourcePenalties no" >>"$scratch/sshd_config"
fi
"$sshd" -t -f "$scratch/sshd_config" || fail "sshd refuses the test's configuration"
sshd_log="$scratch/sshd.log"
"$sshd" -D -f "$scratch/sshd_config" -E "$sshd_log" &
started+=($!)
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { cat "$sshd_log" >&2; fail "sshd does not listen on 127.0.0.1:$port"; }

# bob's key for alice's public-key login.
install -d -m 0700 -o alice -g alice /home/alice/.ssh
as_bob ssh-keygen -q -t ed25519 -N '' -f /home/bob/key
install -m 0600 -o alice -g alice /home/bob/key.pub /home/alice/.ssh/authorized_keys

ssh_options=(-F /dev/null -p "$port" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null
             -o LogLevel=ERROR -o ConnectTimeout=30 -o NumberOfPasswordPrompts=1 -o IdentityAgent=none)
# Whether bob's ssh command (SSH OPTIONS...) gives him alice's shell.
gets_shell() {
  local out
  out="$(as_bob "$@" alice@127.0.0.1 'echo "in as $(id -un)"' 2>>"$scratch/ssh.err")" || true
  [ "$out" = "in as alice" ]
}
# One connection, one attempt, the password typed by sshpass at ssh's
# prompt: exit status 0 when alice got a shell.
ssh_as_alice() { # METHOD [ssh options...]
  local method="$1"; shift
  gets_shell sshpass -e ssh "${ssh_options[@]}" -o PreferredAuthentications="$method" "$@"
}
by_password() { SSHPASS="$1" ssh_as_alice "$method" -o PubkeyAuthentication=no; }
public_key() {
  gets_shell ssh "${ssh_options[@]}" -o PreferredAuthentications=publickey -o BatchMode=yes -o IdentitiesOnly=yes \
    -i /home/bob/key
}

public_key || { cat "$sshd_log" "$scratch/ssh.err" >&2; fail "alice's public-key login fails before any lock"; }

# While she is locked out, her key gets no shell: sshd's account phase
# (the module's account line) refuses it.
locked_hook() {
  local before
  before="$(grep -c 'by PAM account configuration' "$sshd_log" || true)"
  ! public_key || fail "a public-key login of alice got in while she was locked out"
  [ "$(grep -c 'by PAM account configuration' "$sshd_log" || true)" -gt "$before" ] ||
    { tail -n 20 "$sshd_log" >&2; fail "the public-key login was not refused at the account phase"; }
  note "a public-key login while alice is locked out is refused at the account phase"
}

lockout_cycle sshd by_password
public_key || fail "alice's public-key login fails after the cycle"
grep -q "$accepted" "$sshd_log" || fail "sshd logged no '$accepted'"
note "passed"
