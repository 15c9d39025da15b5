#!/usr/bin/env bash
# tools/cluster_up with three nodes of the build's server: the installations
# (cluster.ini differing only in MY_NID, nodes 1 and 2 the master pair, one
# key of 32 bytes and mode 0600 on each and no other file shared, own client
# ports, major copies left to the default), a start that returns once every
# node serves, SQL through every node, SYS_CLUSTERS' roles and states as
# the README decodes them, ports kept over a stop and a start,
# a node killed with SIGKILL (a plain node, then the active master) started
# alone again from its own installation: it rejoins and serves, the standby
# having taken over meanwhile; and --stop, which waits for what it stopped.
# Every wait has a deadline.
#   cluster_up_test.sh <source dir> <server>
set -euo pipefail
src=$1
server=$2
up="$src/tools/cluster_up"
sqlrun="$(dirname "$server")/sqlrun"
dir=$(mktemp -d "${TMPDIR:-/tmp}/lm_cluster_up_XXXXXX")
trap '"$up" -d "$dir" --stop >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT
export LUMO_SYSDBA_PASSWORD="Cluster up 1" LUMO_PASSWORD="Cluster up 1"
fail() {
  echo "FAIL: $*"
  for i in 1 2 3; do echo "== node $i"; tail -20 "$dir/node$i/console.log" 2>/dev/null || true; done
  exit 1
}
port_of() { grep -iEo 'listen_port[[:space:]]*=[[:space:]]*[0-9]+' "$dir/node$1/SETUP/lumo.ini" | grep -Eo '[0-9]+$' | head -1; }
sql() { local n=$1; shift; "$sqlrun" -h 127.0.0.1 -p "$(port_of "$n")" -u SYSDBA -s "$@"; }
# Ended is gone, or a zombie not yet reaped (init, the nodes' parent once the
# starter has left, reaps now and then) whose threads have all left: a zombie
# first thread beside a thread still leaving still holds the node's sockets.
ended() {
  local st
  st=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1 || true)
  [ -z "$st" ] || { [ "$st" = Z ] && [ "$(ls "/proc/$1/task" 2>/dev/null | wc -l)" -le 1 ]; }
}
# Every node answers right after the starter returned.
serving() {
  for i in "$@"; do
    grep -q "Listening at port" "$dir/node$i/console.log" || fail "node $i not listening when cluster_up returned"
  done
}

out=$("$up" -n 3 -d "$dir" -b "$server" -w 600) || fail "cluster_up: $out"
echo "$out"
grep -q "client port" <<<"$out" || fail "no client ports printed"
grep -q -- "--stop" <<<"$out" || fail "no stop line"
grep -q "node 1 (active master" <<<"$out" || fail "node 1 not named the active master"
grep -q "node 2 (standby master" <<<"$out" || fail "node 2 not named the standby master"
serving 1 2 3
# The nodes rewrite cluster.ini in their own layout once they have joined:
# its node lines (spacing and zero padding aside) and MY_NID are compared.
node_lines() { grep -o " NID=.*;" "$1" | sed -E 's/ +/ /g; s/=0+([0-9])/=\1/g'; }
for i in 1 2 3; do
  f="$dir/node$i/SETUP/cluster.ini"
  grep -Eq "MY_NID=0*$i( |$)" "$f" || fail "MY_NID of node $i"
  diff <(node_lines "$dir/node1/SETUP/cluster.ini") <(node_lines "$f") >/dev/null ||
    fail "cluster.ini of node $i differs beyond MY_NID"
done
[ "$(node_lines "$dir/node1/SETUP/cluster.ini" | grep -c "ROLE='MSQW'")" = 2 ] || fail "not two masters"
node_lines "$dir/node1/SETUP/cluster.ini" | grep -q "NID=3 .*ROLE='SQW'" || fail "node 3 not a plain node"
! grep -Eq "major_control_mode *= *[1-9]" "$dir"/node*/SETUP/lumo.ini || fail "major copies not left to the default"
for i in 1 2 3; do
  k="$dir/node$i/SETUP/cluster.key"
  [ "$(stat -c %a "$k")" = 600 ] || fail "key $i mode"
  [ "$(stat -c %s "$k")" = 32 ] || fail "key $i size"
  cmp -s "$k" "$dir/node1/SETUP/cluster.key" || fail "key $i differs"
done
# Each node wrote its own encryptor key file: none was copied.
for i in 2 3; do
  ! cmp -s "$dir/node1/SETUP/encryptor.key" "$dir/node$i/SETUP/encryptor.key" || fail "encryptor.key $i copied"
done
ports=$(for i in 1 2 3; do port_of "$i"; done | sort -u | wc -l)
[ "$ports" = 3 ] || fail "client ports not distinct"
grep -q "Handshake ok,3 nodes detected" "$dir/node1/console.log" || fail "master did not see 3 nodes"
for i in 2 3; do grep -q "Poll cluster configs.... ok" "$dir/node$i/console.log" || fail "node $i did not join"; done

# A table made through node 1 is read and changed through every node.
sql 1 "CREATE TABLE UP_T (ID INT PRIMARY KEY, V INT)" "INSERT INTO UP_T VALUES (1, 10), (2, 20), (3, 30)" >/dev/null ||
  fail "DDL through node 1"
sql 2 "INSERT INTO UP_T VALUES (4, 40)" >/dev/null || fail "insert through node 2"
for i in 1 2 3; do
  sql "$i" "SELECT SUM(V) FROM UP_T" | grep -qw 100 || fail "sum through node $i"
done

# The roles and states as the README decodes them: node 1 the active master
# (M S Q W: 29), node 2 the standby (29 + 2), node 3 a plain node (28), all
# alive (2), as every node sees them.
for i in 1 3; do
  got=$(sql "$i" "SELECT NODE_ID || ':' || NODE_TYPE || ':' || NODE_STATE AS N FROM SYS_CLUSTERS ORDER BY NODE_ID" |
        grep -Eo '[0-9]+:[0-9]+:[0-9]+' | tr '\n' ' ')
  [ "$got" = "1:29:2 2:31:2 3:28:2 " ] || fail "SYS_CLUSTERS through node $i: $got"
done

# Stopped and started again: the databases and the client ports kept.
before=$(for i in 1 2 3; do port_of "$i"; done)
pids=$(cat "$dir"/node*/server.pid)
"$up" -d "$dir" --stop | grep -q "stopped node3" || fail "stop output"
for pid in $pids; do ended "$pid" || fail "pid $pid not ended when --stop returned: $(ls "/proc/$pid/task" 2>/dev/null | wc -l) threads"; done
"$up" 3 -d "$dir" -b "$server" -w 600 >/dev/null || fail "second start"
serving 1 2 3
[ "$(for i in 1 2 3; do port_of "$i"; done)" = "$before" ] || fail "client ports changed"
sql 3 "SELECT COUNT(*) FROM UP_T" | grep -qw 4 || fail "rows after the restart"

# A plain node killed: cluster_up refuses the running cluster, --node starts
# the node alone from its own installation, and it rejoins and serves.
kill -KILL "$(cat "$dir/node3/server.pid")"
if "$up" -d "$dir" -b "$server" >/dev/null 2>&1; then fail "a start over running nodes"; fi
for _ in $(seq 600); do grep -q "On node(3) dead done." "$dir/node1/console.log" && break; sleep 0.2; done
"$up" -d "$dir" -b "$server" -w 600 --node 3 >/dev/null || fail "--node 3"
serving 3
grep -q "Join cluster ok." "$dir/node3/console.log" || fail "node 3 did not rejoin"
sql 3 "INSERT INTO UP_T VALUES (5, 50)" >/dev/null || fail "insert through the rejoined node 3"
sql 1 "SELECT SUM(V) FROM UP_T" | grep -qw 150 || fail "sum after node 3 rejoined"

# The active master killed: the standby takes over and the cluster serves;
# node 1 started alone rejoins and serves.
kill -KILL "$(cat "$dir/node1/server.pid")"
for _ in $(seq 600); do grep -q "Switch master from node 1 to node 2." "$dir/node2/console.log" && break; sleep 0.2; done
grep -q "Switch master from node 1 to node 2." "$dir/node2/console.log" || fail "node 2 did not take over"
for _ in $(seq 600); do grep -q "On node(1) dead done." "$dir/node3/console.log" && break; sleep 0.2; done
sql 3 "INSERT INTO UP_T VALUES (6, 60)" >/dev/null || fail "insert through node 3 after the master died"
"$up" -d "$dir" -b "$server" -w 600 --node 1 >/dev/null || fail "--node 1"
serving 1
grep -q "Join cluster ok." "$dir/node1/console.log" || fail "node 1 did not rejoin"
# Every node's answer is taken before any is judged, so that a failure tells
# a refusal from a stale copy on node 1 alone and from a row the major lost
# (every node short); the copies' traces tell whether node 1's copies were
# shipped or held level with their majors by change number ("nocopy").
sums=""
bad=0
for i in 1 2 3; do
  got=$(sql "$i" "SELECT SUM(V) FROM UP_T" 2>&1 || true)
  grep -qw 210 <<<"$got" || bad=1
  sums+="
node $i: $got"
done
if [ "$bad" = 1 ]; then
  for i in 1 2 3; do
    echo "== node $i copies"
    grep -hE "STO_BEHIND|REPGSTO|MASTER_PAIR" "$dir/node$i/LMLOG/TRACE.LOG" 2>/dev/null | tail -12 || true
  done
  fail "sum after node 1 rejoined (not 210 everywhere):$sums"
fi

# --stop ends every node before it returns; without -d it names the
# default directory it found empty.
pids=$(cat "$dir"/node*/server.pid)
"$up" -d "$dir" --stop >/dev/null
for pid in $pids; do ended "$pid" || fail "pid $pid still running after --stop"; done
[ -z "$(ls "$dir"/node*/server.pid 2>/dev/null)" ] || fail "pid files left"
mkdir "$dir/empty"
msg=$(TMPDIR="$dir/empty" "$up" --stop 2>&1) && fail "--stop of an empty default directory succeeded"
grep -q -- "-d DIR" <<<"$msg" || fail "--stop without -d: $msg"
echo "ok"
