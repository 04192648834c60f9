#!/usr/bin/env python3
"""Writes a station's record of N attempts for the benchmarks: 16 slots
taking boards one after another, one board in ten failing its first
attempt (no response) and retried, one in thirty of all of them refused
on the retry too, every field a current station writes.

    bench/make_record.py LINES OUT.jsonl [--station NAME] [--start ISO]
"""
import argparse
import datetime
import json
import random
import uuid

parser = argparse.ArgumentParser()
parser.add_argument("lines", type=int)
parser.add_argument("out")
parser.add_argument("--station", default="line-3-station-2")
parser.add_argument("--start", default="2026-03-01T06:00:00")
args = parser.parse_args()

rng = random.Random(7)
# Each station's record its own attempts: ids from the station and the start.
ids = random.Random(f"{args.station} {args.start}")
start = datetime.datetime.fromisoformat(args.start).replace(tzinfo=datetime.timezone.utc)
station = json.dumps(args.station, ensure_ascii=False)  # any name, written as JSON
slots = [chr(ord("A") + i) for i in range(16)]
clock = {s: start for s in slots}
board = 0
written = 0
with open(args.out, "w", encoding="utf-8", newline="\n") as out:
    while written < args.lines:
        for i, slot in enumerate(slots):
            if written >= args.lines:
                break
            board += 1
            serial = f"SN{board:09d}"
            retry = rng.random() < 0.1
            tries = 2 if retry else 1
            lost = retry and rng.random() < 0.33
            for attempt in range(1, tries + 1):
                if written >= args.lines:
                    break
                passed = attempt == tries and not lost
                duration = 19000 + rng.randrange(2000) if passed else 4000 + rng.randrange(1000)
                clock[slot] += datetime.timedelta(milliseconds=duration + 3000)
                t = clock[slot].strftime("%Y-%m-%dT%H:%M:%S.") + f"{clock[slot].microsecond // 1000:03d}Z"
                fields = [
                    f'"time":"{t}"',
                    f'"id":"{uuid.UUID(int=ids.getrandbits(128), version=4)}"',
                    '"operator":"Ana"', '"work_order":"WO-2026-0042"', f'"board_serial":"{serial}"',
                    f'"station":{station}', f'"slot":"{slot}"', f'"port":"/dev/ttyUSB{i}"',
                    f'"usb":{{"vid":"0403","pid":"6001","serial":"FT{i:06d}","location":"1-1.{i + 1}"}}',
                    '"image":{"path":"/media/cd/Data/K2000_v410.hex","sha256":'
                    '"9f2c1e0b7a4d3c2b1a0f9e8d7c6b5a4938271605f4e3d2c1b0a9f8e7d6c5b4a3","extent":6400}',
                    '"part_expected":2000', '"part_reported":2000',
                ]
                if passed:
                    fields += ['"result":"pass"', '"exit_code":0', '"bytes_sent":6400']
                elif attempt == 1:
                    fields += ['"result":"fail"', '"reason":"no response at block 7"', '"fail_kind":"no_response"',
                               '"exit_code":6', '"block":7', '"bytes_sent":1536']
                else:
                    fields += ['"result":"fail"', '"reason":"refused at block 3"', '"fail_kind":"refused"',
                               '"exit_code":5', '"block":3', '"bytes_sent":512']
                fields += [f'"duration_ms":{duration}', '"pace":"fast"', f'"attempt":{attempt}',
                           f'"final":{"true" if attempt == tries else "false"}', '"version":"1.0.0"']
                out.write("{" + ",".join(fields) + "}\n")
                written += 1
