/*
 * Turns one line segment into grid bin indices or into evenly spaced sample points. The cell form
 * checks its input, picks the axis along which the segment is longer, and has walk_major visit
 * that axis strip by strip; a callback puts each index pair back into x, y order. The sample form
 * steps along the segment by a fraction of its length and never consults an axis. The kernels
 * append 0-based or fractional indices to the caller's vectors, and the Value wrappers unpack
 * arguments and build K x 1 columns, adding 1 to cell indices.
 */
#include "geometry/vector_line_to_raster.hpp"

#include <cmath>

#include "bridge/value_display.hpp"
#include "runtime/error.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::geometry {

using runtime::Value;

namespace {

constexpr const char* kIdSegment = "vector_line_to_raster02:system";
constexpr const char* kIdBin = "vector_line_to_raster03:system";
constexpr const char* kIdSamples = "vector_line_to_raster04:system";
constexpr const char* kIdAxis = "vector_line_to_raster05:system";

[[noreturn]] void raise_disp(const char* id, const char* text, const Value& v) {
    runtime::raise(id, std::string(text) + bridge::variable_disp(v));
}

// Runs before any arithmetic on the coordinates, so the error shows the four values as given and
// not a NaN derived from them.
void check_segment(const Segment& s) {
    if (!std::isfinite(s.x1) || !std::isfinite(s.y1) || !std::isfinite(s.x2) || !std::isfinite(s.y2)) {
        raise_disp(kIdSegment, "Unexpected xyxy_ft: expected finite coordinates; observed ",
                   Value::row({s.x1, s.y1, s.x2, s.y2}));
    }
}

// Written as !(b > 0) so that NaN is rejected together with zero and negative widths; b is a
// divisor in both forms.
void check_bin(double b) {
    if (!(b > 0) || !std::isfinite(b)) {
        raise_disp(kIdBin, "Unexpected bin_ft: expected positive finite scalar; observed ", Value::scalar(b));
    }
}

// Looks at the two ends alone, relying on the ascending order of the centres. The axis must not be
// empty, because front() and back() need an element.
void check_axis(std::span<const double> a, const char* text) {
    if (!std::isfinite(a.front()) || !std::isfinite(a.back())) raise_disp(kIdAxis, text, Value::col(a));
}

// 1 + the nearest integer to `offset`, limited to 1..n, as a 0-based index.
// NaN (only from overflowing coordinates) goes to the first bin.
std::size_t limited_idx0(double one_based, std::size_t n) {
    // The negated comparison catches NaN as well as values below 1. Both limits are tested before
    // the cast, since converting an out-of-range double to an integer is undefined. n must be at
    // least 1, or n - 1 would wrap around.
    if (!(one_based >= 1)) return 0;
    if (one_based > static_cast<double>(n)) return n - 1;
    return static_cast<std::size_t>(one_based) - 1;
}

// The strip-by-strip walk along the major axis `a` (candidates) with the minor
// axis `b` (indices). (a1, b1)-(a2, b2) are the segment's coordinates in that
// frame; emit(major_idx0, minor_idx0) receives the bins in result order.
template <class Emit>
void walk_major(double a1, double b1, double a2, double b2, std::span<const double> major,
                std::span<const double> minor, double bin, int mode, Emit&& emit) {
    // The caller passes the longer extent as the major axis and handles a zero-length segment
    // itself, so da is not zero here and the slope m lies between -1 and 1.
    const double da = a2 - a1;
    const double db = b2 - b1;
    const double m = db / da;
    const double c = (b1 * a2 - a1 * b2) / da;
    const double amin = std::fmin(a1, a2), amax = std::fmax(a1, a2);
    // A strip counts when its centre is within half a bin of the segment's extent, lower limit
    // included and upper excluded. With bin 1 and a segment from 1 to 3, the centres 0.5, 1.5 and
    // 2.5 are kept and 3.5 is not.
    const double lo = amin - bin / 2, hi = amax + bin / 2;
    const double minor_lo = minor.front() - bin / 2, minor_hi = minor.back() + bin / 2;
    const double m1 = minor.front();
    const std::size_t nminor = minor.size();

    // The strips are collected before anything is emitted because modes 1 and 2 go over them
    // several times, and the result order is pass by pass, not strip by strip.
    std::vector<std::size_t> kept;
    std::vector<double> centre;
    for (std::size_t i = 0; i < major.size(); ++i) {
        const double ai = major[i];
        if (!(lo <= ai && ai < hi)) continue;
        const double bc = m * ai + c;
        // In each mode the line's height at the strip centre decides whether the strip is kept.
        // Both limits are inclusive, so a height on the outer edge can round to one bin beyond the
        // axis; limited_idx0 brings it back. A NaN height fails the test.
        if (minor_lo <= bc && bc <= minor_hi) {
            kept.push_back(i);
            centre.push_back(bc);
        }
    }
    switch (mode) {
        case 2: {
            std::vector<std::size_t> strip;
            std::vector<double> rl, rr;
            for (std::size_t k = 0; k < kept.size(); ++k) {
                const double ai = major[kept[k]];
                // Heights of the line at the two sides of the strip. The line is extended over the
                // full strip width, even where the segment ends inside it.
                const double bl = m * (ai - bin / 2) + c;
                const double br = m * (ai + bin / 2) + c;
                // The line runs level exactly along a bin edge in this strip.
                if (bl == br && runtime::mod_floored(bl, bin) == 0) continue;
                strip.push_back(kept[k]);
                // Rounding the distance from the first centre gives the bin that holds the height.
                // With bin 1, first centre 0.5, bl 0.9 and br 1.1, the offsets 0.4 and 0.6 give
                // bins 1 and 2, so the line crosses the edge at 1.
                rl.push_back(runtime::round_half_away((bl - m1) / bin) + 1);
                rr.push_back(runtime::round_half_away((br - m1) / bin) + 1);
            }
            for (std::size_t k = 0; k < strip.size(); ++k) emit(strip[k], limited_idx0(rl[k], nminor));
            // The right-hand bins follow as a second pass, left out where the line stays in one
            // bin, so that such a bin is not listed twice.
            for (std::size_t k = 0; k < strip.size(); ++k)
                if (rr[k] != rl[k]) emit(strip[k], limited_idx0(rr[k], nminor));
            break;
        }
        case 1: {
            std::vector<double> flo(kept.size()), fhi(kept.size());
            for (std::size_t k = 0; k < kept.size(); ++k) {
                // Distance from the first centre in bins. For f = 2.3 the bracketing bins are 3
                // and 4. For f = 2 the line hits a centre, so floor and ceiling both give 3, and
                // the later passes add neighbours 2 and 4; bin 3 then appears twice. At the ends
                // of the axis a neighbour is limited to the outermost bin.
                const double f = (centre[k] - m1) / bin;
                flo[k] = std::floor(f) + 1;
                fhi[k] = std::ceil(f) + 1;
            }
            for (std::size_t k = 0; k < kept.size(); ++k) emit(kept[k], limited_idx0(flo[k], nminor));
            for (std::size_t k = 0; k < kept.size(); ++k) emit(kept[k], limited_idx0(fhi[k], nminor));
            for (std::size_t k = 0; k < kept.size(); ++k)
                if (flo[k] == fhi[k]) emit(kept[k], limited_idx0(flo[k] - 1, nminor));
            for (std::size_t k = 0; k < kept.size(); ++k)
                if (flo[k] == fhi[k]) emit(kept[k], limited_idx0(fhi[k] + 1, nminor));
            break;
        }
        default:
            for (std::size_t k = 0; k < kept.size(); ++k)
                emit(kept[k], limited_idx0(runtime::round_half_away((centre[k] - m1) / bin) + 1, nminor));
            break;
    }
}

// Any value other than exactly 1 or 2, fractions and NaN included, selects mode 0.
int mode_of(const Value& quantization_mode) {
    const double q = quantization_mode.scalar_value();
    if (q == 1) return 1;
    if (q == 2) return 2;
    return 0;
}

Value column_from_idx0(const std::vector<std::size_t>& idx0) {
    std::vector<double> d(idx0.size());
    for (std::size_t k = 0; k < idx0.size(); ++k) d[k] = static_cast<double>(idx0[k] + 1);
    // The length is read before d is moved from, since the order in which call arguments are
    // evaluated is not fixed.
    const std::size_t n = d.size();
    return Value::from_vector<double>(runtime::Dims(n, 1), std::move(d));
}

// Takes the first four elements and ignores further ones; the count is tested before any of them
// is read.
Segment segment_of(const Value& xyxy_ft) {
    if (xyxy_ft.numel() < 4) {
        runtime::raise(runtime::ids::index, "Unexpected index: expected a segment [x1 y1 x2 y2]; observed " +
                                                bridge::variable_disp(xyxy_ft));
    }
    return {xyxy_ft.number_at(0), xyxy_ft.number_at(1), xyxy_ft.number_at(2), xyxy_ft.number_at(3)};
}

}  // namespace

void raster_segment_cells(const Segment& s, std::span<const double> X, std::span<const double> Y, double b,
                          int mode, std::vector<std::size_t>& xi, std::vector<std::size_t>& yi) {
    // Has to come first: the checks and the walk read the ends of both axes. With an empty axis
    // nothing is validated and nothing is appended.
    if (X.empty() || Y.empty()) return;
    check_segment(s);
    check_bin(b);
    check_axis(X, "Unexpected x_axis_ft: expected finite bin centres; observed ");
    check_axis(Y, "Unexpected y_axis_ft: expected finite bin centres; observed ");
    const double dx = s.x2 - s.x1;
    const double dy = s.y2 - s.y1;
    if (dx == 0 && dy == 0) {
        // A point has no direction, so it gets at most one bin in any mode. In mode 2 a point
        // whose x and y are both whole multiples of b gives none.
        if (mode == 2 && runtime::mod_floored(s.x1 / b, 1) == 0 && runtime::mod_floored(s.y1 / b, 1) == 0) return;
        for (std::size_t i = 0; i < X.size(); ++i) {
            if (s.x1 - b / 2 <= X[i] && X[i] < s.x1 + b / 2) {
                // The column is settled once x matches, so a y outside the axis ends the search
                // with no result. The upper y limit is inclusive: with centres 0.5 and 1.5, b = 1
                // and y = 2, rounding gives 3, which is limited to bin 2.
                if (Y.front() - b / 2 <= s.y1 && s.y1 <= Y.back() + b / 2) {
                    xi.push_back(i);
                    yi.push_back(limited_idx0(runtime::round_half_away((s.y1 - Y.front()) / b) + 1, Y.size()));
                }
                return;
            }
        }
        return;
    }
    // Equal extents go to the x walk. The y walk swaps the coordinates and axes, and its callback
    // takes (j, i), so xi still receives x indices.
    if (std::fabs(dx) >= std::fabs(dy)) {
        walk_major(s.x1, s.y1, s.x2, s.y2, X, Y, b, mode, [&](std::size_t i, std::size_t j) {
            xi.push_back(i);
            yi.push_back(j);
        });
    } else {
        walk_major(s.y1, s.x1, s.y2, s.x2, Y, X, b, mode, [&](std::size_t j, std::size_t i) {
            xi.push_back(i);
            yi.push_back(j);
        });
    }
}

void sample_segment(const Segment& s, double b, double sx, double sy, std::vector<double>& xo,
                    std::vector<double>& yo) {
    check_segment(s);
    check_bin(b);
    const double dist = std::sqrt((s.x2 - s.x1) * (s.x2 - s.x1) + (s.y2 - s.y1) * (s.y2 - s.y1));
    // One step more than needed keeps the spacing below b. A length of 5 with b = 2 gives 4 steps
    // of 1.25 and, as the loop includes both ends, 5 samples. A zero-length segment gives two
    // equal samples.
    const double point_num = std::ceil(dist / b) + 1;
    // The negated form also stops NaN, and infinity from overflowing lengths fails the limit, both
    // before the cast to an integer.
    if (!(point_num <= kMaxSamplesPerSegment)) {
        raise_disp(kIdSamples, "Unexpected point_num: expected at most 1000000 samples per segment; observed ",
                   Value::scalar(point_num));
    }
    const auto n = static_cast<std::size_t>(point_num);
    for (std::size_t k = 0; k <= n; ++k) {
        const double rho = static_cast<double>(k) / point_num;
        const double x = rho * s.x1 + (1 - rho) * s.x2;
        const double y = rho * s.y1 + (1 - rho) * s.y2;
        // With b = 1 and sx = 1, x = 0.5 becomes index 1, so whole indices fall on bin centres.
        xo.push_back(x / b - (sx - 1.5));
        yo.push_back(y / b - (sy - 1.5));
    }
}

VectorLineToRasterResult vector_line_to_raster(const Value& xyxy_ft, const Value& x_axis_ft, const Value& y_axis_ft,
                                               const Value& bin_ft, const Value& quantization_mode) {
    runtime::Frame frame("vector_line_to_raster");
    std::vector<std::size_t> xi, yi;
    // With an empty axis the segment, bin and mode are not even read, and the result is two
    // columns of no rows.
    if (!x_axis_ft.empty() && !y_axis_ft.empty()) {
        const std::vector<double> X = x_axis_ft.to_doubles();
        const std::vector<double> Y = y_axis_ft.to_doubles();
        raster_segment_cells(segment_of(xyxy_ft), X, Y, bin_ft.scalar_value(), mode_of(quantization_mode), xi, yi);
    }
    return {column_from_idx0(xi), column_from_idx0(yi)};
}

VectorLineToRasterResult vector_line_to_raster(const Value& xyxy_ft, const Value& bin_ft, const Value& start_idx) {
    runtime::Frame frame("vector_line_to_raster");
    if (start_idx.numel() < 2) {
        runtime::raise(runtime::ids::index, "Unexpected index: expected start_idx of 2 elements; observed " +
                                                bridge::variable_disp(start_idx));
    }
    std::vector<double> xo, yo;
    sample_segment(segment_of(xyxy_ft), bin_ft.scalar_value(), start_idx.number_at(0), start_idx.number_at(1), xo,
                   yo);
    // Taken before xo is moved away; yo has the same length because the samples are appended in
    // pairs.
    const std::size_t n = xo.size();
    return {Value::from_vector<double>(runtime::Dims(n, 1), std::move(xo)),
            Value::from_vector<double>(runtime::Dims(n, 1), std::move(yo))};
}

}  // namespace halqon::geometry
