#!/usr/bin/env python3
"""Writes the sample firmware of the Data folder: a few KiB of made-up
program bytes as Intel HEX, with the part-number record at address 0.

Usage: tools/make_sample_hex.py OUT.hex [--part N] [--size BYTES] [--record 16|32]
"""
import argparse
import random


def record(kind, address, data):
    body = bytes([len(data), address >> 8 & 0xFF, address & 0xFF, kind]) + bytes(data)
    checksum = (-sum(body)) & 0xFF
    return ":" + (body + bytes([checksum])).hex().upper()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--part", type=lambda s: int(s, 0), default=0x00B00417)
    parser.add_argument("--size", type=int, default=6 * 1024)
    parser.add_argument("--record", type=int, default=16)
    args = parser.parse_args()

    rng = random.Random(20261215)
    # Part-number record: four bytes little-endian, then two version bytes.
    lines = [record(0, 0, list(args.part.to_bytes(4, "little")) + [0x01, 0x00])]
    program = bytes(rng.randrange(0, 255) for _ in range(args.size - 6))
    address = 6
    for i in range(0, len(program), args.record):
        chunk = program[i:i + args.record]
        lines.append(record(0, address & 0xFFFF, chunk))
        address += len(chunk)
    lines.append(":00000001FF")
    with open(args.out, "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
