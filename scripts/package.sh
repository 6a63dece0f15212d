#!/usr/bin/env bash
# Builds the Debian packages (and the source package) from the tree and
# checks them with lintian.
#   scripts/package.sh [--dir DIR]     (DIR: build-deb; the job count: JOBS, else every CPU)
# Installed with: sudo apt install ./build-deb/*.deb
# dpkg-buildpackage writes the packages beside the source folder, so the
# tree (its files as git lists them, without the build folders) is copied
# to DIR/src first.  DIR/src then holds the whole output as
# dpkg-buildpackage wrote it (every package with the debugging symbols',
# the source package, the .changes file: lintian DIR/src/*.changes checks
# it again), and DIR the packages to install (links to those in DIR/src),
# the build's log and lintian's report.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build-deb
case "${1:-}" in
  --dir) dir="$2" ;;
  "") ;;
  *) echo "usage: scripts/package.sh [--dir DIR]   (JOBS: the job count)" >&2; exit 2 ;;
esac

scripts/setup.sh build package
version="$(dpkg-parsechangelog -S Version)"
project="$(sed -nE 's/^project\([^ ]+ VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)"
[ "$version" = "$project" ] ||
  { echo "package.sh: debian/changelog says $version, CMakeLists.txt $project" >&2; exit 1; }

# DIR is made anew: never the tree itself or a folder above it.
full="$(realpath -m "$dir")"
case "$PWD/" in "$full"/*) echo "package.sh: refusing to empty $full, which holds the tree" >&2; exit 2 ;; esac
[ "$full" != / ] || { echo "package.sh: refusing to empty /" >&2; exit 2; }
rm -rf "$dir"
src="$dir/src/liborvex-ui-util-$version"
mkdir -p "$src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$src"
else
  tar --exclude='./build*' --exclude='./.git' -cf - . | tar -xf - -C "$src"
fi
dir="$(cd "$dir" && pwd)"

echo "package.sh: building the packages in $src (log: $dir/build.log)"
if ! (cd "$src" && DEB_BUILD_OPTIONS="parallel=${JOBS:-$(nproc)}" dpkg-buildpackage -us -uc) >"$dir/build.log" 2>&1; then
  tail -40 "$dir/build.log" >&2
  echo "package.sh: dpkg-buildpackage failed (log: $dir/build.log)" >&2
  exit 1
fi

# lintian's report, in full; an error fails the build of the packages.
status=0
lintian --display-info --fail-on error "$dir"/src/*.changes >"$dir/lintian.txt" 2>&1 || status=$?
cat "$dir/lintian.txt"
[ "$status" = 0 ] || { echo "package.sh: lintian reports errors" >&2; exit 1; }
echo "package.sh: lintian reports no error"
# DIR/*.deb are the packages, without the debugging symbols'; the .changes
# file and everything it names stay together in DIR/src.
for deb in "$dir"/src/*.deb; do
  case "$deb" in *-dbgsym_*) continue ;; esac
  ln "$deb" "$dir/"
done
ls "$dir"/*.deb
