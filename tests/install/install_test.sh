#!/usr/bin/env bash
# Installs the built project into a scratch prefix and builds the README's
# example program against it, with find_package and with pkg-config (under
# both of its names), then runs each build inside the sandbox.  Builds and
# runs have a clean environment: no LD_LIBRARY_PATH, no -rpath-link, only
# the prefix.  The installed tool, manual page and completion, and the PAM
# module with its manual page and the store's folder, are checked from the
# prefix too.
#   install_test.sh BUILD_DIR SOURCE_DIR SANDBOX_RUN
set -euo pipefail
build="$1" source="$2" sandbox_run="$3"
here="$(cd "$(dirname "$0")" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
clean=(env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$scratch" ${CI:+CI=$CI})
fail() { echo "install test: $*" >&2; exit 1; }

prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
lib="$(ls -d "$prefix"/lib*/ | head -1)"
test -L "$lib/liborvex-ui-util.so" && test -L "$lib/liborvex-ui-util.so.1" || fail "library links missing"
test -f "$prefix/include/orvex-ui-util.h" || fail "header missing"
test -f "$prefix/include/orvex-platform/platform/patricia.h" || fail "platform headers missing"
for f in "$lib/liborvex-ui-util.so.1" "$prefix/bin/ui-util"; do
  readelf -d "$f" | grep -E 'R(UN)?PATH' | grep -q '\$ORIGIN' || fail "no \$ORIGIN run path in $f"
done
# The PAM module in the library folder's security/, its manual page, and
# no store folder inside a prefix that is not the system's.
test -f "$lib/security/pam_orvex.so" || fail "PAM module missing"
# The installed module needs nothing of ours (the store is compiled in),
# and finds all that it needs.
needed="$(readelf -d "$lib/security/pam_orvex.so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')"
[ "$needed" = "ld-linux-x86-64.so.2 libc.so.6 libpam.so.0 " ] || [ "$(uname -m)" != x86_64 ] ||
  fail "the PAM module needs more than the C library and libpam: $needed"
! "${clean[@]}" ldd "$lib/security/pam_orvex.so" | grep -q 'not found' ||
  fail "the PAM module does not find what it needs: $("${clean[@]}" ldd "$lib/security/pam_orvex.so")"
test -f "$prefix/share/man/man8/pam_orvex.8" || fail "PAM manual page missing"
test ! -e "$prefix/var/db" || fail "a store folder was made inside a scratch prefix"
test -f "$prefix/share/pam-configs/orvex" || fail "the pam-auth-update profile is missing"
# A system prefix puts the module where PAM looks (the folder of pam_unix.so),
# so that a service file names it bare; staged under DESTDIR here.
configured="$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")"
pam_dir="$(sed -n 's/^ORVEX_SYSTEM_PAM_DIR:PATH=//p' "$build/CMakeCache.txt")"
own_dir="$(sed -n 's/^ORVEX_PAM_MODULE_DIR:STRING=//p' "$build/CMakeCache.txt")"
if [ -n "$pam_dir" ] && [ -z "$own_dir" ] && [[ "$configured" =~ ^/(usr(/local)?)?/?$ ]]; then
  DESTDIR="$scratch/stage" cmake --install "$build" >"$scratch/stage.out"
  test -f "$scratch/stage$pam_dir/pam_orvex.so" || fail "the module is not in PAM's folder $pam_dir"
  test -f "$scratch/stage/usr/share/pam-configs/orvex" || fail "the profile is not where pam-auth-update reads"
fi

# The example is the README's, so that the README cannot go stale.
program="$scratch/example.c" expected="$scratch/expected"
# shellcheck source=../support/readme_example.sh
. "$here/../support/readme_example.sh"
readme_example "$source/README.md" "$program" "$expected" || fail "the README's example cannot be read"

run_example() { # NAME PROGRAM
  local status=0
  "${clean[@]}" "$sandbox_run" "$2" >"$scratch/$1.out" 2>&1 || status=$?
  if [ "$status" = 77 ]; then cat "$scratch/$1.out"; exit 77; fi
  [ "$status" = 0 ] || { cat "$scratch/$1.out"; fail "$1: exit status $status"; }
  diff -u "$expected" "$scratch/$1.out" || fail "$1: not the README's output"
}

"${clean[@]}" cmake -S "$here/consumer" -B "$scratch/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCONSUMER_SOURCE="$program" >/dev/null
"${clean[@]}" cmake --build "$scratch/cmake" >/dev/null
run_example find_package "$scratch/cmake/consumer"

for name in liborvex-ui-util orvex-ui-util; do
  flags="$("${clean[@]}" PKG_CONFIG_PATH="$lib/pkgconfig" pkg-config --cflags --libs "$name")"
  "${clean[@]}" cc -std=c99 -Wall -Wextra -Werror -o "$scratch/pc-$name" "$program" $flags
  run_example "pkg-config $name" "$scratch/pc-$name"
done

"${clean[@]}" "$prefix/bin/ui-util" --version | grep -q '^ui-util ' || fail "the installed tool does not start"
test -f "$prefix/share/man/man8/ui-util.8" || fail "manual page missing"
test -f "$prefix/share/bash-completion/completions/ui-util" || fail "bash completion missing"
echo "installed library found by find_package and pkg-config, and its programs run"
