#include "radio/direction_cells.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/scalar_math.hpp"

namespace halqon::radio {

using runtime::kDegPerRad;
using runtime::kHalfPi;
using runtime::kPi;
using runtime::kTwoPi;

double direction_col(double azimuth_rad, double ap_azimuth_rad) noexcept {
    const double x = azimuth_rad - ap_azimuth_rad;
    return runtime::round_half_away(kDegPerRad * runtime::mod_floored(x, kTwoPi)) + 1;
}

double direction_row(double elevation_rad) noexcept {
    return runtime::round_half_away(kDegPerRad * (elevation_rad + kHalfPi)) + 1;
}

namespace {

// Angles within kEdge of a step's predicted edge are left to the exact
// formula; the ranges in between are checked with it at both ends. kWedge
// more is kept off each end for the angle's own error: std::atan2 is within
// an ulp or two of the true angle (a few 1e-16 here), the unit vectors of the
// wedge and the cross products within a few 1e-16 more.
constexpr double kEdge = 1e-9;
constexpr double kWedge = 1e-12;
// Directions placed by cross products have both coordinates' magnitude below
// this and the larger above its inverse: no product overflows, and underflow
// stays far below the margins.
constexpr double kHuge = 1e100;
// Bucket search: the approximate angle is within 1e-5 rad of the true one.
constexpr double kSlack = 1e-3;
constexpr std::size_t kBuckets = 8192;
constexpr std::size_t kSectorsMax = 65535;
// A wedge spans less than a half-turn; wider constant ranges are cut.
constexpr double kWedgeMax = 1.0;

// atan2 to within about 1e-5 rad, only to pick the range to test.
inline double approx_atan2(double y, double x) noexcept {
    const double ax = std::fabs(x), ay = std::fabs(y);
    const double mx = ax > ay ? ax : ay, mn = ax > ay ? ay : ax;
    const double t = mn / mx, s = t * t;
    double r = ((-0.0464964749 * s + 0.15931422) * s - 0.327622764) * s * t + t;
    if (ay > ax) r = kHalfPi - r;
    if (x < 0) r = kPi - r;
    if (y < 0) r = -r;
    return r;
}

inline bool placeable(double x, double y) noexcept {
    const double ax = std::fabs(x), ay = std::fabs(y);
    // NaN fails the last two tests.
    return ((ax >= 1 / kHuge) | (ay >= 1 / kHuge)) & (ax <= kHuge) & (ay <= kHuge);
}

struct Range {
    double lo, hi;
    std::uint32_t value;
};

// The ranges between consecutive predicted edges where step() is certain:
// step is monotone in the angle wherever piece() is constant, so equal
// values and pieces at both ends of a range hold for every angle in it.
template <class Step, class Piece>
std::vector<Range> certain_ranges(std::vector<double> edges, double margin, std::size_t count, Step step,
                                  Piece piece) {
    std::sort(edges.begin(), edges.end());
    std::vector<Range> out;
    for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
        const double lo = edges[k] + margin, hi = edges[k + 1] - margin;
        if (!(lo < hi)) continue;
        const double v = step(lo);
        if (!(v == step(hi)) || !(piece(lo) == piece(hi))) continue;
        if (!(v >= 1 && v <= static_cast<double>(count))) continue;
        out.push_back({lo, hi, static_cast<std::uint32_t>(v - 1)});
    }
    return out;
}

}  // namespace

DirectionCells::DirectionCells(std::size_t rows, std::size_t cols, double ap_azimuth_rad, double down)
    : rows_(rows), cols_(cols), ap_az_(ap_azimuth_rad), down_(down) {
    struct Built {
        Sectors* into;
        std::vector<Range> ranges;
        double start, span;
    };
    std::vector<Built> builds;
    if (std::fabs(ap_azimuth_rad) < 1e9) {
        // Column edges: half degrees from the AP's azimuth, and the wrap of
        // the remainder, in each turn that meets [-pi, pi].
        const double ap = ap_azimuth_rad;
        std::vector<double> edges{-kPi, kPi};
        const double q0 = std::floor((-kPi - ap) / kTwoPi) - 1, q1 = std::floor((kPi - ap) / kTwoPi) + 1;
        for (double q = q0; q <= q1; ++q) {
            const double turn = ap + kTwoPi * q;
            auto add = [&](double e) {
                if (e > -kPi && e < kPi) edges.push_back(e);
            };
            add(turn);
            for (int k = 0; k < 360; ++k) add(turn + (k + 0.5) / kDegPerRad);
        }
        auto step = [ap](double a) { return direction_col(a, ap); };
        auto piece = [ap](double a) { return std::floor((a - ap) / kTwoPi); };
        builds.push_back({&az_, certain_ranges(edges, kEdge * (1 + std::fabs(ap)), cols, step, piece), -kPi, kTwoPi});
    }
    if (std::isfinite(down)) {
        std::vector<double> edges{-kHalfPi, kHalfPi};
        for (int k = 0; k < 180; ++k) edges.push_back((k + 0.5) / kDegPerRad - kHalfPi);
        auto step = [](double e) { return direction_row(e); };
        auto piece = [](double) { return 0.0; };
        builds.push_back({&el_, certain_ranges(edges, kEdge, rows, step, piece), -kHalfPi, kPi});
    }
    for (Built& b : builds) {
        Sectors& s = *b.into;
        std::vector<double> his;
        for (const Range& r : b.ranges) {
            const double lo = r.lo + kWedge, hi = r.hi - kWedge;
            if (!(lo < hi)) continue;
            const auto parts = static_cast<std::size_t>(std::ceil((hi - lo) / kWedgeMax));
            for (std::size_t p = 0; p < parts; ++p) {
                const double a = p == 0 ? lo : lo + (hi - lo) * static_cast<double>(p) / static_cast<double>(parts);
                const double c = p + 1 == parts ? hi : lo + (hi - lo) * static_cast<double>(p + 1) / static_cast<double>(parts);
                s.sectors.push_back({std::cos(a), std::sin(a), std::cos(c), std::sin(c), a, c, r.value});
                his.push_back(c);
            }
        }
        if (s.sectors.size() > kSectorsMax) s.sectors.clear();  // never with one-degree steps
        s.start = b.start;
        s.scale = static_cast<double>(kBuckets) / b.span;
        s.bucket.resize(kBuckets);
        std::size_t first = 0;
        const std::size_t n = s.sectors.size();
        for (std::size_t k = 0; k < kBuckets && n > 0; ++k) {
            const double edge = b.start + static_cast<double>(k) / s.scale;
            while (first + 1 < n && s.sectors[first].hi_angle < edge) ++first;
            s.bucket[k] = static_cast<std::uint16_t>(first);
        }
    }
}

std::size_t DirectionCells::Sectors::search(double x, double y, double approx) const noexcept {
    const std::size_t n = sectors.size();
    if (n == 0) return npos;
    double pos = (approx - start) * scale;
    pos = pos < 0 ? 0 : pos;
    const std::size_t k = pos < static_cast<double>(kBuckets - 1) ? static_cast<std::size_t>(pos) : kBuckets - 1;
    // The sector of the approximate angle: the bucket's first, or the next.
    std::size_t s = bucket[k];
    s += (s + 1 < n && approx > sectors[s].hi_angle) ? 1 : 0;
    if (inside(s, x, y)) return s;
    // The approximate angle was near an end: the sectors within its error.
    for (std::size_t t = s > 0 ? s - 1 : 0; t < n && sectors[t].lo_angle <= approx + kSlack; ++t) {
        if (inside(t, x, y)) return t;
    }
    return npos;
}

inline std::size_t DirectionCells::Sectors::find(double x, double y, std::size_t hint) const noexcept {
    if (hint != npos) {
        if (inside(hint, x, y)) return hint;
        if (hint + 1 < sectors.size() && inside(hint + 1, x, y)) return hint + 1;
        if (hint > 0 && inside(hint - 1, x, y)) return hint - 1;
    }
    return search(x, y, approx_atan2(y, x));
}

inline bool DirectionCells::place(double dx, double dy, double h, Hints& hints, std::uint32_t& cell) const noexcept {
    const double up = -down_;
    // Without branches: bins of a row differ in dy and h alone.
    if (!(placeable(dx, dy) & placeable(h, up) & (h >= 0))) return false;
    const std::size_t a = az_.find(dx, dy, hints.az);
    if (a == Sectors::npos) return false;
    hints.az = a;
    const std::size_t e = el_.find(h, up, hints.el);
    if (e == Sectors::npos) return false;
    hints.el = e;
    cell = el_.sectors[e].value + az_.sectors[a].value * static_cast<std::uint32_t>(rows_);
    return true;
}

bool DirectionCells::fast_cell(double dx, double dy, double h, std::uint32_t& cell) const {
    Hints hints;
    return place(dx, dy, h, hints, cell);
}

DirectionCells::Bad DirectionCells::cells(double dx, std::span<const double> dy, std::span<const double> h,
                                          std::span<std::uint32_t> out) const {
    Bad bad;
    const std::size_t n = std::min({dy.size(), h.size(), out.size()});
    const double up = -down_;
    Hints hints;
    for (std::size_t j = 0; j < n; ++j) {
        if (place(dx, dy[j], h[j], hints, out[j])) continue;
        const double az = std::atan2(dy[j], dx);
        const double el = std::atan2(up, h[j]);
        const double col = direction_col(az, ap_az_);
        const double row = direction_row(el);
        const bool col_ok = col >= 1 && col <= static_cast<double>(cols_);
        const bool row_ok = row >= 1 && row <= static_cast<double>(rows_);
        if (!col_ok || !row_ok) {
            bad.index = static_cast<std::ptrdiff_t>(j);
            bad.column = !col_ok;
            bad.azimuth_rad = az;
            bad.elevation_rad = el;
            return bad;
        }
        out[j] = static_cast<std::uint32_t>(static_cast<std::size_t>(row) - 1 + (static_cast<std::size_t>(col) - 1) * rows_);
    }
    return bad;
}

}  // namespace halqon::radio
