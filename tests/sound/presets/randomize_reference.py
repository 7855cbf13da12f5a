#!/usr/bin/env python3
"""An independent reference for the dice: prints the sounds that a default-seeded std::mt19937
throws from Init, as C++ hex-float rows for randomize_test.cpp.

python3 tests/sound/presets/randomize_reference.py
"""
import math
import random

# Index order: (id, min, max, stepped, default).
P48, P32 = 2.0**48 - 1, 2.0**32 - 1
TABLE = [
    (1, 0, 1, 0, 1), (2, 0, 1, 0, .15), (3, 0, 1, 0, .25), (4, 0, 1, 0, .25), (5, 80, 1200, 0, 730),
    (6, 400, 3500, 0, 1090), (7, 1000, 4500, 0, 2440), (8, 1, 30, 0, 4), (9, -12, 12, 0, 0),
    (10, 0, 1, 1, 0), (11, 0, 4, 1, 2), (12, .05, .2, 0, .05), (13, -24, 24, 1, 0),
    (14, 0, 1, 0, .5), (15, 0, 1, 1, 1), (16, -12, 0, 0, 0), (28, 0, 1, 0, 1), (17, 0, 5, 1, 3)]
TABLE += [(i, 0, 1, 0, 0) for i in range(19, 28)]
TABLE += [(29, 0, 1, 0, 0), (30, 0, 1, 0, 0), (31, 0, 1, 0, 0.58804562)]
TABLE += [(i, -1, 1, 0, 0) for i in range(32, 42)]
TABLE += [(42, 0, 2, 1, 0), (43, 0, 1, 1, 0), (44, 0, 1, 1, 0), (45, 0, 1, 1, 0),
          (46, -12, 12, 0, 0), (47, 0, 1, 0, 0), (48, -1, 1, 0, 0), (49, 0, 2, 1, 0),
          (50, 0, 1, 1, 0), (51, 0, 1, 0, 0), (52, 0, 1, 1, 0), (53, 0, 1, 0, 1),
          (54, 2, 32, 1, 8), (55, 0, 1, 1, 1), (56, -36, 0, 0, 0)]
TABLE += [(i, 0, 1, 0, 0) for i in range(57, 63)]
TABLE += [(i, -1, 1, 0, 0) for i in range(63, 69)]
TABLE += [(69, 0, P48, 1, 0), (70, 0, 1, 1, 0), (71, 0, 1, 1, 0), (72, 0, P48, 1, 0),
          (73, 0, 1, 0, .4), (74, 0, 1, 1, 0), (75, 0, P32, 1, 0)]
assert len(TABLE) == 74

WHOLE = set(range(1, 10)) | set(range(11, 15)) | {17} | set(range(19, 23)) | {26, 27} \
    | set(range(29, 36)) | set(range(39, 43)) | {46, 47, 48} | set(range(50, 56)) | set(range(57, 69))
REPEAT = {11, 12, 13} | set(range(50, 56)) | set(range(57, 62)) | set(range(63, 68))
LFO_DEPTHS = set(range(19, 28)) | {30, 47} | set(range(57, 63))
ENV_DEPTHS = set(range(32, 42)) | {48} | set(range(63, 69))
DEPTH_RANGES = {19: (.05, .2), 32: (.1, .4), 26: (.05, .1), 39: (.1, .2), 27: (.05, .125), 40: (.1, .25)}


def generator(seed):
    mt = [seed & 0xFFFFFFFF]
    for i in range(1, 624):
        mt.append((1812433253 * (mt[-1] ^ (mt[-1] >> 30)) + i) & 0xFFFFFFFF)
    g = random.Random()
    g.setstate((3, tuple(mt) + (624,), None))
    return lambda: g.getrandbits(32)


def randomized(values, out, thrown):
    values = list(values)
    draw = lambda: out() / 2.0**32
    for i, (pid, lo, hi, stepped, _) in enumerate(TABLE):
        if pid == 1 or pid not in thrown:
            continue
        if pid in LFO_DEPTHS or pid in ENV_DEPTHS:
            if out() % 5 != 0:
                values[i] = 0.0
                continue
            a, b = DEPTH_RANGES.get(pid, (.05, .5) if pid in LFO_DEPTHS else (.1, .5))
            d = a + draw() * (b - a)
            if pid in ENV_DEPTHS and out() % 2 == 1:
                d = -d
            values[i] = d
            continue
        a, b = {8: (1, 7), 9: (-3, 3)}.get(pid, (lo, hi))
        u = draw()
        v = a + math.floor((b - a + 1) * u) if stepped else a + u * (b - a)
        v = min(max(v, lo), hi)
        values[i] = float(math.floor(abs(v) + 0.5) * (1 if v >= 0 else -1)) if stepped else v
    if thrown is REPEAT:
        return values
    mode = int(min(max(math.floor(abs(values[40]) + 0.5), 0), 2))
    lo_hz, hi_hz = [(400, 16000), (40, 2000), (200, 2000)][mode]
    ln1000 = 6.907755278982137
    low = math.log(lo_hz / 20) / ln1000
    span = math.log(hi_hz / 20) / ln1000 - low
    lfo, env = values[18], values[30]
    if 2 * lfo + abs(env) > span:
        m = .05 if lfo > 0 else 0
        o = .1 if env != 0 else 0
        t = (span - (2 * m + o)) / (2 * lfo + abs(env) - (2 * m + o))
        lfo = m + (lfo - m) * t
        env = math.copysign(o + (abs(env) - o) * t, env)
        values[18], values[30] = lfo, env
    below, above = lfo + max(-env, 0), lfo + max(env, 0)
    values[0] = min(max(low + below + draw() * (span - below - above), 0), 1)
    return values


if __name__ == "__main__":
    init = [float(row[4]) for row in TABLE]
    out = generator(5489)
    whole = randomized(init, out, WHOLE)
    repeat = randomized(whole, out, REPEAT)
    for name, v in (("kWholeFromInit", whole), ("kRepeatAfterThat", repeat)):
        print(f"constexpr Values {name}{{")
        print("    " + ", ".join(float(x).hex() for x in v) + "};")
