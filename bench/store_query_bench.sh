#!/usr/bin/env bash
# The plant's questions on a store of many attempts, each timed as a whole
# `vantrel-cli records --from` run (start, connection, query, output), and
# the server's side of each with its plan (auto_explain: EXPLAIN ANALYZE
# with buffers of the very statements the program sends).
#
#   bench/store_query_bench.sh [BUILD_DIR]
#
# BUILD_DIR: the build with bin/vantrel-cli (default build/rel).
# Environment:
#   ROWS=10000000   attempts to make (about: whole boards)
#   RUNS=5          runs of each question
#   KEEP=DIR        keep the server's folder in DIR: a second run finds the
#                   attempts there (no fill), runs `init-db` again (an
#                   upgrade of the schema runs on the rows there) and asks
#                   again; without it the folder is removed at the end
#   FILL_JOBS=3     sessions filling at once
#   CPUS=0,1        pin the server and the client to these CPUs (taskset)
#   OUT=DIR         keep each question's answer and plans there
#
# The server is the bench's own: initdb into a folder of its own, a free
# port of 127.0.0.1, its socket in that folder, as `nobody` when run as
# root; stopped at the end. Settings: PostgreSQL's defaults except what a
# plant's IT sets on a server of its own (see SETTINGS below); fsync off,
# which only the fill feels.
#
# The attempts: 8 stations of 16 slots, each slot taking boards one after
# another, a board every 365 s or so (about 1,000,000 attempts a month for
# the plant, 10 months for 10 million); one board in ten fails its first
# attempt (no response) and is retried, a third of those refused on the
# retry too; every field a current station writes, the line of about 500
# bytes as it writes it.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build/rel}
cli=$(cd "$build" && pwd)/bin/vantrel-cli
rows=${ROWS:-10000000}
runs=${RUNS:-5}
fill_jobs=${FILL_JOBS:-3}
pg_bin=$(dirname "$(ls /usr/lib/postgresql/*/bin/initdb | sort -V | tail -1)")
driver=$(ls /usr/lib/*/odbc/psqlodbcw.so /usr/lib/odbc/psqlodbcw.so 2>/dev/null | head -1 || true)
[ -x "$cli" ] || { echo "no $cli: build first" >&2; exit 1; }
[ -n "$driver" ] || { echo "no PostgreSQL ODBC driver (psqlodbcw.so)" >&2; exit 1; }

pin=()
[ -n "${CPUS:-}" ] && pin=(taskset -c "$CPUS")
as_user=()
if [ "$(id -u)" = 0 ]; then as_user=(runuser -u nobody --); fi

if [ -n "${KEEP:-}" ]; then
  dir=$KEEP
  mkdir -p "$dir"
else
  dir=$(mktemp -d /tmp/vantrel-store-bench-XXXXXX)
fi
[ "$(id -u)" = 0 ] && chown nobody: "$dir"
chmod 755 "$dir"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# What a plant's IT sets on a server of its own with this machine's memory.
SETTINGS="-c shared_buffers=2GB -c effective_cache_size=8GB -c maintenance_work_mem=512MB -c max_wal_size=8GB"
SETTINGS+=" -c fsync=off -c listen_addresses=127.0.0.1 -c logging_collector=off"

stop() {
  "${as_user[@]}" "$pg_bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
  [ -n "${KEEP:-}" ] || rm -rf "$dir"
}
trap stop EXIT

if [ ! -d "$dir/data" ]; then
  "${as_user[@]}" "$pg_bin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C >"$dir/initdb.log" 2>&1
fi
"${pin[@]}" "${as_user[@]}" "$pg_bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 120 \
  -o "-p $port -k $dir $SETTINGS" start >/dev/null

q() { psql -X -q -A -t -v ON_ERROR_STOP=1 -h "$dir" -p "$port" -U postgres -d "${DB:-plant}" "$@"; }
export VANTREL_ODBC_DRIVER=$driver
uri="postgresql://127.0.0.1:$port/plant?user=postgres"
now() { date +%s.%N; }

if [ -z "$(DB=postgres q -c "SELECT 1 FROM pg_database WHERE datname = 'plant'")" ]; then
  DB=postgres q -c "CREATE DATABASE plant"
fi
t0=$(now)
"$cli" records init-db --to "$uri"
echo "init-db: $(echo "$(now) - $t0" | bc) s"

if [ "$(q -c "SELECT count(*) > 0 FROM (SELECT 1 FROM attempts LIMIT 1) x")" = f ]; then
  boards=$(( (rows * 10 + 10) / 11 ))
  chunk=500000
  echo "filling: $rows attempts ($boards boards) ..."
  t0=$(now)
  fill() {
    q <<SQL
INSERT INTO attempts (id, time, station, slot, port, operator, work_order, board_serial, usb_vid, usb_pid,
  usb_serial, usb_location, image_path, image_sha256, image_extent, part_expected, part_reported, result, reason,
  fail_kind, fail_words, exit_code, block, bytes_sent, duration_ms, pace, attempt, final, version, line)
SELECT id, time, station, slot, port, 'Ana', 'WO-2026-' || lpad((k / 20000)::text, 4, '0'), serial, '0403', '6001',
  'FT' || lpad(s::text, 6, '0'), '1-1.' || (s % 16 + 1), '/media/cd/Data/K2000_v410.hex', sha, 6400, 2000,
  CASE WHEN pass THEN 2000 END, CASE WHEN pass THEN 'pass' ELSE 'fail' END, reason, kind, words,
  CASE WHEN pass THEN 0 WHEN attempt = 1 THEN 6 ELSE 5 END, CASE WHEN pass THEN NULL WHEN attempt = 1 THEN 7 ELSE 3 END,
  bytes, duration, 'fast', attempt, final, '1.0.0',
  '{"time":"' || to_char(time AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') || '","id":"' || id ||
  '","operator":"Ana","work_order":"WO-2026-' || lpad((k / 20000)::text, 4, '0') || '","board_serial":"' || serial ||
  '","station":"' || station || '","slot":"' || slot || '","port":"' || port ||
  '","usb":{"vid":"0403","pid":"6001","serial":"FT' || lpad(s::text, 6, '0') || '","location":"1-1.' || (s % 16 + 1) ||
  '"},"image":{"path":"/media/cd/Data/K2000_v410.hex","sha256":"' || sha || '","extent":6400},"part_expected":2000,' ||
  CASE WHEN pass THEN '"part_reported":2000,"result":"pass","exit_code":0,'
       ELSE '"result":"fail","reason":"' || reason || '","fail_kind":"' || kind || '","exit_code":' ||
            CASE WHEN attempt = 1 THEN '6,"block":7,' ELSE '5,"block":3,' END END ||
  '"bytes_sent":' || bytes || ',"duration_ms":' || duration || ',"pace":"fast","attempt":' || attempt ||
  ',"final":' || final || ',"version":"1.0.0"}'
FROM (
  SELECT k, s, attempt, pass, final, duration, serial, station, slot, port, sha,
    md5(k || '-' || attempt)::uuid AS id,
    CASE WHEN pass THEN NULL WHEN attempt = 1 THEN 'no response at block 7' ELSE 'refused at block 3' END AS reason,
    CASE WHEN pass THEN NULL WHEN attempt = 1 THEN 'no_response' ELSE 'refused' END AS kind,
    CASE WHEN pass THEN NULL WHEN attempt = 1 THEN 'no response' ELSE 'refused' END AS words,
    CASE WHEN pass THEN 6400 WHEN attempt = 1 THEN 1536 ELSE 512 END AS bytes,
    -- A board every 365 s in each slot, started up to 255 s late; a retry 3 s after the failure.
    timestamptz '2026-01-01 00:00:00+00' + (k / 128) * interval '365 s' + (h >> 20 & 255) * interval '1 s' +
      (first + CASE WHEN attempt = 2 THEN 3000 + duration ELSE 0 END) * interval '1 ms' AS time
  FROM (
    SELECT k, k % 128 AS s, h, a.attempt, 'SN' || lpad(k::text, 9, '0') AS serial,
      'line-' || (k % 128 / 32 + 1) || '-station-' || (k % 128 / 16 % 2 + 1) AS station,
      chr(65 + (k % 16)::int) AS slot, '/dev/ttyUSB' || k % 16 AS port,
      CASE WHEN k % 7 = 0 THEN '5d0c1e0b7a4d3c2b1a0f9e8d7c6b5a4938271605f4e3d2c1b0a9f8e7d6c5b4a3'
           ELSE '9f2c1e0b7a4d3c2b1a0f9e8d7c6b5a4938271605f4e3d2c1b0a9f8e7d6c5b4a3' END AS sha,
      NOT retried AND a.attempt = 1 OR retried AND a.attempt = 2 AND NOT lost AS pass,
      a.attempt = tries AS final,
      CASE WHEN retried AND a.attempt = 1 OR lost AND a.attempt = 2 THEN 4000 + (h & 1023)
           ELSE 19000 + (h >> 10 & 2047) END AS duration,
      CASE WHEN retried THEN 4000 + (h & 1023) ELSE 19000 + (h >> 10 & 2047) END AS first
    FROM generate_series(${1}::bigint, ${2}::bigint) k
    CROSS JOIN LATERAL (SELECT hashint8(k) AS h) hk
    CROSS JOIN LATERAL (SELECT (h & 1023) < 102 AS retried, (h >> 12 & 1023) < 341 AND (h & 1023) < 102 AS lost,
                               CASE WHEN (h & 1023) < 102 THEN 2 ELSE 1 END AS tries) r
    CROSS JOIN LATERAL generate_series(1, tries) a(attempt)
  ) b
) c
SQL
  }
  running=0
  for ((from = 0; from < boards; from += chunk)); do
    to=$(( from + chunk < boards ? from + chunk - 1 : boards - 1 ))
    if (( running >= fill_jobs )); then wait -n; running=$(( running - 1 )); fi
    fill "$from" "$to" &
    running=$(( running + 1 ))
  done
  while (( running > 0 )); do wait -n; running=$(( running - 1 )); done
  echo "filled: $(q -c "SELECT count(*) FROM attempts") attempts in $(echo "$(now) - $t0" | bc) s"
  t0=$(now)
  q -c "VACUUM ANALYZE attempts"
  echo "VACUUM ANALYZE: $(echo "$(now) - $t0" | bc) s"
fi
q -c "SELECT 'table ' || pg_size_pretty(pg_table_size('attempts')) || ', indexes ' ||
             pg_size_pretty(pg_indexes_size('attempts')) || ', ' || count(*) || ' attempts from ' || min(time) ||
             ' to ' || max(time) FROM attempts"

# The month in the middle of the attempts, one board in it, one station.
month=$(q -c "SELECT to_char(date_trunc('month', min(time) + (max(time) - min(time)) / 2), 'YYYY-MM-DD') FROM attempts")
month_end=$(q -c "SELECT to_char(date '$month' + interval '1 month' - interval '1 day', 'YYYY-MM-DD')")
serial=$(q -c "SELECT board_serial FROM attempts WHERE attempt = 2 AND
                time >= (SELECT min(time) + (max(time) - min(time)) / 2 FROM attempts) ORDER BY time LIMIT 1")
station=line-2-station-1
names=("one board's history (--serial $serial)"
       "yield by station, the plant, $month to $month_end"
       "yield by day, the plant, $month to $month_end"
       "yield by day, $station, $month to $month_end")
questions=("--serial $serial"
           "--by station --since $month --until $month_end"
           "--by day --since $month --until $month_end"
           "--by day --station $station --since $month --until $month_end")
load() { cut -d' ' -f1-3 /proc/loadavg; }

echo
echo "| question | runs (s) | load average |"
echo "|---|---|---|"
for i in "${!questions[@]}"; do
  times=()
  for ((r = 0; r < runs; ++r)); do
    t0=$(now)
    # shellcheck disable=SC2086
    "${pin[@]}" "$cli" records --from "$uri" ${questions[$i]} >"$dir/answer-$i.txt"
    times+=("$(printf '%.3f' "$(echo "$(now) - $t0" | bc)")")
  done
  echo "| ${names[$i]} | ${times[*]} | $(load) |"
done

# The server's side: the plan and time of every statement of one run each.
q -c "ALTER DATABASE plant SET session_preload_libraries = 'auto_explain'" \
  -c "ALTER DATABASE plant SET auto_explain.log_min_duration = 0" \
  -c "ALTER DATABASE plant SET auto_explain.log_analyze = on" \
  -c "ALTER DATABASE plant SET auto_explain.log_buffers = on"
echo
echo "| question | the server's time of each statement (EXPLAIN ANALYZE), ms |"
echo "|---|---|"
for i in "${!questions[@]}"; do
  lines=$(wc -l <"$dir/server.log")
  # shellcheck disable=SC2086
  "${pin[@]}" "$cli" records --from "$uri" ${questions[$i]} >/dev/null
  tail -n +"$((lines + 1))" "$dir/server.log" >"$dir/plans-$i.txt"
  # The program's own statements on the attempts: not the driver's set-up
  # nor the schema's check.
  ms=$(awk '/duration: [0-9.]* ms  plan:/ { for (f = 1; f <= NF; ++f) if ($f == "duration:") d = $(f + 1) }
            /Query Text:/ && /FROM (attempts|vantrel_slot_boards)/ { printf "%s ", d }' "$dir/plans-$i.txt")
  echo "| ${names[$i]} | $ms |"
done
q -c "ALTER DATABASE plant RESET ALL"
echo
if [ -n "${OUT:-}" ]; then
  mkdir -p "$OUT" && cp "$dir"/plans-*.txt "$dir"/answer-*.txt "$OUT/"
  echo "answers and plans: $OUT (answer-N.txt, plans-N.txt)"
fi
