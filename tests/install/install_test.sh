#!/usr/bin/env bash
# Installs the built project into a scratch prefix, checks that the PAM
# module lands where it belongs, then builds a program against the library
# twice: with find_package and with pkg-config.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
here="$(cd "$(dirname "$0")" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
lib="$(ls -d "$scratch"/prefix/lib*/ | head -1)"
test -L "$lib/liborvex-ui-util.so" && test -L "$lib/liborvex-ui-util.so.1"
test -f "$scratch/prefix/include/orvex-ui-util.h"
# The PAM module in the library folder's security/, its manual page, and
# the store's folder inside a prefix that is not the system's.
test -f "$lib/security/pam_orvex.so"
test -f "$scratch/prefix/share/man/man8/pam_orvex.8"
test "$(stat -c %a "$scratch/prefix/var/db")" = 755

cmake -S "$here/consumer" -B "$scratch/cmake" -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/cmake" >/dev/null
LD_LIBRARY_PATH="$lib" "$scratch/cmake/consumer"

flags="$(PKG_CONFIG_PATH="$lib/pkgconfig" pkg-config --cflags --libs liborvex-ui-util)"
cc -std=c99 -o "$scratch/pc-consumer" "$here/consumer/consumer.c" $flags -L"$lib" -Wl,-rpath-link,"$lib"
LD_LIBRARY_PATH="$lib" "$scratch/pc-consumer"
echo "installed library found by find_package and pkg-config"
