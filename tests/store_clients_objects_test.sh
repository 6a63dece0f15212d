#!/usr/bin/env bash
# The PAM module and the tool open no store file themselves: no object of
# theirs both names the store's folder and calls the file system by name,
# and none calls the store's own open or its system-call seam (they ask the
# store's typed interface).  The store's library is the positive control:
# the same check must find its opening code.
#   store_clients_objects_test.sh STORE_ARCHIVE OBJECT...
set -euo pipefail
archive="$1"
shift
calls='^(open|open64|openat|openat64|__open_2|__open64_2|__openat_2|fopen|fopen64|creat|creat64|stat|stat64|lstat|lstat64|fstatat|fstatat64|statx|faccessat|access|mkdir|unlink|unlinkat|rename|renameat|link|linkat|symlink|chmod|chown|lchown|truncate|realpath)$'

# Whether object $1 calls the file system by name and names /var/db.
opens_store() {
    local undefined text
    undefined=$(nm -u "$1" | awk '{print $2}')
    text=$(strings -a "$1")
    grep -Eq "$calls" <<<"$undefined" && grep -q '/var/db' <<<"$text"
}

status=0
for o in "$@"; do
    if opens_store "$o"; then
        echo "FAIL: $(basename "$o") calls the file system by name and names /var/db"
        status=1
    fi
    if grep -Eq 'orvex::sys::|orvex::store::open_file' <<<"$(nm -uC "$o")"; then
        echo "FAIL: $(basename "$o") calls the store's own open"
        status=1
    fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && ar x "$archive")
found=0
for o in "$tmp"/*.o; do
    opens_store "$o" && found=1
done
if [ "$found" != 1 ]; then
    echo "FAIL: the check finds no opening of the store even in the store's library"
    status=1
fi
[ "$status" = 0 ] && echo "the module's and the tool's $# objects open no store file"
exit "$status"
