#!/usr/bin/env bash
# What the PAM module and the tool load.  The module is one object over the
# C library and libpam: it needs no other object (DT_NEEDED), every symbol
# it leaves undefined is one that the C library or libpam defines (weak
# references, which crt files and libstdc++ leave for optional hooks, may
# stay unbound), and it holds no constructor of libgcc's processor-feature
# check.  The tool holds one copy of the store: of the objects it loads,
# itself included, one carries the store (each copy of the store names its
# descriptor guards' registry in an ELF note "orvex").
#   store_copies_test.sh MODULE TOOL
# Exits 77 (skipped) in a build whose module cannot be self-contained (the
# sanitizers' runtimes, clang's libstdc++): ORVEX_SELF_CONTAINED=0.
set -euo pipefail
module="$1"
tool="$2"
status=0
fail() { echo "FAIL: $*"; status=1; }

# The store's copies among the objects that `ldd` says a program loads,
# and the program itself.
copies() {
    local n=0 o
    for o in "$1" $(ldd "$1" | awk '$3 ~ /^\// {print $3}'); do
        readelf -nW "$o" 2>/dev/null | grep -q '^ *orvex ' && n=$((n + 1))
    done
    echo "$n"
}

# The tool.
[ "$(copies "$tool")" = 1 ] || fail "the tool loads $(copies "$tool") copies of the store"
if ldd "$tool" | grep -q 'liborvex-ui-util\.so'; then
    fail "the tool loads the shared library: $(ldd "$tool" | grep liborvex-ui-util)"
fi

if [ "${ORVEX_SELF_CONTAINED:-1}" != 1 ]; then
    echo "the module of this build is not self-contained (sanitizers, or another C++ runtime): not checked"
    [ "$status" = 0 ] && exit 77
    exit "$status"
fi

# The module: what it needs, and where its undefined symbols come from.
needed=$(readelf -dW "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
allowed=()
for lib in $needed; do
    case "$lib" in
    libc.so.* | libpam.so.* | ld-linux*.so.*) ;;
    *) fail "the module needs $lib" ;;
    esac
done
# The objects the module's needs are found in, as the loader finds them.
for path in $(ldd "$module" | awk '$3 ~ /^\// {print $3} $1 ~ /^\// {print $1}'); do
    case "$(basename "$path")" in
    libc.so.* | libpam.so.* | ld-linux*.so.*) allowed+=("$path") ;;
    esac
done
[ "${#allowed[@]}" -ge 2 ] || fail "ldd finds neither the C library nor libpam for the module"
defined=$(for lib in "${allowed[@]}"; do nm -D --defined-only --format=just-symbols "$lib"; done | sed 's/@.*//' | sort -u)
undefined=$(nm -D --undefined-only "$module" | awk '$1 == "U" {print $2}' | sed 's/@.*//' | sort -u)
outside=$(comm -23 <(echo "$undefined") <(echo "$defined"))
[ -z "$outside" ] || fail "the module leaves undefined what neither the C library nor libpam defines: $(echo $outside)"
[ -n "$undefined" ] || fail "no undefined symbol found in the module (the check would pass anything)"
if nm "$module" 2>/dev/null | grep -q '__cpu_indicator_init'; then
    fail "the module holds libgcc's processor-feature constructor"
fi
[ "$(copies "$module")" = 1 ] || fail "the module loads $(copies "$module") copies of the store"

[ "$status" = 0 ] && echo "the module needs: $(echo $needed); the tool holds one copy of the store"
exit "$status"
