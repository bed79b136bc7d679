#!/usr/bin/env python3
"""Coefficients of the location kernel's FMA exponential (AVX2 build).

exp(r) on |r| <= ln2/2 is taken as 1 + r + r^2/2 + r^3 R(r), with 1, 1 and 1/2
exact so that the kernel can add 1 + r without rounding it. R, of degree 9,
interpolates (e^r - 1 - r - r^2/2) / r^3 at the 10 Chebyshev nodes of the
interval (a near-minimax fit). Prints the coefficients c3 .. c12 and the
largest relative error of the polynomial, with them rounded to double, on a
fine grid (about 2^-60). Needs mpmath.
"""
import mpmath as mp

mp.mp.dps = 80
A = mp.log(2) / 2 * (1 + mp.mpf(2) ** -30)  # a hair past ln2/2: r's rounding
DEG = 9


def tail(r):
    """(e^r - 1 - r - r^2/2) / r^3 by its series."""
    s, t, n = mp.mpf(0), mp.mpf(1) / 6, 3
    while abs(t) > mp.mpf(10) ** -75:
        s += t
        n += 1
        t = t * r / n
    return s


def main():
    n = DEG + 1
    nodes = [A * mp.cos(mp.pi * (2 * i + 1) / (2 * n)) for i in range(n)]
    m = mp.matrix([[x ** j for j in range(n)] for x in nodes])
    c = mp.lu_solve(m, mp.matrix([tail(x) for x in nodes]))
    cd = [float(c[j]) for j in range(n)]
    worst = mp.mpf(0)
    for i in range(-4000, 4001):
        r = A * i / 4000
        p = 1 + r + r * r / 2 + r ** 3 * sum(mp.mpf(cd[j]) * r ** j for j in range(n))
        worst = max(worst, abs(p / mp.exp(r) - 1))
    for j, v in enumerate(cd):
        print("    %s,  // c%d" % (v.hex(), j + 3))
    print("largest relative error 2^%.2f" % float(mp.log(worst, 2)))


if __name__ == "__main__":
    main()
