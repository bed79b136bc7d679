#!/usr/bin/env python3
"""Prints the table of the location kernel's exponential
(src/location/location_exp_table.cpp): for j = 0 .. 511, the bits of
2^(j/512) rounded to double, less j << 43 (so that adding the rounded
multiple k of 1/512 shifted left by 43 gives the bits of 2^(k/512)), and the
relative tail (2^(j/512) - hi) / hi rounded to double. Run from the
repository root and paste its output into the table's source."""
import struct

import mpmath

mpmath.mp.prec = 200
N = 512


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def main():
    for j in range(N):
        exact = mpmath.power(2, mpmath.mpf(j) / N)
        hi = float(exact)
        tail = float((exact - mpmath.mpf(hi)) / mpmath.mpf(hi))
        scaled = (bits(hi) - (j << 43)) % (1 << 64)
        print(f"    {{0x{scaled:016x}ULL, {tail.hex()}}},")
    # The split of ln 2 / N: an upper part of 32 bits (k times it is exact for
    # |k| < 2^21) and the rest, and N / ln 2.
    l = mpmath.log(2) / N
    e = mpmath.floor(mpmath.log(l, 2))
    scale = mpmath.mpf(2) ** (31 - e)
    hi = mpmath.floor(l * scale + mpmath.mpf(0.5)) / scale
    print(f"// ln2/N hi {float(hi).hex()} lo {float(l - hi).hex()}; N/ln2 {float(N / mpmath.log(2)).hex()}")


if __name__ == "__main__":
    main()
