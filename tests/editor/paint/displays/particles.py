#!/usr/bin/env python3
"""Writes the mouth screen's 26 particles, one a line, from the fixed LCG stream: slot, phase,
speed, sway, sway period, sway phase, size, opacity. Run: python3 particles.py > particles.txt"""

state = 0x5EED


def draw():
    global state
    state = (state * 1664525 + 1013904223) % 2**32
    return (state >> 8) / 2**24


for i in range(26):
    r = [draw() for _ in range(8)]
    fields = [(i + r[0]) * 2 / 26 - 1, r[1], 5 + 7 * r[2], 1.5 + 2.5 * r[3], 2.5 + 2.5 * r[4],
              r[5], 0.22 + 0.3 * r[6], 0.25 + 0.3 * r[7]]
    print(" ".join("%.9f" % f for f in fields))
