#!/usr/bin/env bash
# bench/sql/wire_bench.sh [build kind, default release]: starts the server of
# the build in a temporary installation beside the build (a free port, no
# limit on the rows one transaction changes, for the load), runs sql_wire_bench against it, and stops and removes it.
set -euo pipefail
kind=${1:-release}
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build/$kind"
root=$(mktemp -d "$build/wire_bench_XXXXXX")
trap 'kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$root"' EXIT
mkdir "$root/BIN" "$root/SETUP"
ln "$build/BIN/server" "$root/BIN/server" 2>/dev/null || cp "$build/BIN/server" "$root/BIN/server"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf 'listen_port = %s;\r\nmax_trans_modify = 0;\r\n' "$port" > "$root/SETUP/lumo.ini"
export LUMO_SYSDBA_PASSWORD=Bench_pass1
"$root/BIN/server" --child "-D$root" > "$root/srv.out" 2>&1 < /dev/null &
pid=$!
for _ in $(seq 600); do grep -q "Listening at port" "$root/srv.out" && break; sleep 0.2; done
grep -q "Listening at port" "$root/srv.out" || { cat "$root/srv.out"; exit 1; }
LUMO_PORT=$port LUMO_PASSWORD=$LUMO_SYSDBA_PASSWORD "$build/bench/sql_wire_bench"
