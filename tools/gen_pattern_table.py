#!/usr/bin/env python3
"""Generates src/radio/pattern_table_data.cpp, the built-in antenna pattern table.

Every cut comes from a closed-form shape (constant or rippled omni, patch,
sector, main lobe with side-lobe envelope, ceiling dome), evaluated on the 1 deg
grid and rounded half away from zero to 0.1 dB. The script is deterministic: it
draws no random numbers and reads no file. It checks the invariants the engine
relies on before writing anything.

    python3 tools/gen_pattern_table.py > src/radio/pattern_table_data.cpp
"""
import math
import sys


def tenths(x):
    """Rounds to a whole number of tenths, halves away from zero."""
    y = x * 10.0
    return int(math.floor(y + 0.5)) if y >= 0 else -int(math.floor(-y + 0.5))


# --- azimuth shapes (deg -> dBi) -------------------------------------------

def az_const(g):
    return lambda a: g


def az_ripple(g, *terms):
    """Omni with ripple: g + sum amp*cos(k*(a - phase))."""
    def f(a):
        return g + sum(amp * math.cos(math.radians(k * (a - ph))) for k, amp, ph in terms)
    return f


def az_patch(g, bw, fb):
    """Smooth directional lobe ((1+cos)/2)^n, 3 dB down at +-bw/2, over a
    back floor fb dB down."""
    n = math.log(0.5) / math.log((1 + math.cos(math.radians(bw / 2))) / 2)
    b = 10 ** (-fb / 10)
    def f(a):
        c = (1 + math.cos(math.radians(a))) / 2
        return g + 10 * math.log10((1 - b) * c ** n + b)
    return f


def az_sector(g, bw, fb):
    """Parabolic sector lobe, 12 dB down at one beamwidth, capped at fb."""
    def f(a):
        d = min(a, 360 - a)
        return g - min(12 * (d / bw) ** 2, fb)
    return f


def solve(a, b):
    n = len(a)
    m = [list(map(float, a[i])) + [float(b[i])] for i in range(n)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(m[r][c]))
        m[c], m[p] = m[p], m[c]
        for r in range(n):
            if r != c:
                f = m[r][c] / m[c][c]
                for k in range(c, n + 1):
                    m[r][k] -= f * m[c][k]
    return [m[i][n] / m[i][i] for i in range(n)]


def az_panel(peak, back, rows):
    """High-gain panel: c^n * 10^((m u + q u^2)/10) with c = (1+cos)/2 and
    u = 1 - c, fitted through three (deg, dBi) rows, over a back floor that sets
    the deep null straight behind it."""
    def cu(a):
        t = math.radians(a)
        return (1 + math.cos(t)) / 2, (1 - math.cos(t)) / 2
    n, m, q = solve([[10 * math.log10(cu(a)[0]), cu(a)[1], cu(a)[1] ** 2] for a, _ in rows],
                    [v - peak for _, v in rows])
    b = 10 ** ((back - peak) / 10)
    def f(a):
        c, u = cu(a)
        core = c ** n * 10 ** ((m * u + q * u * u) / 10) if c > 0 else 0.0
        return peak + 10 * math.log10((1 - b) * core + b)
    return f


def az_lobed_omni(rows, peak_deg, peak):
    """Rippled omni (three harmonics through the given rows) with one narrow
    lobe of its housing at peak_deg."""
    bump, width = 1.5, 3.0
    def bump_at(a):
        d = (a - peak_deg + 180.0) % 360.0 - 180.0
        return bump * math.exp(-(d / width) ** 2)
    pts = list(rows) + [(peak_deg, peak)]
    def row(a):
        t = math.radians(a)
        return [1.0, math.cos(t), math.sin(t), math.cos(2 * t), math.sin(2 * t), math.cos(3 * t), math.sin(3 * t)]
    def drow(a):
        t = math.radians(a)
        return [0.0, -math.sin(t), math.cos(t), -2 * math.sin(2 * t), 2 * math.cos(2 * t), -3 * math.sin(3 * t), 3 * math.cos(3 * t)]
    a = [row(p) for p, _ in pts] + [drow(peak_deg)]
    b = [v - bump_at(p) for p, v in pts] + [0.0]
    x = solve(a, b)
    return lambda deg: sum(p * q for p, q in zip(row(deg), x)) + bump_at(deg)


# --- elevation shapes (deg -> dB relative to the peak) ----------------------

def el_lobe(e0=0, bw=30, floor=-25, lo=None, hi=None):
    """Main lobe -12((e-e0)/bw)^2 peaking at e0, side-lobe envelopes below and
    above it (lo/hi = (level at the peak, dB per deg)), clipped at floor."""
    def f(e):
        d = e - e0
        g = -12 * (d / bw) ** 2
        env = lo if d < 0 else hi
        if env is not None and d != 0:
            g = max(g, env[0] - env[1] * abs(d))
        return max(g, floor)
    return f


def el_power(p1, p2, floor=-25):
    """Symmetric omni lobe -a|e|^p through two (deg, dB) points, clipped at floor."""
    p = math.log(p2[1] / p1[1]) / math.log(p2[0] / p1[0])
    a = -p1[1] / p1[0] ** p
    return lambda e: max(-a * abs(e) ** p, floor)


def el_dome(flat_to=-40, depth=10, scale=40, floor=-25):
    """Ceiling dome: full gain from the nadir up to flat_to, then a saturating fall."""
    def f(e):
        if e <= flat_to:
            return 0.0
        x = (e - flat_to) / scale
        return max(-depth * (1 - math.exp(-x * x)), floor)
    return f


def el_knots(*knots):
    """Measured-style cut: monotone piecewise cubic through (deg, dB) knots
    (Fritsch-Carlson)."""
    xs = [k[0] for k in knots]
    ys = [k[1] for k in knots]
    n = len(xs)
    h = [xs[i + 1] - xs[i] for i in range(n - 1)]
    s = [(ys[i + 1] - ys[i]) / h[i] for i in range(n - 1)]
    d = [0.0] * n
    d[0], d[-1] = s[0], s[-1]
    for i in range(1, n - 1):
        if s[i - 1] * s[i] <= 0:
            d[i] = 0.0
        else:
            w1, w2 = 2 * h[i] + h[i - 1], h[i] + 2 * h[i - 1]
            d[i] = (w1 + w2) / (w1 / s[i - 1] + w2 / s[i])
    def f(x):
        i = max(0, min(n - 2, next((j for j in range(n - 1) if x <= xs[j + 1]), n - 2)))
        t = (x - xs[i]) / h[i]
        h00, h10 = 2 * t ** 3 - 3 * t ** 2 + 1, t ** 3 - 2 * t ** 2 + t
        h01, h11 = -2 * t ** 3 + 3 * t ** 2, t ** 3 - t ** 2
        return h00 * ys[i] + h10 * h[i] * d[i] + h01 * ys[i + 1] + h11 * h[i] * d[i + 1]
    return f


# --- the entries, in table order ---------------------------------------------
# (name, band, outdoor, azimuth shape, elevation shape). The position of an
# entry fixes its antenna number (100 + position).
L, C, S = el_lobe, az_const, az_sector
ENTRIES = [
    ('INTERNAL-OMNI-1', 0, 0, az_ripple(4.0, (1, 0.6, 30), (2, 0.4, 100)), L(bw=30)),
    ('INTERNAL-OMNI-2', 0, 0, az_ripple(3.3, (2, 0.2, 15)), L(e0=-4, bw=32, floor=-22)),
    ('INTERNAL-DIR-1', 0, 0, az_patch(6.0, 110, 15), L(e0=-20, bw=40, floor=-20)),
    ('INTERNAL-OMNI-3', 0, 0, C(5.0), el_power((10, -2.0), (30, -13.5))),
    ('INTERNAL-OMNI-5G', 0, 0, C(4.2), L(bw=35, floor=-23)),
    ('DIPOLE-SWIVEL-DB', 0, 0, C(2.2), L(bw=39, floor=-20)),
    ('DIPOLE-SWIVEL-5G', 0, 0, C(3.0), L(bw=36, floor=-24)),
    ('DIPOLE-ANGLED-DB', 0, 0, az_ripple(2.0, (1, 0.5, 90)), L(bw=40, floor=-18)),
    ('COLLINEAR-6-5G', 0, 0, C(6.0), L(bw=15, lo=(-14, 0.2), hi=(-14, 0.2))),
    ('COLLINEAR-8-5G', 0, 0, C(8.0), L(e0=-3, bw=11, lo=(-15, 0.15), hi=(-16, 0.2))),
    ('PATCH-60-5G', 0, 0, az_patch(9.5, 60, 25), L(bw=55)),
    ('PATCH-90-5G', 0, 0, az_patch(7.5, 90, 20), L(bw=70, floor=-22)),
    ('PATCH-DT15-5G', 0, 0, az_patch(8.0, 75, 20), L(e0=-15, bw=60, floor=-20)),
    ('SECTOR-60-5G', 0, 0, S(13.0, 60, 28), L(bw=12, lo=(-15, 0.12), hi=(-17, 0.15))),
    ('SECTOR-90-OUT-5G', 0, 1, S(14.0, 90, 30), L(e0=-3, bw=8, lo=(-16, 0.15), hi=(-18, 0.2))),
    ('SECTOR-120-5G', 0, 0, S(11.0, 120, 22), L(e0=-10, bw=14, lo=(-14, 0.1), hi=(-16, 0.15))),
    ('OMNI-OUT-8-5G', 0, 1, C(8.0), L(bw=10, lo=(-15, 0.15), hi=(-15, 0.2))),
    ('OMNI-OUT-10-5G', 0, 1, C(10.0), L(e0=-2, bw=7, lo=(-14, 0.15), hi=(-16, 0.2))),
    ('PANEL-OUT-14-5G', 0, 1, az_patch(14.0, 40, 30), L(bw=30, lo=(-18, 0.2), hi=(-18, 0.2))),
    ('INTERNAL-OMNI-1', 1, 0, az_ripple(3.0, (1, 0.8, 200), (2, 0.3, 40)), L(bw=40, floor=-20)),
    ('INTERNAL-OMNI-2', 1, 0, az_ripple(2.4, (2, 0.3, 60)), L(e0=-4, bw=38, floor=-20)),
    ('INTERNAL-DIR-1', 1, 0, az_patch(4.5, 130, 12), L(e0=-25, bw=50, floor=-18)),
    ('INTERNAL-OMNI-3', 1, 0, C(4.0), L(bw=40)),
    ('INTERNAL-OMNI-2G4', 1, 0, az_ripple(3.0, (1, 0.3, 140)), L(bw=42, floor=-21)),
    ('DIPOLE-SWIVEL-DB', 1, 0, C(2.0), L(bw=41, floor=-19)),
    ('DIPOLE-SWIVEL-2G4', 1, 0, C(2.2), L(bw=39, floor=-22)),
    ('DIPOLE-ANGLED-DB', 1, 0, az_ripple(1.5, (1, 0.6, 270)), L(bw=42, floor=-17)),
    ('OMNI-OUT-6-2G4', 1, 1, C(6.0), L(bw=16, lo=(-14, 0.15), hi=(-14, 0.15))),
    ('COLLINEAR-5-2G4', 1, 0, az_ripple(5.0, (1, 0.4, 180), (2, 0.2, 0)), L(bw=20, floor=-24)),
    ('PATCH-65-2G4', 1, 0, az_patch(8.5, 65, 22), L(bw=60)),
    ('PATCH-DT20-2G4', 1, 0, az_patch(6.5, 80, 18), L(e0=-20, bw=65, floor=-20)),
    ('SECTOR-90-OUT-2G4', 1, 1, S(13.5, 90, 28), L(e0=-5, bw=9, lo=(-15, 0.15), hi=(-17, 0.2))),
    ('YAGI-OUT-13-2G4', 1, 1, az_patch(13.0, 30, 20), L(bw=30, lo=(-16, 0.2), hi=(-16, 0.2))),
    ('CEILING-OMNI-2G4', 1, 0, az_ripple(2.5, (1, 0.4, 60), (3, 0.3, 10)), el_dome(-40, 10, 40)),
    ('CEILING-PATCH-2G4', 1, 0, az_ripple(4.0, (2, 0.8, 0)), L(e0=-45, bw=50, floor=-15)),
    ('WALL-PATCH-2G4', 1, 0, az_patch(6.0, 90, 15), L(e0=-12, bw=60, floor=-18)),
    ('SECTOR-120-2G4', 1, 0, S(10.0, 120, 20), L(e0=-12, bw=16, lo=(-14, 0.1), hi=(-15, 0.15))),
    ('PATCH-90-2G4', 1, 0, az_patch(7.0, 90, 18), L(bw=75, floor=-21)),
    ('DIPOLE-FLAT-2G4', 1, 0, az_ripple(1.2, (2, 0.4, 45)), L(bw=45, floor=-16)),
    ('COLLINEAR-7-2G4', 1, 0, C(7.0), L(e0=-4, bw=13, lo=(-15, 0.15), hi=(-16, 0.2))),
    ('CHIP-OMNI-2G4', 1, 0, C(0.8), L(e0=-15, bw=60, floor=-14)),
    ('SECTOR-60-OUT-2G4', 1, 1, S(14.5, 60, 30), L(e0=-10, bw=8, lo=(-16, 0.15), hi=(-18, 0.2))),
    ('OMNI-OUT-12-2G4', 1, 1, C(12.0), L(bw=7, lo=(-15.7, 0.14), hi=(-11.8, 0.43))),
    ('PATCH-DT30-2G4', 1, 0, az_patch(7.0, 70, 20), L(e0=-30, bw=50, floor=-22)),
    ('DOWNTILT-OMNI-2G4', 1, 0, az_ripple(3.4, (3, 0.3, 0)), L(e0=-18, bw=30)),
    ('HALLWAY-PATCH-2G4', 1, 0, az_patch(9.0, 50, 20), L(bw=45)),
    ('HIGHBAY-PATCH-2G4', 1, 0, az_patch(10.0, 55, 22), L(e0=-60, bw=45, floor=-20)),
    ('PATCH-DT30-5G', 0, 0, az_patch(8.0, 65, 22), L(e0=-30, bw=45, floor=-22)),
    ('DOWNTILT-OMNI-5G', 0, 0, az_ripple(3.9, (3, 0.4, 20)), L(e0=-16, bw=25)),
    ('CEILING-OMNI-5G', 0, 0, az_ripple(3.0, (1, 0.5, 120), (2, 0.3, 30)), el_dome(-45, 12, 35)),
    ('HIGHBAY-PATCH-5G', 0, 0, az_patch(11.0, 50, 24), L(e0=-60, bw=40, floor=-20)),
    ('OMNI-OUT-9-2G4', 1, 1, C(9.0), L(bw=11, lo=(-15, 0.15), hi=(-15, 0.2))),
    ('SECTOR-120-OUT-5G', 0, 1, S(12.0, 120, 25), L(e0=-9, bw=10, lo=(-15, 0.12), hi=(-17, 0.15))),
    ('PANEL-OUT-16-5G', 0, 1, az_panel(16.5, -76.7, [(45, 14.1), (90, 6.3), (135, -7.7)]), L(bw=7, lo=(-10.7, 0.5), hi=(-16.5, 0.3))),
    ('PANEL-OUT-12-2G4', 1, 1, az_patch(12.5, 45, 25), L(bw=35, lo=(-17, 0.2), hi=(-17, 0.2))),
    ('YAGI-OUT-15-5G', 0, 1, az_patch(15.0, 28, 22), L(bw=28, lo=(-16, 0.2), hi=(-16, 0.2))),
    ('GRID-OUT-15-2G4', 1, 1, az_patch(15.5, 20, 28), L(e0=-2, bw=18, lo=(-18, 0.2), hi=(-18, 0.2))),
    ('OMNI-OUT-8-2G4', 1, 1, C(8.0), L(e0=-3, bw=12, lo=(-15, 0.15), hi=(-16, 0.2))),
    ('PATCH-120-2G4', 1, 0, az_patch(5.5, 120, 14), L(bw=85, floor=-20)),
    ('CEILING-DOME-2G4', 1, 0, az_ripple(2.0, (1, 0.3, 300)), el_dome(-35, 9, 45)),
    ('CORNER-PATCH-2G4', 1, 0, az_patch(8.0, 70, 20), L(e0=-15, bw=55, floor=-20)),
    ('PATCH-120-5G', 0, 0, az_patch(6.5, 120, 16), L(bw=80, floor=-22)),
    ('CEILING-PATCH-5G', 0, 0, az_ripple(4.5, (2, 0.9, 0)), L(e0=-45, bw=45, floor=-16)),
    ('WALL-PATCH-5G', 0, 0, az_patch(7.0, 85, 17), L(e0=-12, bw=55, floor=-19)),
    ('CORNER-PATCH-5G', 0, 0, az_patch(9.0, 65, 21), L(e0=-15, bw=50, floor=-21)),
    ('CHIP-OMNI-5G', 0, 0, az_ripple(1.3, (1, 0.5, 250)), L(e0=-20, bw=55, floor=-15)),
    ('MULTIBAND-DIPOLE', 1, 0, C(2.0), L(bw=44, floor=-18)),
    ('MULTIBAND-DIPOLE', 0, 0, C(3.0), L(bw=38, floor=-24)),
    ('SLIM-COLLINEAR-2G4', 1, 0, az_ripple(4.4, (1, 0.3, 90), (2, 0.3, 10)), L(e0=-3, bw=22, floor=-22)),
    ('ARRAY-DIRECT-2G4', 1, 0, az_patch(11.0, 40, 25), L(e0=-12, bw=25)),
    ('PUCK-OMNI-DB', 0, 0, az_ripple(3.0, (1, 0.4, 15), (2, 0.5, 80)), L(e0=-35, bw=45, floor=-18)),
    ('PUCK-OMNI-DB', 1, 0, az_ripple(2.2, (1, 0.6, 200)), L(e0=-40, bw=50, floor=-15)),
    ('STRIP-PATCH-2G4', 1, 0, az_patch(7.5, 100, 18), L(e0=-10, bw=30)),
    ('STRIP-PATCH-5G', 0, 0, az_patch(8.5, 95, 20), L(bw=25)),
    ('COLLINEAR-10-5G', 0, 0, C(10.0), L(bw=8, lo=(-14, 0.15), hi=(-15, 0.2))),
    ('DIPOLE-PIGTAIL-5G', 0, 0, C(2.5), L(bw=37, floor=-23)),
    ('SECTOR-30-5G', 0, 0, S(15.5, 30, 30), L(bw=10, lo=(-16, 0.15), hi=(-17, 0.2))),
    ('CEILING-MOUNT-2G4', 1, 0, az_lobed_omni([(0, 2.1), (45, 2.4), (90, 3.1), (135, 1.8), (180, 2.9)], 246, 6.6),
     el_knots((-90, 0.0), (-28, 0.0), (-10, -2.9), (0, -4.5), (10, -5.5), (30, -7.2), (90, -8.6))),
    ('SECTOR-30-2G4', 1, 0, S(14.0, 32, 28), L(bw=12, lo=(-15, 0.15), hi=(-16, 0.2))),
    ('DIPOLE-PIGTAIL-2G4', 1, 0, C(2.1), L(bw=40, floor=-21)),
    ('DOWNTILT-SECT-2G4', 1, 0, S(11.5, 65, 24), L(e0=-10, bw=12, lo=(-14, 0.12), hi=(-16, 0.15))),
    ('DOWNTILT-SECT-5G', 0, 0, S(12.5, 65, 26), L(e0=-10, bw=10, lo=(-15, 0.12), hi=(-17, 0.15))),
    ('CEILING-MOUNT-5G', 0, 0, az_ripple(3.5, (1, 0.7, 100), (3, 0.4, 20)), el_dome(-30, 11, 40)),
    ('PATCH-45-5G', 0, 0, az_patch(11.5, 45, 25), L(bw=40)),
    ('LOWPROFILE-OMNI-5G', 0, 0, C(1.8), L(e0=-4, bw=40, floor=-20)),
    ('PATCH-45-2G4', 1, 0, az_patch(10.5, 48, 23), L(bw=42)),
    ('LOWPROFILE-OMNI-2G4', 1, 0, C(1.2), L(e0=-4, bw=42, floor=-19)),
    ('CEILING-DOME-WIDE-2G4', 1, 0, az_ripple(2.8, (1, 0.5, 10)), el_dome(-50, 8, 50)),
    ('SECTOR-60-2G4', 1, 0, S(12.0, 60, 25), L(bw=14, lo=(-15, 0.12), hi=(-16, 0.15))),
    ('SECTOR-90-5G', 0, 0, S(12.0, 90, 25), L(e0=-12, bw=14, lo=(-15, 0.12), hi=(-16, 0.15))),
    ('DUAL-SLANT-5G', 0, 0, az_patch(9.0, 70, 22), L(e0=-20, bw=40)),
    ('OMNI-CEILING-LOW-5G', 0, 0, az_ripple(1.9, (4, 0.3, 0)), L(e0=-30, bw=60, floor=-12)),
    ('BEAM-PATCH-5G', 0, 0, az_patch(13.5, 35, 26), L(bw=32)),
    ('BEAM-PATCH-2G4', 1, 0, az_patch(12.0, 38, 24), L(bw=35)),
    ('DUAL-SLANT-2G4', 1, 0, az_patch(8.0, 75, 20), L(e0=-20, bw=45, floor=-24)),
    ('OMNI-CEILING-LOW-2G4', 1, 0, az_ripple(1.5, (4, 0.4, 45)), L(e0=-30, bw=65, floor=-11)),
    ('WHIP-OMNI-2G4', 1, 0, C(1.9), L(bw=42, floor=-22)),
]

# Rows that the rest of the engine and its tests know by heart.
TELLING = {
    54: ([165, 141, 63, -77, -767], [-250, -250, -157, 0, -195, -250, -250]),
    4: ([50, 50, 50, 50, 50], [-250, -135, -20, 0, -20, -135, -250]),
    43: ([120, 120, 120, 120, 120], [-250, -199, -171, 0, -161, -247, -250]),
    78: ([21, 24, 31, 18, 29], [0, 0, -29, -45, -55, -72, -86]),
}
TELLING_AZ_ROWS = [0, 45, 90, 135, 180]
TELLING_EL_ROWS = [0, 60, 80, 90, 100, 120, 180]
PAIRS = [(1, 20), (2, 21), (3, 22), (4, 23), (6, 25), (8, 27), (67, 68), (71, 72)]
BAND0 = set(range(1, 20)) | set(range(48, 52)) | {53, 54, 56} | set(range(62, 67)) | {68, 71} \
    | set(range(74, 78)) | set(range(82, 86)) | set(range(90, 94))
OUTDOOR = {15, 17, 18, 19, 53, 54, 56, 28, 32, 33, 42, 43, 52, 55, 57, 58}


def build():
    rows = []
    for name, band, outdoor, az_f, el_f in ENTRIES:
        az = [tenths(az_f(d)) for d in range(360)]
        az.append(az[0])
        el = [tenths(el_f(d)) for d in range(-90, 91)]
        symmetric = all(az[k] == az[360 - k] for k in range(1, 180))
        rows.append((name, band, outdoor, symmetric, az, el))
    return rows


def check(rows):
    def fail(msg):
        sys.exit('gen_pattern_table: ' + msg)
    if len(rows) != 97:
        fail('97 entries expected')
    names = [r[0] for r in rows]
    if len(set(names)) != 89 or len({n.upper() for n in names}) != 89:
        fail('89 distinct names expected')
    for n in names:
        if not (6 <= len(n) <= 22) or any(not (c.isalnum() and c.isascii() or c in '-.') for c in n):
            fail('bad name ' + n)
    twice = sorted((i + 1 for i, n in enumerate(names) if names.count(n) == 2))
    if twice != sorted(k for p in PAIRS for k in p):
        fail('paired names misplaced')
    for a, b in PAIRS:
        if names[a - 1] != names[b - 1] or rows[a - 1][1] == rows[b - 1][1]:
            fail('pair %d/%d' % (a, b))
        if rows[a - 1][4] == rows[b - 1][4] and rows[a - 1][5] == rows[b - 1][5]:
            fail('pair %d/%d shares its cuts' % (a, b))
    for k, r in enumerate(rows, 1):
        if r[1] != (0 if k in BAND0 else 1):
            fail('band of %d' % k)
        if r[2] != (1 if k in OUTDOOR else 0):
            fail('outdoor flag of %d' % k)
    az_all = [v for r in rows for v in r[4]]
    if min(az_all) != -767 or max(az_all) != 165:
        fail('azimuth extremes')
    if [k for k, r in enumerate(rows, 1) if -767 in r[4] or 165 in r[4]] != [54]:
        fail('azimuth extremes outside entry 54')
    peaks = [max(r[4]) for r in rows]
    if min(peaks) != 8 or max(peaks) != 165:
        fail('azimuth peaks')
    const = [k for k, r in enumerate(rows, 1) if len(set(r[4])) == 1]
    if len(const) != 25 or 4 not in const or 43 not in const or 54 in const or 78 in const:
        fail('constant azimuth cuts: %d' % len(const))
    zero_rows = [[i - 90 for i, v in enumerate(r[5]) if v == 0] for r in rows]
    if any(max(r[5]) != 0 or min(r[5]) < -250 for r in rows):
        fail('elevation peak or floor')
    floored = [k for k, r in enumerate(rows, 1) if min(r[5]) == -250]
    if len(floored) != 45 or not {4, 43, 54} <= set(floored):
        fail('elevation floors: %d' % len(floored))
    horizon = [k for k, z in enumerate(zero_rows, 1) if 0 in z]
    near = [k for k, z in enumerate(zero_rows, 1) if all(abs(e) <= 6 for e in z)]
    far = [k for k, z in enumerate(zero_rows, 1) if all(abs(e) >= 9 for e in z)]
    nadir = [k for k, r in enumerate(rows, 1) if r[5][0] == 0]
    if len(horizon) != 46 or not {4, 43, 54} <= set(horizon) or 78 in horizon:
        fail('horizon peaks: %d' % len(horizon))
    if len(near) != 58 or not set(horizon) <= set(near) or len(far) != 39:
        fail('peaks within 7 deg: %d, beyond: %d' % (len(near), len(far)))
    if len(nadir) != 6 or 78 not in nadir or not set(nadir) <= set(far):
        fail('nadir peaks: %d' % len(nadir))
    for k, (az, el) in TELLING.items():
        if [rows[k - 1][4][i] for i in TELLING_AZ_ROWS] != az or [rows[k - 1][5][i] for i in TELLING_EL_ROWS] != el:
            fail('telling entry %d' % k)
    if max(rows[77][4]) != 66 or rows[77][4].count(66) != 1 or rows[77][4].index(66) != 246:
        fail('entry 78 peak')


def run_length(values):
    """Runs of three or more equal values become -(1000 + length), value."""
    out, i = [], 0
    while i < len(values):
        j = i
        while j < len(values) and values[j] == values[i]:
            j += 1
        out += [-1000 - (j - i), values[i]] if j - i >= 3 else values[i:j]
        i = j
    return out


def emit(rows, out):
    w = out.write
    w('// Generated by tools/gen_pattern_table.py; do not edit.\n')
    w('#include "radio/pattern_table_data.hpp"\n\n')
    w('namespace halqon::radio::pattern_data {\n\n')
    cuts = []
    entries = []
    for k, (name, band, outdoor, symmetric, az, el) in enumerate(rows, 1):
        az_code = run_length(az[:181] if symmetric else az[:360])
        el_code = run_length(el)
        entries.append((name, band, outdoor, symmetric))
        cuts.append((k, name, az_code, el_code))
    w('const Entry kEntries[kEntryCount] = {\n')
    offset = 0
    for k, (_, name, az_code, el_code) in enumerate(cuts, 1):
        e = entries[k - 1]
        w('    {"%s", %d, %d, %s, %d, %d},  // %d\n'
          % (name, e[1], e[2], 'true' if e[3] else 'false', offset, offset + len(az_code), k))
        offset += len(az_code) + len(el_code)
    w('};\n\n')
    w('const std::int16_t kCutTenths[] = {\n')
    for k, name, az_code, el_code in cuts:
        for label, code in (('azimuth', az_code), ('elevation', el_code)):
            w('    // %d %s, %s\n' % (k, name, label))
            for i in range(0, len(code), 24):
                w('    ' + ','.join(str(v) for v in code[i:i + 24]) + ',\n')
    w('};\n\n')
    w('const std::size_t kCutTenthsCount = %d;\n\n' % offset)
    w('}  // namespace halqon::radio::pattern_data\n')


if __name__ == '__main__':
    table = build()
    check(table)
    emit(table, sys.stdout)
