#!/usr/bin/env bash
# Builds the library and its tool, then plays the lock-out cycle in a
# private sandbox (the machine's /var/db is not touched).  Debian packages
# that the build needs and the machine lacks are named before they are
# installed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
scripts/build.sh >/dev/null
exec build/tools/ui-util/ui-util demo
