#!/usr/bin/env bash
# The Debian packages, built as the README's install section says (its first
# command, scripts/package.sh, which fails on an error of lintian's), then
# installed by the README's second command into a scratch root: overlays on
# the machine's /usr, /etc and /var in a mount namespace of this test's
# own, so the machine's files are never changed (in_scratch_root.sh says
# what is checked there).
#   package_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source="$1" build="$2"
here="$(cd "$(dirname "$0")" && pwd)"
fail() { echo "package test: $*" >&2; exit 1; }
skip() { echo "package test: skipped: $*"; [ -z "${CI:-}" ] || exit 1; exit 77; }

for tool in dpkg-buildpackage dh lintian fakeroot pam-auth-update pamtester unshare; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh build package)"
done
[ "$(id -u)" = 0 ] || skip "installing into a scratch root takes root (overlay mounts in a mount namespace)"

# The README's two commands: build the packages, install them.
mapfile -t readme < <(awk '/^## Build and install/ {s = 1; next} /^## / {s = 0}
  s && /^```sh$/ {on = 1; block = ""; next} on && /^```$/ {on = 0; if (block ~ /package\.sh/) {printf "%s", block; exit}; next}
  on {sub(/[[:space:]]*#.*/, ""); if (length) block = block $0 "\n"}' "$source/README.md")
[ "${#readme[@]}" = 2 ] || fail "the README's install block holds ${#readme[@]} commands, not 2: ${readme[*]}"
[ "${readme[0]}" = scripts/package.sh ] || fail "the README builds the packages with '${readme[0]}'"
[[ "${readme[1]}" =~ ^(sudo )?apt\ install\ \./build-deb/\*\.deb$ ]] ||
  fail "the README installs the packages with '${readme[1]}', not apt install ./build-deb/*.deb"
grep -q '^dir=build-deb$' "$source/scripts/package.sh" || fail "scripts/package.sh does not write to build-deb/"

debs="$build/package-test"
"$source/scripts/package.sh" --dir "$debs"
# The README's apt command, run as root on this test's own folder.
apt_command="${readme[1]#sudo }"
apt_command="${apt_command/.\/build-deb\//$debs/}"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
. "$here/../support/readme_example.sh"
readme_example "$source/README.md" "$scratch/example.c" "$scratch/expected" || fail "the README's example cannot be read"

status=0
unshare --mount --propagation private -- "$here/in_scratch_root.sh" "$scratch" "$apt_command" \
  "$scratch/example.c" "$scratch/expected" "$source/tests/install/consumer" || status=$?
[ "$status" != 77 ] || skip "no scratch root could be made"
[ "$status" = 0 ] || fail "the installed packages failed (exit status $status)"
