#!/usr/bin/env bash
# Installs the Debian packages that a step needs and are missing.
#   scripts/setup.sh [build] [package] [fuzz] [bench]
# It names the packages before it installs them.
set -euo pipefail

packages=()
for want in "${@:-build}"; do
  case "$want" in
    # The tests drive real login programs: sshd, ssh with sshpass, and su
    # through expect; faketime sets the tool's clock past 2038.
    build) packages+=(cmake g++ make libgtest-dev libgmock-dev binutils pkg-config libpam0g-dev libpam-runtime pamtester man-db openssh-server openssh-client sshpass expect strace faketime libcurl4-openssl-dev nlohmann-json3-dev etcd-server etcd-client openssl iproute2 nftables vde-switch vde-wirefilter) ;;
    # The fuzz build is of the whole tree, the fleet's client among it.
    fuzz)  packages+=(clang libclang-rt-14-dev libcurl4-openssl-dev nlohmann-json3-dev) ;;
    package) packages+=(debhelper dpkg-dev fakeroot lintian) ;;
    bench) packages+=(libbenchmark-dev libabsl-dev libjudy-dev python3 e2fsprogs mount) ;;
    *) echo "setup.sh: unknown step '$want'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup.sh: installing the Debian packages that ${*:-build} needs and this machine lacks${sudo:+ (through sudo)}: ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
