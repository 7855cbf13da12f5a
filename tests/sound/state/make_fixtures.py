#!/usr/bin/env python3
"""Writes the FFMT fixtures in this folder with struct.pack, apart from the C++ writer.

Run it from anywhere: python3 tests/sound/state/make_fixtures.py. The files are committed; the reader
tests and the fuzz corpus use them.
"""
import math
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")

# (id, default) in the sound's index order: id order, except Mix (28) right after Limiter Ceiling.
PARAMS = [
    (1, 1), (2, 0.15), (3, 0.25), (4, 0.25), (5, 730), (6, 1090), (7, 2440), (8, 4), (9, 0),
    (10, 0), (11, 2), (12, 0.05), (13, 0), (14, 0.5), (15, 1), (16, 0), (28, 1), (17, 3),
    (19, 0), (20, 0), (21, 0), (22, 0), (23, 0), (24, 0), (25, 0), (26, 0), (27, 0), (29, 0),
    (30, 0), (31, 0.58804562), (32, 0), (33, 0), (34, 0), (35, 0), (36, 0), (37, 0), (38, 0),
    (39, 0), (40, 0), (41, 0), (42, 0), (43, 0), (44, 0), (45, 0), (46, 0), (47, 0), (48, 0),
    (49, 0), (50, 0), (51, 0), (52, 0), (53, 1), (54, 8), (55, 1), (56, 0), (57, 0), (58, 0),
    (59, 0), (60, 0), (61, 0), (62, 0), (63, 0), (64, 0), (65, 0), (66, 0), (67, 0), (68, 0),
    (69, 0), (70, 0), (71, 0), (72, 0), (73, 0.4), (74, 0), (75, 0),
]
assert len(PARAMS) == 74


def header(version, records, magic=b"FFMT"):
    return magic + struct.pack("<II", version, len(records)) + b"".join(
        struct.pack("<Id", i, v) for i, v in records)


def preset(name, records):
    raw = name.encode("utf-8")
    return struct.pack("<I", len(raw)) + raw + struct.pack("<I", len(records)) + b"".join(
        struct.pack("<Id", i, v) for i, v in records)


def with_values(changes):
    return [(i, changes.get(i, v)) for i, v in PARAMS]


FILES = {
    # Readable sounds.
    "v1-defaults.ffmt": header(1, PARAMS),
    "v2-init.ffmt": header(2, PARAMS) + preset("Init", PARAMS),
    "v0-three.ffmt": header(0, [(1, 0.5), (54, 16), (28, 0.25)]),
    "v1-empty.ffmt": header(1, []),
    "v1-odd-records.ffmt": header(1, [
        (18, 0.7), (76, 0.7), (0xFFFFFFFF, 0.7), (0, 0.7),   # no such parameter
        (11, 2.5), (13, -2.5), (1, 1e9), (3, math.inf), (9, -math.inf), (2, math.nan),
        (54, 7.0), (54, 12.4),                                  # the later record wins
        (69, 2.0**48 + 5),                                     # above the pattern's range
    ]),
    "v2-partial-preset.ffmt": header(2, with_values({1: 0.3, 2: 0.9}))
        + preset("Grüße", [(1, 0.4), (11, 3)]),
    "v2-empty-name.ffmt": header(2, []) + preset("", []),
    # Refused.
    "short-11.ffmt": header(1, [])[:11],
    "bad-magic.ffmt": header(1, PARAMS, magic=b"FFMS"),
    "version-3.ffmt": header(3, []),
    "version-huge.ffmt": header(0xFFFFFFFF, []),
    "trailing-byte.ffmt": header(1, PARAMS) + b"\0",
    "v0-trailing-record.ffmt": header(0, PARAMS) + struct.pack("<Id", 1, 0.5),
    "truncated-record.ffmt": header(1, PARAMS)[:-1],
    "count-too-large.ffmt": b"FFMT" + struct.pack("<II", 1, 0xFFFFFFFF) + struct.pack("<Id", 1, 0.5),
    "v2-no-section.ffmt": header(2, PARAMS),
    "v2-short-name-length.ffmt": header(2, []) + b"\x04\x00",
    "v2-name-too-long.ffmt": header(2, []) + struct.pack("<I", 9) + b"Talk",
    "v2-no-preset-count.ffmt": header(2, []) + struct.pack("<I", 4) + b"Talk",
    "v2-preset-truncated.ffmt": (header(2, []) + preset("Talk", PARAMS))[:-3],
    "v2-trailing-byte.ffmt": header(2, []) + preset("Talk", []) + b"\x01",
}

if __name__ == "__main__":
    os.makedirs(HERE, exist_ok=True)
    for name, data in FILES.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
