#!/usr/bin/env bash
# The tool's manual page renders with man -l and no warnings, its bash
# completion loads in bash and completes, and both know every command and
# option that the tool's own help lists, so that neither falls behind.
#   tool_docs_test.sh UI_UTIL MANUAL_PAGE COMPLETION
set -euo pipefail
tool="$1" page="$2" completion="$3"
fail() { echo "docs test: $*" >&2; exit 1; }

warnings="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
[ -z "$warnings" ] || fail "man -l warns: $warnings"
rendered="$(MANWIDTH=200 man -l "$page" 2>/dev/null | col -b)"
for section in NAME SYNOPSIS DESCRIPTION COMMANDS NAMES LOGGING "EXIT STATUS" FILES; do
  grep -q "^$section" <<<"$rendered" || fail "no section $section"
done

# The store's files, as the help lists them from the store's own table:
# the manual and the README name each one.
readme="$(dirname "$0")/../README.md"
mapfile -t store_files < <("$tool" lockout --help | awk '/^The store is/ {on = 1; next} on && $1 ~ /^\// {print $1; next} on {exit}')
[ "${#store_files[@]}" -ge 3 ] || fail "the help lists too few store files: ${store_files[*]}"
for f in "${store_files[@]}"; do
  grep -qF -- "$f" <<<"$rendered" || fail "the manual page does not name the store file $f"
  grep -qF -- "\`$f\`" "$readme" || fail "the README does not name the store file $f"
done

# The commands and options of the tool's help: "lockout check --no-expire".
commands_of() { "$tool" "$@" --help | awk '/^commands:/ {on = 1; next} on && !NF {exit} on {print $1}'; }
options_of() { "$tool" "$@" --help | awk '/^options:/ {on = 1; next} on && $1 ~ /^--/ && $1 != "--help" {print $1}'; }
leaves=()
for family in $(commands_of); do
  subs="$(commands_of "$family")"
  if [ -z "$subs" ]; then leaves+=("$family"); else for s in $subs; do leaves+=("$family $s"); done; fi
done
[ "${#leaves[@]}" -ge 10 ] || fail "too few commands read from the help: ${leaves[*]}"

complete_line() { # WORDS... : what the completion offers for the last word
  bash --norc --noprofile -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _ui_util; echo "${COMPREPLY[*]}"' \
    _ "$completion" "$@"
}
loaded="$(bash --norc --noprofile -c 'source "$1" && complete -p ui-util' _ "$completion")"
[ "$loaded" = "complete -F _ui_util ui-util" ] || fail "completion not registered: $loaded"

for leaf in "${leaves[@]}"; do
  grep -q -- "$leaf" <<<"$rendered" || fail "the manual page lacks '$leaf'"
  read -r -a words <<<"$leaf"
  [ "${#words[@]}" = 1 ] && [ "$(complete_line ui-util "${words[0]:0:3}")" != "" ] ||
    [ "${#words[@]}" = 2 ] || fail "no completion of '$leaf'"
  if [ "${#words[@]}" = 2 ]; then
    [[ " $(complete_line ui-util "${words[0]}" "${words[1]:0:2}") " == *" ${words[1]} "* ]] ||
      fail "the completion does not offer '$leaf'"
  fi
  for option in $(options_of $leaf); do
    grep -q -- "${option//-/\\-}\|$option" <<<"$rendered" || fail "the manual page lacks $option of '$leaf'"
    [[ " $(complete_line ui-util $leaf alice --) " == *" $option "* ]] ||
      fail "the completion does not offer $option of '$leaf'"
  done
done
[ "$(complete_line ui-util perms alice --has sh)" = shell ] || fail "no completion of a permission name"
[ "$(complete_line ui-util lockout lock bob ne)" = never ] || fail "no completion of a lock's DURATION"
[ "$(complete_line ui-util lockout fail bob --unlock-time n)" = never ] || fail "no completion of --unlock-time"
echo "manual page renders; completion loads and knows ${#leaves[@]} commands"
