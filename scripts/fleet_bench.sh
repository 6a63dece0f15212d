#!/usr/bin/env bash
# The fleet's cost to a login, on loopback: a 3-member etcd cluster on
# 127.0.0.1 (TLS with client certificates, as in production), inside the
# tests' sandbox with a network namespace of its own, against the same
# logins decided by the local store alone.
#   scripts/fleet_bench.sh [N]     N logins of each kind (default 300)
# Prints, for each kind, the median and p99 of a whole login (a process of
# the project's driver: start, preauth, the password's test, authsucc and
# the account phase), the added latency of the fleet, and the steady cost
# of an attempt on one handle (one process, its connection kept); then 3
# "hosts" x 8 attackers: the throughput, and the passwords tested per
# lock-out (each "host" a mount namespace with a store of its own).
# Builds build/ first (scripts/build.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ "${ORVEX_SANDBOX:-}" != 1 ]; then
  "$root/scripts/build.sh" -j "${JOBS:-4}" >/dev/null
  exec "$root/build/tests/orvex-sandbox-run" --net "$0" "$@"
fi
n="${1:-300}"
B="$root/build"
# shellcheck source=../tests/fleet/fleet_lib.sh
. "$root/tests/fleet/fleet_lib.sh"
test_name="fleet bench"
driver="$B/tests/pam/pam-driver" counter="$B/tests/pam/pam-counter.so" module="$B/src/pam/pam_orvex.so"
fleet_object="$B/src/fleet/pam_orvex_fleet.so" ui="$B/tools/ui-util/ui-util"
mount -t tmpfs -o mode=0755 orvex-run /run
scratch=/run/orvex-fleet
mkdir -m 0700 "$scratch"
make_accounts
make_certificates

# The members on loopback: m1 on 2379/2380, m2 on 2479/2480, m3 on 2579/2580.
port() { echo $((2279 + 100 * ${1#m} + ${2:-0})); }
peers=""
for m in "${members[@]}"; do peers="${peers:+$peers,}$m=https://127.0.0.1:$(port "$m" 1)"; done
urls=""
for m in "${members[@]}"; do urls="${urls:+$urls,}https://127.0.0.1:$(port "$m")"; done
for m in "${members[@]}"; do
  mkdir -p "$scratch/$m"
  etcd --name "$m" --data-dir "$scratch/$m/data" \
    --listen-client-urls "https://127.0.0.1:$(port "$m")" --advertise-client-urls "https://127.0.0.1:$(port "$m")" \
    --listen-peer-urls "https://127.0.0.1:$(port "$m" 1)" --initial-advertise-peer-urls "https://127.0.0.1:$(port "$m" 1)" \
    --initial-cluster "$peers" --initial-cluster-state new --initial-cluster-token orvex-fleet-bench \
    --cert-file "$pki/$m.crt" --key-file "$pki/$m.key" --client-cert-auth --trusted-ca-file "$pki/ca.crt" \
    --peer-cert-file "$pki/$m.crt" --peer-key-file "$pki/$m.key" --peer-client-cert-auth \
    --peer-trusted-ca-file "$pki/ca.crt" --logger zap --log-level warn >>"$scratch/$m/etcd.log" 2>&1 </dev/null &
  member_pid[$m]=$!
done
ctl_endpoints="$urls"
export ctl_endpoints
until_ok=$((SECONDS + 20))
until ctl endpoint health >/dev/null 2>&1; do
  [ "$SECONDS" -lt "$until_ok" ] || fail "the cluster is not healthy after 20 s"
  sleep 0.1
done

limit=300
cat >"$scratch/fleet.conf" <<CONF
fleet_endpoints = $urls
fleet_cacert = $pki/ca.crt
fleet_cert = $pki/login-host.crt
fleet_key = $pki/login-host.key
fleet_library = $fleet_object
fleet_timeout_ms = $limit
CONF
: >"$scratch/local.conf"
chmod 0644 "$scratch"/*.conf
for kind in local fleet; do
  cat >"/etc/pam.d/bench-$kind" <<SERVICE
auth     requisite      $module preauth conf=$scratch/$kind.conf deny=100000 fail_interval=3600
auth     [success=1 default=ignore] $counter
auth     [default=die]  $module authfail conf=$scratch/$kind.conf deny=100000 fail_interval=3600
auth     sufficient     $module authsucc conf=$scratch/$kind.conf deny=100000 fail_interval=3600
auth     required       pam_deny.so
account  required       $module conf=$scratch/$kind.conf
account  required       pam_permit.so
SERVICE
done

# Milliseconds of each of N good logins, one process each, the kinds
# alternating so that a spell of load falls on both alike.
for i in $(seq "$n"); do
  for kind in local fleet; do
    t0=$EPOCHREALTIME
    "$driver" --password "$right" --authenticate 1 --account "bench-$kind" alice >/dev/null 2>&1 ||
      fail "a good login ($kind) failed"
    t1=$EPOCHREALTIME
    echo "$(( (${t1/./} - ${t0/./}) ))" >>"$scratch/$kind.us"
  done
done
stats() { sort -n "$1" | awk '{ v[NR] = $1 } END { printf "%.2f %.2f", v[int((NR + 1) / 2)] / 1000, v[int(NR * 0.99 + 0.5)] / 1000 }'; }
read -r lmed lp99 <<<"$(stats "$scratch/local.us")"
read -r fmed fp99 <<<"$(stats "$scratch/fleet.us")"
echo "good login, one process each ($n of each kind, fleet_timeout_ms=$limit):"
echo "  local only: median $lmed ms, p99 $lp99 ms"
echo "  fleet:      median $fmed ms, p99 $fp99 ms"
echo "  added by the fleet: median $(awk -v a="$fmed" -v b="$lmed" 'BEGIN { printf "%.2f", a - b }') ms (goal: within 2 ms)," \
     "p99 $(awk -v a="$fp99" -v b="$lp99" 'BEGIN { printf "%.2f", a - b }') ms (goal: within the limit, $limit ms)"

# The steady cost of a counted attempt: M failed attempts on one handle
# (one process, its fleet connection kept).
m=$((n * 2))
for kind in local fleet; do
  t0=$EPOCHREALTIME
  "$driver" --password "$wrong" --authenticate "$m" "bench-$kind" alice >/dev/null 2>&1 || true
  t1=$EPOCHREALTIME
  per=$(awk -v d="$(( ${t1/./} - ${t0/./} ))" -v m="$m" 'BEGIN { printf "%.3f", d / m / 1000 }')
  eval "steady_$kind=$per"
  "$ui" lockout reset alice >/dev/null 2>&1 || true
done
echo "failed attempt on one handle ($m of each kind): local only $steady_local ms, fleet $steady_fleet ms" \
     "(added $(awk -v a="$steady_fleet" -v b="$steady_local" 'BEGIN { printf "%.3f", a - b }') ms)"

# 3 x 8 attackers: 24 processes at once, each 20 failed attempts.
for kind in local fleet; do
  "$ui" lockout reset alice >/dev/null 2>&1 || true
  t0=$EPOCHREALTIME
  pids=()
  for p in $(seq 24); do
    "$driver" --password "$wrong" --authenticate 20 "bench-$kind" alice >/dev/null 2>&1 &
    pids+=($!)
  done
  wait "${pids[@]}" || true
  t1=$EPOCHREALTIME
  echo "24 attackers x 20 attempts ($kind): $(awk -v d="$(( ${t1/./} - ${t0/./} ))" 'BEGIN { printf "%.0f", 480 / (d / 1e6) }') attempts/s"
done

# 3 "hosts" (each its own /var/db and host name) x 8 attackers at deny=5,
# each test of a password held 300 ms: the passwords tested before every
# host refuses, local-only (each host counts alone) against the fleet.
for kind in local fleet; do
  cat >"/etc/pam.d/attack-$kind" <<SERVICE
auth     requisite      $module preauth conf=$scratch/$kind.conf deny=5 unlock_time=600
auth     [success=1 default=ignore] $counter wait_ms=300
auth     [default=die]  $module authfail conf=$scratch/$kind.conf deny=5 unlock_time=600
auth     sufficient     $module authsucc conf=$scratch/$kind.conf deny=5 unlock_time=600
auth     required       pam_deny.so
SERVICE
done
as_host() { # HOST COMMAND...: with the host's own store and name
  local h="$1"; shift
  mkdir -p "$scratch/store-$h"
  unshare -m -u /bin/sh -c 'hostname "$1" && mount --bind "$2" /var/db && shift 2 && exec "$@"' sh "$h" "$scratch/store-$h" "$@"
}
for kind in local fleet; do
  ctl del --prefix /orvex/ >/dev/null
  total=0
  for round in 1 2 3; do
    for h in h1 h2 h3; do rm -rf "$scratch/store-$h"; done
    ctl del --prefix /orvex/ >/dev/null
    pids=()
    for h in h1 h2 h3; do
      as_host "$h" "$driver" --password "$wrong" --authenticate 1 --processes 8 "attack-$kind" alice \
        >"$scratch/attack-$kind-$round-$h" 2>&1 &
      pids+=($!)
    done
    wait "${pids[@]}" || true
    total=$((total + $(cat "$scratch"/attack-$kind-$round-* | grep -c '^tested$' || true)))
  done
  echo "3 hosts x 8 attackers at deny=5 ($kind): $(awk -v t="$total" 'BEGIN { printf "%.1f", t / 3 }') passwords tested per lock-out (3 rounds)"
done
