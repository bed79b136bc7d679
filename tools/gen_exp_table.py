#!/usr/bin/env python3
"""Writes the table of the location kernel's exponential to stdout, the whole
of src/location/location_exp_table.cpp: for j = 0 .. 511, the bits of
2^(j/512) rounded to double, less j << 43 (so that adding k << 43, k the
rounded multiple of 1/512, gives the bits of 2^(k/512)), and the relative tail
(2^(j/512) - hi) / hi rounded to double. A test checks that the committed file
is what this prints. Run from the repository root:
    tools/gen_exp_table.py > src/location/location_exp_table.cpp"""
import decimal
import struct

N = 512
decimal.getcontext().prec = 60


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def main():
    ln2 = decimal.Decimal(2).ln()
    print("// The table of the location kernel's exponential, as tools/gen_exp_table.py")
    print("// writes it: for j = 0 .. 511, 2^(j/512) as the bits of its double less")
    print("// j << 43, and its relative tail beyond that double.")
    print('#include "location/location_exp_table.hpp"')
    print()
    print("namespace halqon::location::kernel {")
    print()
    print("alignas(64) const ExpEntry exp_table[kExpTableSize] = {")
    for j in range(N):
        exact = (ln2 * j / N).exp()
        hi = float(exact)  # correctly rounded
        tail = float((exact - decimal.Decimal(hi)) / decimal.Decimal(hi))
        scaled = (bits(hi) - (j << 43)) % (1 << 64)
        print(f"    {{0x{scaled:016x}ULL, {tail.hex()}}},")
    print("};")
    print()
    print("}  // namespace halqon::location::kernel")


if __name__ == "__main__":
    main()
