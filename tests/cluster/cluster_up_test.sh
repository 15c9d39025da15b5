#!/usr/bin/env bash
# tools/cluster_up with three nodes of the build's server: the installations
# (cluster.ini differing only in MY_NID, one key of 32 bytes and mode 0600 on
# each, own client ports), a start that joins with node 1 starting its
# services, and --stop of running nodes. Every wait has a deadline.
#   cluster_up_test.sh <source dir> <server>
set -euo pipefail
src=$1
server=$2
up="$src/tools/cluster_up"
dir=$(mktemp -d "${TMPDIR:-/tmp}/lm_cluster_up_XXXXXX")
trap '"$up" -d "$dir" --stop >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT
fail() {
  echo "FAIL: $*"
  for i in 1 2 3; do echo "== node $i"; tail -20 "$dir/node$i/console.log" 2>/dev/null || true; done
  exit 1
}

out=$("$up" -n 3 -d "$dir" -b "$server")
echo "$out"
grep -q "client port" <<<"$out" || fail "no client ports printed"
grep -q -- "--stop" <<<"$out" || fail "no stop line"
for i in 2 3; do
  diff <(sed "s/MY_NID=1 /MY_NID=$i /" "$dir/node1/SETUP/cluster.ini") "$dir/node$i/SETUP/cluster.ini" >/dev/null ||
    fail "cluster.ini of node $i differs beyond MY_NID"
done
for i in 1 2 3; do
  k="$dir/node$i/SETUP/cluster.key"
  [ "$(stat -c %a "$k")" = 600 ] || fail "key $i mode"
  [ "$(stat -c %s "$k")" = 32 ] || fail "key $i size"
  cmp -s "$k" "$dir/node1/SETUP/cluster.key" || fail "key $i differs"
done
ports=$(grep -ho 'listen_port = [0-9]*' "$dir"/node*/SETUP/lumo.ini | sort -u | wc -l)
[ "$ports" = 3 ] || fail "client ports not distinct"

# The start joins and the master starts its services.
for _ in $(seq 1200); do
  grep -q "All service started." "$dir/node1/console.log" 2>/dev/null && break
  sleep 0.5
done
grep -q "All service started." "$dir/node1/console.log" || fail "node 1 did not start its services"
grep -q "Handshake ok,3 nodes detected" "$dir/node1/console.log" || fail "master did not see 3 nodes"
for i in 2 3; do grep -q "Poll cluster configs.... ok" "$dir/node$i/console.log" || fail "node $i did not join"; done
"$up" -d "$dir" --stop | grep -q "stopped node3" || fail "stop output"

# Started again (the databases kept) and stopped while running.
"$up" 3 -d "$dir" -b "$server" >/dev/null
pids=$(cat "$dir"/node*/server.pid)
"$up" -d "$dir" --stop >/dev/null
for pid in $pids; do kill -0 "$pid" 2>/dev/null && fail "pid $pid still running after --stop"; done
[ -z "$(ls "$dir"/node*/server.pid 2>/dev/null)" ] || fail "pid files left"
echo "ok"
