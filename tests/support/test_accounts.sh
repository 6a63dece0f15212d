# test_accounts.sh - puts the script tests' accounts into the sandbox's
# /etc (an overlay: the machine's own files are never touched).  Sourced by
# the real clients' and the fleet's tests.

# alice's password is "right-password".
test_password_hash='$6$orvexsalt$H3kzeoEeMCYZ0mUVKWgVSVvY3cq7OpNsXP59IKEGQLyQK5gV29e9bOd25eG2Q5LxNA0BsIPkEAEnf16M8mrCD1'

# Each ACCOUNT is NAME:UID:HOME:PASSWORD-FIELD (the shadow file's field:
# a hash, or ! for none); the user's group has the same name and number.
# Any line of those names already there is replaced.
put_test_accounts() { # ACCOUNT...
  local names="" a name uid home pw passwd shadow group
  for a in "$@"; do names="${names:+$names|}${a%%:*}"; done
  passwd="$(grep -Ev "^($names):" /etc/passwd)"
  shadow="$(grep -Ev "^($names):" /etc/shadow)"
  group="$(grep -Ev "^($names):" /etc/group)"
  for a in "$@"; do
    IFS=: read -r name uid home pw <<<"$a"
    passwd+=$'\n'"$name:x:$uid:$uid:${name^}:$home:/bin/sh"
    shadow+=$'\n'"$name:$pw:20000:0:99999:7:::"
    group+=$'\n'"$name:x:$uid:"
  done
  printf '%s\n' "$passwd" >/etc/passwd
  printf '%s\n' "$shadow" >/etc/shadow
  printf '%s\n' "$group" >/etc/group
}
