#!/usr/bin/env bash
# What the README claims and a script can check, against the tree and the
# built tool: its first shell block is the build and all the tests, in that
# order, and those commands do their own set-up; the requirements name the
# CMake version that the build asks for and only packages that the setup
# script installs; the two pkg-config files differ only in their Name; the
# tool's everyday commands exist; every folder of the layout and every
# document linked is there.  (The example program is the install test's.)
#   readme_test.sh SOURCE_DIR BUILD_DIR UI_UTIL
set -euo pipefail
source="$1" build="$2" tool="$3"
readme="$source/README.md"
fail() { echo "README test: $*" >&2; exit 1; }

# The lines of the Nth fenced block whose opening line is ```TAG (N from 1),
# or of the first one inside the section "## TITLE".
block() { # TAG N
  awk -v tag="$1" -v want="$2" '$0 == "```" tag {n++; if (n == want) {on = 1; next}}
    on && /^```$/ {exit} on {print}' "$readme"
}
section_block() { # TITLE TAG
  awk -v title="$1" -v tag="$2" 'index($0, "## " title) == 1 {in_s = 1; next}
    /^## / {in_s = 0} in_s && $0 == "```" tag {on = 1; next} on && /^```$/ {exit} on {print}' "$readme"
}
section() { # TITLE
  awk -v title="$1" 'index($0, "## " title) == 1 {on = 1; next} /^## / {on = 0} on' "$readme"
}
commands() { sed -e 's/[[:space:]]*#.*//' -e '/^[[:space:]]*$/d'; }

# Quick start: exactly two commands, the build and then every test; each
# installs what it needs, and the test command is the one CI runs.
mapfile -t quick < <(block sh 1 | commands)
[ "${#quick[@]}" = 2 ] || fail "the first shell block holds ${#quick[@]} commands, not 2: ${quick[*]}"
[ "${quick[0]}" = scripts/build.sh ] || fail "the first command is '${quick[0]}', not the build"
[ "${quick[1]}" = scripts/test.sh ] || fail "the second command is '${quick[1]}', not the tests"
for c in "${quick[@]}"; do test -x "$source/$c" || fail "$c is not an executable script"; done
grep -q '^scripts/setup\.sh' "$source/scripts/build.sh" || fail "scripts/build.sh does not run the setup"
grep -q '^scripts/setup\.sh .*package' "$source/scripts/test.sh" ||
  fail "scripts/test.sh does not install what the packages' test needs"
grep -q '^scripts/build\.sh' "$source/scripts/test.sh" || fail "scripts/test.sh does not build"
grep -q '^scripts/test\.sh$' "$source/.ci/run" || fail ".ci/run does not run scripts/test.sh"
# ctest with no label filter: all the tests, the packages' among them.
grep -E '^ctest ' "$source/scripts/test.sh" | grep -qE -- ' -L(E)? ' &&
  fail "scripts/test.sh filters the tests by label"

# Requirements: the CMake version, and every Debian package named.
wanted="$(sed -nE 's/^cmake_minimum_required\(VERSION ([0-9.]+)\)/\1/p' "$source/CMakeLists.txt")"
section Requirements | grep -q "CMake $wanted or later" || fail "the README does not ask for CMake $wanted"
installed=" $(sed -nE 's/^ *[a-z]+\) packages\+=\((.*)\) ;;/\1/p' "$source/scripts/setup.sh" | tr '\n' ' ') "
named="$(section Requirements | awk -F'|' '/^\| / && NR > 2 {print $4}' | grep -o '`[a-z0-9][a-z0-9.+-]*`' | tr -d '`')"
[ -n "$named" ] || fail "no packages read from the requirements"
for p in $named; do
  [[ "$installed" == *" $p "* ]] || fail "the README requires $p, which scripts/setup.sh does not install"
done

# The pkg-config files: the same but for their Name.
a="$build/liborvex-ui-util.pc" b="$build/orvex-ui-util.pc"
test -f "$a" && test -f "$b" || fail "the pkg-config files are not in $build"
diff <(grep -v '^Name:' "$a") <(grep -v '^Name:' "$b") >/dev/null || fail "the pkg-config files differ beyond their Name"
! diff <(grep '^Name:' "$a") <(grep '^Name:' "$b") >/dev/null || fail "the pkg-config files have the same Name"

# The tool's everyday commands: each is a command of the built tool.
mapfile -t everyday < <(section_block 'The tool' sh | commands)
[ "${#everyday[@]}" = 3 ] || fail "the tool's section shows ${#everyday[@]} commands, not 3"
for line in "${everyday[@]}"; do
  read -r -a words <<<"$line"
  [ "${words[0]}" = ui-util ] || fail "not a command of the tool: $line"
  "$tool" help "${words[1]}" "${words[2]}" >/dev/null 2>&1 || fail "the tool has no command '${words[*]:1:2}'"
done

# Layout and links.
for folder in $(section Layout | awk -F'|' '/^\| `/ {print $2}' | grep -o '`[^`]*/`' | tr -d '`'); do
  test -d "$source/$folder" || fail "the layout names $folder, which is not there"
done
for link in $(grep -o '](doc/[^)#]*' "$readme" | cut -c3- | sort -u); do
  test -f "$source/$link" || fail "the README links to $link, which is not there"
done
echo "README: quick start, requirements, pkg-config files, the tool's commands, layout and links hold"
