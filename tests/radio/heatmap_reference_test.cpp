// Whole heat maps against a plain per-bin evaluation of their formula: two
// std::atan2 for the antenna's cell, every wall tested against every bin,
// glibc's log10. Random APs, antennas, tilts, bin sizes and wall sets, with the
// walls that make the crossing test's rounding matter: through the AP, through
// bin centres, of zero length, parallel and collinear.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "radio/antenna.hpp"
#include "radio/heatmap_clamp.hpp"
#include "radio/heatmap_grid.hpp"
#include "radio/heatmap_terms.hpp"
#include "radio/plmodel_compute_heatmap_impl.hpp"
#include "radio/wall_loss.hpp"
#include "radio/wall_params.hpp"
#include "radio_test_support.hpp"
#include "runtime/ops.hpp"

namespace halqon::radio {
namespace {

using runtime::Value;

// Degrees per radian (180 / pi), written out because the reference must land on the same doubles
// as the engine.
constexpr double kDeg = 57.29577951308232;

// Inputs of one map. The member order matters, since the NaN test below fills a Case by position.
// Angles are in radians and lengths in feet; band is 0 or 1 and also picks the frequency given to
// wall_init.
struct Case {
    double x, y, z, azimuth, tilt, tx, band;
    const char* antenna;
    double bin, slope, gain;
    Value walls;  // N x 5, or 0 x 5
};

// The floor_id here has to equal the one in floors_of, as both describe the single floor "f1" of a
// case.
Value ap_record(const Case& c) {
    return Value::make_struct({{"mac_address", Value::text("00:00:00:00:00:01")},
                               {"floor_id", Value::text("f1")},
                               {"xyz_ft", Value::row({c.x, c.y, c.z})},
                               {"azimuth_rad", Value::scalar(c.azimuth)},
                               {"elevation_rad", Value::scalar(c.tilt)},
                               {"tx_power_dbm", Value::scalar(c.tx)},
                               {"band", Value::scalar(c.band)},
                               {"antenna_name", Value::text(c.antenna)}});
}

// Wraps the walls as the only floor, with an empty Value for the rails and regions so that walls
// alone shape the map.
Value floors_of(const Value& walls) {
    return Value::make_struct({{"floor_id", Value::text("f1")}, {"wall", walls}, {"rails_and_regions_info", Value()}});
}

// Rounds halves away from zero: 2.5 gives t = 2, f = 0.5 and so 3, while -2.5 gives -3. From 2^52
// upwards a double has no fraction, so it is returned as it is. The negated comparison sends NaN
// the same way, which keeps it out of the integer cast, where it would be undefined.
double old_round(double v) {
    if (!(std::fabs(v) < 4503599627370496.0)) return v;
    const double t = static_cast<double>(static_cast<long long>(v));
    const double f = v - t;
    return f >= 0.5 ? t + 1 : f <= -0.5 ? t - 1 : t;
}

// True when the AP-to-bin segment properly crosses wall k. First the bin must give a sign opposite
// to tap on the wall's line, then the wall's two ends must lie on opposite sides of the sight
// line. Both comparisons are strict, so a zero product, as from a bin exactly on the wall's line,
// is no crossing.
bool old_crosses(const WallPrep& p, std::size_t k, double sx, double sy) {
    const double pdgs = (p.nx[k] * sx + p.ny[k] * sy) - p.d[k];
    if (!(p.tap[k] * pdgs < 0)) return false;
    // With the AP at (0,0), a bin at (10,0) and a wall from (5,-1) to (5,1), rise is 0 and run 10,
    // so pdg1 is -10 and pdg2 is 10: a crossing. A zero-length wall gives two equal values, whose
    // product can't be negative. Keep the grouping of the terms, because near zero the rounding
    // decides the sign.
    const double rise = sy - p.ay, run = sx - p.ax;
    const double pnd = (-rise) * p.ax + run * p.ay;
    const double pdg1 = ((-rise) * p.x1[k] + run * p.y1[k]) - pnd;
    const double pdg2 = ((-rise) * p.x2[k] + run * p.y2[k]) - pnd;
    return pdg1 * pdg2 < 0;
}

// Bin budget and cutoff in dBm. The reference grid and the engine call both take these, and the
// two grids only line up if the values agree.
constexpr double kBudget = 6000, kCutoff = -100;

// The uncropped map of the grid the engine sizes, bin by bin.
struct Reference {
    // Start corner in feet and bin size. The map is stored with the first index running fastest,
    // so bin (i, j) sits at i + j * nx.
    double s1 = 0, s2 = 0, b = 1;
    std::size_t nx = 0, ny = 0;
    std::vector<double> map;
};

// Takes the antenna pattern and the grid from the library, then evaluates each bin on its own with
// no shortcuts. Results are compared for exact equality, so the order and grouping of the
// floating-point operations below are part of what is tested.
Reference reference(const Case& c) {
    const Value band = Value::scalar(c.band), name = Value::text(c.antenna);
    const auto pat = antenna_call::get_pattern(band, name, Value::scalar(c.tilt));
    // Caps the slope at -0.5, so -0.2 would become -0.5. The line for the bin size likewise raises
    // anything under 1 ft to 1.
    const double slope = std::fmin(c.slope, -0.5);
    Reference r;
    r.b = std::fmax(c.bin, 1.0);
    HeatmapExtentInput ext;
    ext.azimuth_pattern = pat.azimuth_pattern.view<double>();
    ext.x = c.x;
    ext.y = c.y;
    ext.azimuth_rad = c.azimuth;
    ext.tx_power_dbm = c.tx;
    ext.slope = slope;
    ext.gain_1m_db = c.gain;
    ext.cutoff_dbm = kCutoff;
    ext.bin_ft = r.b;
    ext.bin_num_max = kBudget;
    const HeatmapGrid g = heatmap_grid_from_extent(ext);
    r.s1 = g.start_ft[0];
    r.s2 = g.start_ft[1];
    r.nx = g.nx;
    r.ny = g.ny;
    WallPrep walls;
    // wall_init gets the AP position and 2.4 for a nonzero band or 5.1 for band 0. Without walls
    // it is skipped, and the wall loop then relies on the WallCnt of a default WallPrep.
    if (!c.walls.empty()) walls = wall_init(c.walls, c.x, c.y, c.band != 0 ? 2.4 : 5.1);
    const auto P = pat.elevation_azimuth_gain_db.view<double>();
    // Height of the AP above a client at 3 ft. With z = 13 the vantage is 10, and a bin 10 ft away
    // is seen at -45 degrees, which becomes row 45 of the gain table.
    const double vantage = c.z - 3, v2 = vantage * vantage, b = r.b;
    r.map.resize(r.nx * r.ny);
    for (std::size_t i = 0; i < r.nx; ++i) {
        // Centre of bin i: with s1 = 0 and b = 4, bin 0 gives -2 + 4 = 2.
        const double X = (r.s1 - b / 2) + static_cast<double>(i + 1) * b;
        for (std::size_t j = 0; j < r.ny; ++j) {
            const double Y = (r.s2 - b / 2) + static_cast<double>(j + 1) * b;
            double shadow = 0;
            // Losses are subtracted in wall order; floating-point sums depend on the order, so
            // another one could change the last bits.
            for (std::size_t k = 0; k < walls.WallCnt; ++k)
                if (old_crosses(walls, k, X, Y)) shadow += -walls.WallLoss[k];
            const double dx = X - c.x, dy = Y - c.y;
            const double h2 = dx * dx + dy * dy;
            const double az = std::atan2(dy, dx), el = std::atan2(-vantage, std::sqrt(h2));
            const double xa = az - c.azimuth;
            // Wraps the angle relative to the antenna into one turn before rounding: -90 degrees
            // has a floor of -1 and becomes 270. An angle of 359.7 rounds up to 360, so the table
            // needs a column 360 besides column 0.
            const double col = old_round(kDeg * (xa - std::floor(xa / 6.283185307179586) * 6.283185307179586));
            const double row = old_round(kDeg * (el + 1.5707963267948966));
            const double tx = c.tx + P(static_cast<std::size_t>(row), static_cast<std::size_t>(col));
            const double st = shadow + tx;
            // Slant distance in metres, held at 1 or more so that the logarithm is not negative
            // next to the AP. At 10 m L is 10, and a slope of -3 takes off 30 dB.
            const double L = 10 * std::log10(std::fmax(std::sqrt(h2 + v2) / 3.28083989501312, 1.0));
            r.map[i + j * r.nx] = clamp_rssi_dbm(st + (slope * L + c.gain));
        }
    }
    return r;
}

// Walls of every kind around the AP, on the grid of bin b.
Value wall_set(std::mt19937_64& rng, double ax, double ay, double b, int n) {
    std::uniform_real_distribution<double> pos(-150, 150), len(2, 60), ang(0, 6.283185307179586), t(-30, 30);
    std::uniform_int_distribution<int> kind(0, 7), type(1, 7), cell(-30, 30);
    std::vector<std::array<double, 5>> w;
    auto add = [&](double x1, double y1, double x2, double y2) {
        // The arguments come as point pairs, but the matrix columns are x1, x2, y1, y2, type.
        w.push_back({x1, x2, y1, y2, static_cast<double>(type(rng))});
    };
    // Takes bin edges at multiples of b: with b = 4, 7 falls in the bin from 4 to 8 and gives 6.
    auto centre = [&](double a) { return std::floor(a / b) * b + b / 2; };  // a bin centre near a
    // Some kinds add two or three walls at once, so the set can end up to two walls larger than n.
    while (static_cast<int>(w.size()) < n) {
        const double x = ax + pos(rng), y = ay + pos(rng), l = len(rng), a = ang(rng);
        switch (kind(rng)) {
            case 0:  // anywhere
                add(x, y, x + l * std::cos(a), y + l * std::sin(a));
                break;
            case 1: {  // through the AP, or along its line of sight to a bin centre
                // Signed distances from the AP along one direction. Opposite signs put the AP
                // inside the wall; equal signs leave the wall on a ray from it.
                const double s = t(rng), e = t(rng);
                add(ax + s * std::cos(a), ay + s * std::sin(a), ax + e * std::cos(a), ay + e * std::sin(a));
                break;
            }
            case 2: {  // from bin centre to bin centre, axis-aligned or diagonal
                const double cx = centre(x), cy = centre(y);
                // The second draw of kind keeps y in about half the cases, for a horizontal wall.
                // A cell draw of 0 can also shrink the wall to a point.
                const double ex = cx + b * cell(rng), ey = kind(rng) < 4 ? cy : cy + b * cell(rng);
                add(cx, cy, ex, ey);
                break;
            }
            case 3:  // of zero length
                add(x, y, x, y);
                break;
            case 4: {  // parallel pair
                // The second wall is shifted by one bin size at right angles to the first.
                const double ox = -std::sin(a) * b, oy = std::cos(a) * b;
                add(x, y, x + l * std::cos(a), y + l * std::sin(a));
                add(x + ox, y + oy, x + ox + l * std::cos(a), y + oy + l * std::sin(a));
                break;
            }
            case 5: {  // collinear: end to end, and overlapping
                const double ux = std::cos(a), uy = std::sin(a);
                add(x, y, x + l * ux, y + l * uy);
                add(x + l * ux, y + l * uy, x + 2 * l * ux, y + 2 * l * uy);
                add(x + 0.5 * l * ux, y + 0.5 * l * uy, x + 1.5 * l * ux, y + 1.5 * l * uy);
                break;
            }
            case 6:  // on the AP's row or column of the grid
                if (kind(rng) < 4) add(ax, y, ax, y + l); else add(x, ay, x + l, ay);
                break;
            default:  // through a bin centre and the AP
                // Starts exactly at the AP, so the AP lies on the wall's own line.
                add(ax, ay, centre(x), centre(y));
                break;
        }
    }
    Value v = Value::zeros(w.size(), 5);
    auto m = v.mutable_view<double>();
    for (std::size_t r = 0; r < w.size(); ++r)
        for (std::size_t c = 0; c < 5; ++c) m(r, c) = w[r][c];
    return v;
}

class HeatmapReference : public testing::WithMaterialTable {};

// Each case is computed by the engine twice, without and with a HeatmapTerms, and both maps must
// match the reference to the last bit.
TEST_F(HeatmapReference, MapsAreThePerBinFormulaBitForBit) {
    // One fixed seed feeds all the draws, walls included. An added or dropped draw therefore
    // changes every later case.
    std::mt19937_64 rng(31337);
    std::uniform_real_distribution<double> coord(-40, 40), zz(-2, 16), az(-7, 7), u(0, 1);
    const char* antennas[][2] = {{"INTERNAL-OMNI-3", "INTERNAL-OMNI-3"}, {"PANEL-OUT-16-5G", "CEILING-MOUNT-2G4"}};
    const double tilts[] = {0, 0.1, -0.35, 0.5};
    const double bins[] = {1, 2, 4, 2.5, 3};
    const int wall_counts[] = {0, 1, 7, 40, 150};
    std::size_t compared = 0;
    for (int n = 0; n < 60; ++n) {
        Case c;
        const double b = bins[n % 5];
        // Some APs at a bin centre or on a bin edge, some at the client height.
        c.x = n % 7 == 0 ? b / 2 : n % 7 == 1 ? b : coord(rng);
        c.y = n % 7 == 0 ? -b / 2 : n % 7 == 2 ? 0 : coord(rng);
        c.z = n % 6 == 0 ? 3 : zz(rng);
        // Azimuths reach beyond a full turn in both directions, which exercises the wrap in the
        // column lookup.
        c.azimuth = n % 9 == 0 ? 0 : n % 9 == 1 ? 3.141592653589793 : az(rng);
        c.tilt = tilts[n % 4];
        c.tx = 10 + 10 * u(rng);
        c.band = (n / 2) % 2;
        // The band, 0 or 1, picks the column, so the second row pairs each antenna with its own
        // band.
        c.antenna = antennas[(n / 4) % 2][static_cast<int>(c.band)];
        c.bin = b;
        c.slope = -2 - 2 * u(rng);
        c.gain = -50 + 10 * u(rng);
        // Indexed by the same n % 5 as the bins: bin 1 goes with no walls, 2.5 with at least 40
        // and 3 with at least 150.
        const int nw = wall_counts[n % 5];
        c.walls = nw ? wall_set(rng, c.x, c.y, b, nw) : Value::zeros(0, 5);
        SCOPED_TRACE(::testing::Message() << "case " << n);

        const Reference ref = reference(c);
        const Value plm = Value::row({c.slope, c.gain, 7});
        HeatmapTerms terms;
        for (HeatmapTerms* t : {static_cast<HeatmapTerms*>(nullptr), &terms}) {
            const auto r = plmodel_compute_heatmap_impl(plm, ap_record(c), Value::scalar(c.bin), Value::scalar(kCutoff),
                                                        Value::scalar(kBudget), floors_of(c.walls), Value::scalar(0),
                                                        Value::scalar(0), Value(), t);
            // An empty map has nothing to compare. The count at the end keeps the test from
            // passing when too many maps are skipped.
            if (r.heatmap.empty()) continue;
            const auto m = r.heatmap.view<double>();
            // The engine may return a window of the full grid, so its start is turned into an
            // offset in bins. With a reference start of -40, a start of -32 and 4 ft bins, the
            // offset is 2. It must be whole, or the two grids would not share bin centres.
            const double fi = (r.start_ft.number_at(0) - ref.s1) / ref.b, fj = (r.start_ft.number_at(1) - ref.s2) / ref.b;
            ASSERT_EQ(fi, std::round(fi));
            ASSERT_EQ(fj, std::round(fj));
            const auto di = static_cast<std::size_t>(std::llround(fi)), dj = static_cast<std::size_t>(std::llround(fj));
            ASSERT_LE(di + m.rows(), ref.nx);
            ASSERT_LE(dj + m.cols(), ref.ny);
            for (std::size_t j = 0; j < m.cols(); ++j)
                for (std::size_t i = 0; i < m.rows(); ++i)
                    ASSERT_EQ(m(i, j), ref.map[(di + i) + (dj + j) * ref.nx]) << "bin " << i << "," << j;
            // The 8-bit map follows the doubles.
            const Value q = runtime::to_int8(r.heatmap);
            const auto qv = q.view<std::int8_t>();
            // k runs down the columns: with 10 rows, k = 23 is row 3 of column 2.
            for (std::size_t k = 0; k < qv.size(); ++k)
                ASSERT_EQ(qv[k], runtime::to_int8(Value::scalar(ref.map[(di + k % m.rows()) + (dj + k / m.rows()) * ref.nx]))
                                     .view<std::int8_t>()[0]);
            compared += m.size();
        }
    }
    EXPECT_GT(compared, 100000u);
}

// A height that is not a number fails at the first bin's elevation, with the
// error the antenna service gives for that direction.
TEST_F(HeatmapReference, NanHeightFailsAsTheAntennaLookupDoes) {
    Case c{3.5, -7.25, std::numeric_limits<double>::quiet_NaN(), 0.3, 0, 20, 0, "INTERNAL-OMNI-3", 4, -3.3, -40,
           Value::zeros(0, 5)};
    const auto got = testing::error_of([&] {
        plmodel_compute_heatmap_impl(Value::row({c.slope, c.gain, 7}), ap_record(c), Value::scalar(c.bin),
                                     Value::scalar(kCutoff), Value::scalar(kBudget), floors_of(c.walls),
                                     Value::scalar(0), Value::scalar(0), Value());
    });
    // The azimuth just has to be finite. The power, antenna azimuth and tilt below repeat those of
    // the case, and the NaN elevation is what a NaN height yields.
    const double az = 1.0, el = std::numeric_limits<double>::quiet_NaN();
    double out = 0;
    const auto want = testing::error_of([&] {
        antenna_call::get_eirp_row(Value::scalar(0), Value::text(c.antenna), 20, 0.3, 0, std::span<const double>(&az, 1),
                                   std::span<const double>(&el, 1), std::span<double>(&out, 1));
    });
    // Pins the identifier, so two calls that both succeed could not pass as equal.
    EXPECT_EQ(got.first, "antenna06:system");
    EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace halqon::radio
