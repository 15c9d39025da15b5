#!/usr/bin/env bash
# PostgreSQL 15's \copy of the CSV file that sqlrun_copy_bench wrote (the
# peer a user would pick instead), on the same machine, run by hand after
# that benchmark: rows per second, and how much the data directory (tables,
# index, WAL) grew per row after a checkpoint. Needs Debian's postgresql-15
# (apt-get install postgresql-15); never part of the tests or the setup.
# Usage: bench/tools/copy_pg.sh build/release/copy_bench.csv
set -euo pipefail
csv=$(realpath "${1:?usage: copy_pg.sh FILE.csv}")
bin=/usr/lib/postgresql/15/bin
[ -x "$bin/initdb" ] || { echo "copy_pg.sh: PostgreSQL 15 is not installed" >&2; exit 2; }
dir=$(mktemp -d /tmp/pg_copy_XXXXXX)
as_pg() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
[ "$(id -u)" -eq 0 ] && chown postgres "$dir"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
as_pg "$bin/initdb" -D "$dir/data" -A trust -U postgres >/dev/null
as_pg "$bin/pg_ctl" -D "$dir/data" -o "-p $port -k $dir -c listen_addresses=''" -l "$dir/log" -w start >/dev/null
trap 'as_pg "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null; rm -rf "$dir"' EXIT
psql=(psql -X -q -h "$dir" -p "$port" -U postgres)
"${psql[@]}" -c "CREATE TABLE t (id int PRIMARY KEY, n int, name varchar(40), amount numeric(12,2), note varchar(40))"
"${psql[@]}" -c CHECKPOINT
b0=$(du -sb "$dir/data" | cut -f1)
rows=$(wc -l < "$csv")
t0=$(date +%s.%N)
"${psql[@]}" -c "\\copy t FROM '$csv' CSV"
t1=$(date +%s.%N)
"${psql[@]}" -c CHECKPOINT
b1=$(du -sb "$dir/data" | cut -f1)
"${psql[@]}" -At -c "SELECT 'rows loaded: ' || count(*) FROM t"
python3 -c "
rows, s, grew = $rows, $t1 - $t0, $b1 - $b0
print(f'PostgreSQL 15 \\\\copy: {rows} rows: {s:.2f} s, {rows / s:.0f} rows/s; data directory grew {grew / rows:.1f} bytes per row')"
