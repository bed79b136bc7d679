#!/usr/bin/env python3
"""Writes the seed corpora of fuzz_request and fuzz_conversion (fuzz/corpus/<harness>/)
from the inputs the unit tests use, encoded in the grammar of fuzz/fuzz_input.hpp and
fuzz/fuzz_request.cpp. Run it again after a change to either grammar or to the
request table's order."""
import math
import os
import struct
import sys

# The request table without the test-only requests: name, required, optional.
TABLE = [
    ("lcs_node_locate", 3, 1), ("node_locate_prepare", 1, 0), ("ap_info_generate_location_ready_region", 3, 0),
    ("buffer_polyline", 2, 0), ("calmodel_compute_plmodel", 1, 0), ("calmodel_finish", 1, 0),
    ("calmodel_get_progress", 1, 0), ("calmodel_init", 4, 8), ("calmodel_update", 4, 1),
    ("client_xy_generate_errimage", 6, 0), ("dataset_merge_with_site_survey_tables", 10, 0),
    ("heatmap_generate_heatimage", 4, 0), ("image_extract_contour", 1, 0), ("parameter_get_set", 2, 0),
    ("parse_accuracy_log_filename", 2, 0), ("parse_accuracy_log", 5, 1), ("plan_info_get_ap_plan", 10, 1),
    ("plmodel_compute_heatmap", 4, 4), ("polygon_validate", 1, 0), ("readiness_info_generate_readiness_image", 4, 2),
    ("heatmap_apply_site_survey", 6, 2), ("heatmap_info_generate_generic_image", 4, 1), ("site_survey_init", 1, 0),
    ("site_survey_ap_info_compute_heatmap", 4, 5), ("site_survey_get_rails_and_regions_line_info", 1, 0),
    ("site_survey_finish", 1, 0), ("site_survey_plmodel_info_ap_info_compute_heatmap_info", 4, 5),
]
INDEX = {name: k for k, (name, _, _) in enumerate(TABLE)}
SIZES = [0, 1, 1, 1, 2, 2, 3, 4, 5, 7, 8, 16]


def number(x):
    if isinstance(x, float) and math.isnan(x):
        return bytes([0])
    if x == math.inf:
        return bytes([1])
    if x == -math.inf:
        return bytes([2])
    if float(x).is_integer() and -115 <= x <= 127:
        return bytes([int(x) + 128])
    return bytes([10]) + struct.pack("<d", float(x))


def dim(n):
    return bytes([SIZES.index(n)]) if n in SIZES else bytes([240, n - 1])


def matrix(rows, cols, colmajor):
    assert len(colmajor) == rows * cols
    return bytes([0, 0]) + dim(rows) + dim(cols) + bytes([0]) + b"".join(number(x) for x in colmajor)


def rows_of(table):
    """A matrix from a list of rows."""
    r, c = len(table), len(table[0]) if table else 0
    return matrix(r, c, [table[i][j] for j in range(c) for i in range(r)])


def noise(rows, cols, seed, values):
    """A rows x cols matrix of pseudo-random integers 0..values-1."""
    return bytes([0, 0]) + dim(rows) + dim(cols) + bytes([3]) + struct.pack("<I", seed) + bytes([values - 1])


def scalar(x):
    return bytes([14]) + number(x)


def text(s):
    b = s.encode()
    assert len(b) < 24
    return bytes([6, 200, len(b)]) + b


def request(name, fields, checks=True, optional=None, extra=b"\0"):
    req, opt = TABLE[INDEX[name]][1:]
    assert len(fields) == req
    out = bytes([4 | int(checks), INDEX[name]])
    for f in fields:
        out += bytes([1]) + f
    optional = optional or []
    for k in range(opt):
        out += bytes([1]) + optional[k] if k < len(optional) else bytes([0])
    return out + extra + bytes([3])


def seeds():
    square = rows_of([[0, 0], [10, 0], [10, 10], [0, 10], [0, 0]])
    bowtie = rows_of([[0, 0], [10, 10], [10, 0], [0, 10], [0, 0]])
    rail = rows_of([[0, 0], [5, 0], [5, 5], [10, 5]])
    survey = rows_of([[1, 1, 1, 15, -50, 3, 0], [3, 1, 1, 15, -60, 2, 0], [5, 5, 1, 15, -70, 1, 1]])
    yield "buffer_polyline", request("buffer_polyline", [rail, scalar(1)])
    yield "buffer_polyline_negative_width", request("buffer_polyline", [rail, scalar(-1)], checks=False)
    yield "polygon_validate_square", request("polygon_validate", [square])
    yield "polygon_validate_bowtie", request("polygon_validate", [bowtie], checks=False)
    yield "image_extract_contour", request("image_extract_contour", [matrix(3, 3, [0, 0, 0, 0, 1, 0, 0, 0, 0])])
    yield "image_extract_contour_noise", request("image_extract_contour", [noise(16, 16, 12345, 256)])
    for checks in (True, False):
        yield f"heatmap_apply_site_survey_{int(checks)}", request(
            "heatmap_apply_site_survey",
            [noise(8, 8, 99, 60), rows_of([[0, 0]]), scalar(2), scalar(20), rows_of([[1, 1, 10]]), survey],
            checks=checks, optional=[scalar(0)])
    yield "heatmap_apply_site_survey_narrow", request(
        "heatmap_apply_site_survey",
        [noise(4, 4, 7, 60), rows_of([[0, 0]]), scalar(2), scalar(20), rows_of([[1, 1, 10]]),
         rows_of([[1, 1], [2, 2]])], checks=False)
    # Inputs whose cost once grew much faster than their size: a rail that runs
    # over itself with 1e-3 ft offsets, and a floor with a long wavy side (a
    # demand plan with checks off reads no radio record nor path-loss model).
    repeating = [[10.0 * (k % 2) + 1e-3 * (k // 2), 1e-3 * (k // 2)] for k in range(64)]
    yield "buffer_polyline_repeating", request("buffer_polyline", [rows_of(repeating), scalar(1.5)])
    wave = [[0, 0], [0, 40]] + [[100.0 * k / 61, 40 + 3 * math.sin(2 * math.pi * k / (7.3 + 1 / math.pi))]
                                for k in range(1, 61)] + [[100, 40], [100, 0]]
    elevation_rad = 43  # its place in fuzz_input.hpp's text bank
    yield "plan_info_get_ap_plan_wavy", request(
        "plan_info_get_ap_plan",
        [struct1([(elevation_rad, scalar(0))]), rows_of(wave), cell(1, 1, [text("demand")]), text("safe"),
         text("safe"), scalar(10), scalar(40), scalar(1200), scalar(1), scalar(0)], checks=False)
    yield "parameter_get", request("parameter_get_set", [text("get"), text("verbosity_level")])
    # One stray field, bank entry 0: parameter_value.
    yield "parameter_set", request("parameter_get_set", [text("set"), text("rssi_loc_list_len_min")],
                                   extra=bytes([1, 0]) + text("5"))
    for name, req, _ in TABLE:
        yield f"any_{name}", request(name, [scalar(1)] * req)


def struct1(fields):
    """A 1x1 struct of fields f<n>, given as (n, encoded value) pairs."""
    out = bytes([11, 1, len(fields)])
    for n, _ in fields:
        out += bytes([250, n])
    return out + b"".join(v for _, v in fields)


def cell(rows, cols, values):
    return bytes([12, 0]) + dim(rows) + dim(cols) + b"".join(values)


def conversion_seeds():
    yield "double", matrix(2, 3, [1, 2, 3, 4.5, math.nan, -math.inf])
    yield "complex", bytes([5, 0]) + dim(1) + dim(2) + bytes([0]) + number(1) + number(2) + bytes([0]) + number(
        -1) + number(0.25)
    yield "int8", bytes([9, 0]) + dim(2) + dim(2) + bytes([0]) + b"".join(number(x) for x in (-128, 0, 5, 127))
    yield "text", text("floor1")
    yield "nd", bytes([0, 7]) + dim(2) + dim(1) + dim(3) + bytes([2]) + number(0) + number(1)
    yield "struct", struct1([(1, scalar(1)), (2, text("a")), (3, cell(1, 2, [scalar(2), text("b")]))])
    yield "nested", cell(1, 1, [struct1([(4, cell(2, 1, [matrix(0, 2, []), bytes([13, 4, 3])]))])])


def write(out, items):
    os.makedirs(out, exist_ok=True)
    for name, data in items:
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "fuzz", "corpus")
    write(os.path.join(root, "fuzz_request"), seeds())
    write(os.path.join(root, "fuzz_conversion"), conversion_seeds())


if __name__ == "__main__":
    main()
