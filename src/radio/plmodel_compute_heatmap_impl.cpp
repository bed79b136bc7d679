/*
 * Predicts the signal of one AP at each bin centre of a floor grid, then applies the site-survey
 * correction, the crop and the location marks, in that order. A bin's value is wall shadow plus
 * EIRP, which RowTerms computes a grid row at a time, plus a path gain from slope and 1 m gain,
 * which bin_rssi adds last. That split lets a caller's HeatmapTerms keep the costly part on a
 * lattice of bins and reuse it when only the path-loss model or the grid changes; grow_terms
 * extends or restarts that lattice. Without usable terms the same row code runs directly on the
 * grid.
 */
#include "radio/plmodel_compute_heatmap_impl.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "bridge/globals.hpp"
#include "geometry/heatmap_apply_rails_and_regions_info.hpp"
#include "radio/antenna.hpp"
#include "radio/floorplan_info_impl.hpp"
#include "radio/heatmap_apply_site_survey.hpp"
#include "radio/heatmap_clamp.hpp"
#include "radio/heatmap_crop.hpp"
#include "radio/heatmap_grid.hpp"
#include "radio/heatmap_terms.hpp"
#include "radio/wall_loss.hpp"
#include "radio/wall_params.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"

namespace halqon::radio {

using runtime::Value;

namespace {

// Subtracted from the AP's z to give the height difference used for distance and elevation.
constexpr double kClientHeightFt = 3;
// Reported in place of the model's own deviation when the antenna is not in the table.
constexpr double kUnknownStddevDb = 7;
// Slopes above this are lowered to it: -0.2 becomes -0.5, while -3 stays. The predicted signal
// therefore always falls with distance.
constexpr double kSlopeMax = -0.5;
// The crop gets a second, lower threshold by this margin: a cutoff of -90 dBm gives -94.
constexpr double kTrimMarginDb = 4;

bool flag_set(const Value& v) { return !v.empty() && v.scalar_value() != 0; }

// The lookup takes a column of names, so the single name is wrapped in a cell; an empty result
// means the pair was not found.
bool antenna_is_known(const Value& band, const Value& antenna_name) {
    return !antenna_call::known_idx(band, Value::cell_col({antenna_name})).empty();
}

// The measurement table of the AP's column of the data matrix: client x, y, z,
// client power, RSSI at the AP, count, proportion 1.
Value measurement_table(const Value& datamatrix_ap, std::size_t nc) {
    const Value xyz = runtime::to_double(datamatrix_ap.field("client_info").field("xyz_ft"));
    const Value& link = datamatrix_ap.field("link_info");
    const Value txp = runtime::to_double(link.field("client_tx_power_dbm"));
    const Value rssi = runtime::to_double(link.field("ap_rssi_dbm"));
    const Value count = runtime::to_double(link.field("count"));
    // Positions are read as rows of three: a column of 3*nc values would put
    // y and z past its end.
    const std::size_t xyz_cols = xyz.rows() ? xyz.numel() / xyz.rows() : 0;
    if (xyz.rows() < nc || xyz_cols < 3 || txp.numel() < nc || rssi.numel() < nc || count.numel() < nc) {
        runtime::raise(runtime::ids::dims, "Unexpected datamatrix_ap: expected one client position, power, RSSI "
                                           "and count per row of client_hash_table");
    }
    const auto x = xyz.view<double>();
    // Columns lie one after another, each nc long: with nc = 2, the y of the second client is at
    // index 1 + 2 = 3.
    std::vector<double> cm(nc * 7);
    for (std::size_t r = 0; r < nc; ++r) {
        cm[r] = x(r, 0);
        cm[r + nc] = x(r, 1);
        cm[r + 2 * nc] = x(r, 2);
        cm[r + 3 * nc] = txp.number_at(r);
        cm[r + 4 * nc] = rssi.number_at(r);
        cm[r + 5 * nc] = count.number_at(r);
        cm[r + 6 * nc] = 1;
    }
    return Value::matrix(nc, 7, cm);
}

// Shadow + EIRP and the log distance of the points (X, Y[j]) of one grid row:
// everything of a bin's value that the path-loss model does not change.
class RowTerms {
public:
    // The band, the name and the wall preparation are held by reference or pointer, not copied, so
    // they must outlive this object. A null walls means no shadow at all.
    RowTerms(const Value& band, const Value& antenna_name, double x, double y, double vantage, double tx_dbm,
             double ap_az, double ap_el, const WallPrep* walls)
        : band_(band), antenna_name_(antenna_name), x_(x), y_(y), vantage_(vantage), tx_dbm_(tx_dbm),
          ap_az_(ap_az), ap_el_(ap_el), walls_(walls), dirs_(antenna_call::direction_cells(ap_az, vantage)) {
        if (walls_) row_loss_.emplace(*walls_);
    }

    // Fills shadow_tx() and log_distance() for the row, one value per Y.
    void operator()(double X, std::span<const double> Y) {
        const std::size_t n = Y.size();
        // Zeroed rather than just resized, because without walls nothing else writes it before it
        // is added to the EIRP.
        shadow_.assign(n, 0.0);
        h2_.resize(n);
        dy_.resize(n);
        h_.resize(n);
        tx_.resize(n);
        st_.resize(n);
        L_.resize(n);
        // Y should be finite and non-decreasing: the wall code then searches for the shadowed
        // stretch of the row, and otherwise falls back to testing each point.
        if (row_loss_) (*row_loss_)(X, Y, shadow_);
        // The antenna sees each bin at azimuth atan2(dy, dx) and elevation
        // atan2(-vantage, h); its cells are placed from dx, dy and h directly.
        const double dx = X - x_;
        for (std::size_t j = 0; j < n; ++j) {
            const double dy = Y[j] - y_;
            dy_[j] = dy;
            // The square is kept so that the slant distance below starts from it and not from a
            // rounded root. An AP at (10, 20) and a bin at (13, 24) give 9 + 16 = 25, so h is 5;
            // with a vantage of 12 the slant distance is sqrt(25 + 144) = 13.
            h2_[j] = dx * dx + dy * dy;
            h_[j] = std::sqrt(h2_[j]);
        }
        antenna_call::get_eirp_row_toward(band_, antenna_name_, tx_dbm_, ap_az_, ap_el_, dirs_, dx, dy_, h_, tx_);
        const double vantage2 = vantage_ * vantage_;
        for (std::size_t j = 0; j < n; ++j) {
            st_[j] = shadow_[j] + tx_[j];
            L_[j] = std::sqrt(h2_[j] + vantage2);
        }
        // Converts in place: from here on L_ holds log distances, no longer feet.
        log_distance_db(L_);
    }

    // Both results refer to buffers that the next row overwrites, so they must be read or copied
    // before the next call.
    const std::vector<double>& shadow_tx() const noexcept { return st_; }
    const std::vector<double>& log_distance() const noexcept { return L_; }

private:
    const Value& band_;
    const Value& antenna_name_;
    double x_, y_, vantage_, tx_dbm_, ap_az_, ap_el_;
    const WallPrep* walls_;
    DirectionCells dirs_;
    std::optional<WallRowLoss> row_loss_;
    std::vector<double> shadow_, h2_, dy_, h_, tx_, st_, L_;
};

// A bin's value from its terms, in the order of the model: (shadow + tx) + path gain.
inline double bin_rssi(double shadow_tx, double log_distance, double slope, double gain_1m) {
    // Both the stored-terms path and the direct path go through this one expression, which keeps
    // their rounding identical. For example, terms of 12, slope -2, log distance 20 and gain -40
    // give 12 + (-40 - 40) = -68 before the clamp.
    return clamp_rssi_dbm(shadow_tx + (slope * log_distance + gain_1m));
}

// Bin centres (s - b/2) + k*b are exact, and so equal on every grid that holds
// the bin, when b is a whole number and the lattice stays well inside 2^53.
constexpr double kExactFt = 1125899906842624.0;  // 2^50
// Testing the two ends covers every bin between them. The extra 1 leaves room for the (k + 1) * b
// formed when a centre is computed, and stopping at 2^50 leaves the fraction bits that b/2 needs
// when b is odd.
bool centres_exact(double first_bin, std::size_t n, double b) {
    return std::fabs(first_bin) * b <= kExactFt && std::fabs(first_bin + static_cast<double>(n) + 1) * b <= kExactFt;
}

// Comparing bits tells 0 from -0, and lets a NaN match a NaN with the same bits, neither of which
// == does.
std::uint64_t bits_of(double v) { return std::bit_cast<std::uint64_t>(v); }

// Slope, gain and cutoff are left out on purpose, since the stored terms do not depend on them.
// Walls are not in the key either; they are compared separately through matches_walls.
HeatmapTerms::Key terms_key(const Value& ap_info, double b) {
    HeatmapTerms::Key k;
    k.band = ap_info.field("band");
    k.antenna_name = ap_info.field("antenna_name");
    k.xyz = ap_info.field("xyz_ft");
    k.azimuth = ap_info.field("azimuth_rad");
    k.elevation = ap_info.field("elevation_rad");
    k.tx_power = ap_info.field("tx_power_dbm");
    // Read without raising: a bad field fails later, where the map reads it.
    auto nth = [](const Value& v, std::size_t i) {
        return i < v.numel() && !v.is_struct() && !v.is_cell() ? v.number_at(i)
                                                               : std::numeric_limits<double>::quiet_NaN();
    };
    const double nums[7] = {nth(k.xyz, 0), nth(k.xyz, 1),       nth(k.xyz, 2), nth(k.azimuth, 0),
                            nth(k.elevation, 0), nth(k.tx_power, 0), b};
    for (std::size_t i = 0; i < 7; ++i) k.bits[i] = bits_of(nums[i]);
    return k;
}

// Largest lattice kept: a few maps' worth. Beyond it the lattice starts again
// from the grid asked for.
std::size_t lattice_bins_max(std::size_t grid_bins) {
    // A 100 x 100 grid may keep up to 2^20 = 1048576 bins, as 4 * 10000 is less; a 600 x 600 grid
    // may keep 1440000.
    return std::max<std::size_t>(4 * grid_bins, std::size_t{1} << 20);
}

// Makes the terms cover the grid [gi0, gi0 + nx) x [gj0, gj0 + ny) (bin
// indices): the union with what they hold when keep is set and the union stays
// small and exact, otherwise the grid alone. Known bins are copied, new ones
// computed row by row; the terms change only once every row has succeeded.
void grow_terms(HeatmapTerms& terms, bool keep, HeatmapTerms::Key key, const Value& azimuth_pattern,
                const Value& wall, double gi0, double gj0, std::size_t nx, std::size_t ny, double b, RowTerms& row) {
    double i0 = gi0, j0 = gj0, i1 = gi0 + static_cast<double>(nx), j1 = gj0 + static_cast<double>(ny);
    if (keep) {
        // The union is the rectangle around both, so it can include bins that neither one holds.
        // Held columns [0, 10) and requested columns [8, 20) give [0, 20).
        const double ui0 = std::min(i0, terms.i0()), uj0 = std::min(j0, terms.j0());
        const double ui1 = std::max(i1, terms.i0() + static_cast<double>(terms.nx()));
        const double uj1 = std::max(j1, terms.j0() + static_cast<double>(terms.ny()));
        // Multiplied as doubles, so that a union of two distant grids cannot wrap round and slip
        // under the limit.
        const double bins = (ui1 - ui0) * (uj1 - uj0);
        const auto unx = static_cast<std::size_t>(ui1 - ui0), uny = static_cast<std::size_t>(uj1 - uj0);
        keep = bins <= static_cast<double>(lattice_bins_max(nx * ny)) && centres_exact(ui0, unx, b) &&
               centres_exact(uj0, uny, b);
        if (keep) {
            i0 = ui0;
            j0 = uj0;
            i1 = ui1;
            j1 = uj1;
        }
    }
    const auto NX = static_cast<std::size_t>(i1 - i0), NY = static_cast<std::size_t>(j1 - j0);
    std::vector<double> st(NX * NY), L(NX * NY);

    // The old lattice's rows and columns within the new one.
    std::size_t oi0 = 0, oi1 = 0, oj0 = 0, oj1 = 0;
    if (keep) {
        // Never negative, because i0 is the smaller of the two starts: an old start of 5 in a
        // lattice starting at 3 gives offset 2.
        oi0 = static_cast<std::size_t>(terms.i0() - i0);
        oi1 = oi0 + terms.nx();
        oj0 = static_cast<std::size_t>(terms.j0() - j0);
        oj1 = oj0 + terms.ny();
    }
    const double sx = i0 * b, sy = j0 * b;
    std::vector<double> Y(NY);
    // Equals sy + b/2 + j*b. With j0 = 4 and b = 2, sy is 8 and the first centre is (8 - 1) + 2 =
    // 9, the middle of the bin from 8 to 10.
    for (std::size_t j = 0; j < NY; ++j) Y[j] = (sy - b / 2) + static_cast<double>(j + 1) * b;
    // Computes bins [ja, jb) of row i; an empty range costs nothing. Values of one row are NX
    // apart in storage, since i is the index that runs fastest.
    auto compute = [&](std::size_t i, std::size_t ja, std::size_t jb) {
        if (ja >= jb) return;
        row((sx - b / 2) + static_cast<double>(i + 1) * b, std::span<const double>(Y).subspan(ja, jb - ja));
        const double* rs = row.shadow_tx().data();
        const double* rl = row.log_distance().data();
        for (std::size_t j = ja; j < jb; ++j) {
            st[i + j * NX] = rs[j - ja];
            L[i + j * NX] = rl[j - ja];
        }
    };
    for (std::size_t i = 0; i < NX; ++i) {
        // A row that crosses the old lattice needs only the parts on either side: with old columns
        // [2, 5) of 8, just [0, 2) and [5, 8) are computed.
        if (keep && i >= oi0 && i < oi1) {
            compute(i, 0, oj0);
            compute(i, oj1, NY);
        } else {
            compute(i, 0, NY);
        }
    }
    if (keep) {
        const std::size_t onx = terms.nx();
        const double* ost = terms.shadow_tx().data();
        const double* oL = terms.log_distance().data();
        // For a fixed j the old values are contiguous in i, so each column moves as one block, onx
        // long.
        for (std::size_t j = oj0; j < oj1; ++j) {
            std::copy_n(ost + (j - oj0) * onx, onx, st.data() + oi0 + j * NX);
            std::copy_n(oL + (j - oj0) * onx, onx, L.data() + oi0 + j * NX);
        }
    }
    terms.assign(std::move(key), azimuth_pattern, wall, i0, j0, NX, NY, b, std::move(st), std::move(L));
}

}  // namespace

PlmodelComputeHeatmapResult plmodel_compute_heatmap_impl(const Value& plmodel_in, const Value& ap_info,
                                                         const Value& bin_ft_in, const Value& rssi_heatmap_cutoff_dbm,
                                                         const Value& heatmap_bin_num_max,
                                                         const Value& floorplan_info,
                                                         const Value& is_heatmap_location,
                                                         const Value& is_heatmap_site_survey,
                                                         const Value& datamatrix_ap, HeatmapTerms* terms) {
    runtime::Frame frame("plmodel_compute_heatmap_impl");
    PlmodelComputeHeatmapResult out;

    // Preparation.
    const Value plm = runtime::to_double(plmodel_in);
    // fmin and fmax return the other argument when one is NaN, so a NaN slope becomes -0.5 and a
    // NaN bin size becomes 1 below.
    const double slope = std::fmin(plm.number_at(0), kSlopeMax);
    const double gain_1m = plm.number_at(1);
    const double b = std::fmax(bin_ft_in.scalar_value(), 1.0);
    out.bin_ft = Value::scalar(b);
    Value params = Value::zeros(10, 1);
    // p writes straight into params, so every entry set through it must be written before the
    // survey step replaces params with its own result.
    auto p = params.mutable_view<double>();

    const Value& xyz_v = ap_info.field("xyz_ft");
    const double x = xyz_v.number_at(0), y = xyz_v.number_at(1), z = xyz_v.number_at(2);
    const Value& band = ap_info.field("band");
    const Value& antenna_name = ap_info.field("antenna_name");
    const Value& azimuth = ap_info.field("azimuth_rad");
    const Value& elevation = ap_info.field("elevation_rad");
    const Value& tx_power = ap_info.field("tx_power_dbm");

    // Leaves before any pattern, wall or grid work, with an empty map and the AP's position
    // rounded to a multiple of the bin: x = 7 with b = 2 gives 2 * round(3.5) = 8.
    if (!antenna_is_known(band, antenna_name)) {
        p[0] = 1;
        out.start_ft = Value::row({b * std::round(x / b), b * std::round(y / b)});
        out.heatmap = Value();
        out.plmodel_stddev_db = Value::scalar(kUnknownStddevDb);
        out.heatmap_params = params;
        return out;
    }
    // The frequency is used only for the transmission loss of the walls.
    double freq = 5.1;
    if (band.scalar_value() != 0) {
        freq = 2.4;
        p[1] = 1;
    }
    out.plmodel_stddev_db = Value::scalar(plm.number_at(2));
    const double cutoff = rssi_heatmap_cutoff_dbm.scalar_value();
    const double trim_cutoff = cutoff - kTrimMarginDb;
    // Negative for an AP below client height. The distance uses its square, but the direction
    // toward a bin depends on its sign.
    const double vantage = z - kClientHeightFt;

    // Prepared terms serve only whole-number bins, whose centres agree across grids.
    const bool whole_bins = terms && b == std::floor(b) && b <= kExactFt;
    HeatmapTerms::Key key;
    bool same_ap = false;
    if (whole_bins) {
        key = terms_key(ap_info, b);
        same_ap = terms->matches_ap(key);
    }
    bool materials_set = false;
    // Runs wall_params_store at most once per call, ahead of the first pattern or wall
    // preparation. When the stored terms already fit the AP, walls and grid, it is not run at all.
    auto set_materials = [&] {
        if (!materials_set) wall_params_store();
        materials_set = true;
    };
    Value azimuth_pattern;
    if (same_ap) {
        azimuth_pattern = terms->azimuth_pattern();
    } else {
        set_materials();
        azimuth_pattern = antenna_call::get_pattern(band, antenna_name, elevation).azimuth_pattern;
    }

    // Grid from the free-space extent, clipped for a location map.
    const bool location = flag_set(is_heatmap_location);
    const Value floor_id = ap_info.field("floor_id");
    Value rails_and_regions_info;
    HeatmapExtentInput ext;
    ext.azimuth_pattern = azimuth_pattern.view<double>();
    ext.x = x;
    ext.y = y;
    ext.azimuth_rad = azimuth.scalar_value();
    ext.tx_power_dbm = tx_power.scalar_value();
    ext.slope = slope;
    ext.gain_1m_db = gain_1m;
    ext.cutoff_dbm = cutoff;
    ext.bin_ft = b;
    ext.bin_num_max = heatmap_bin_num_max.scalar_value();
    if (location) {
        p[2] = 1;
        rails_and_regions_info = floorplan_info_get_rails_and_regions_info(floorplan_info, floor_id);
        const Value* allowed = rails_and_regions_info.is_struct()
                                   ? rails_and_regions_info.find_field("region_exclusion_outside_xy_ft")
                                   : nullptr;
        // With no such region the extent input keeps its default, and the grid is not limited by
        // the floor plan here.
        if (allowed) ext.allowed_region = *allowed;
    }
    const HeatmapGrid grid = heatmap_grid_from_extent(ext);
    if (grid.clipped) p[3] = 1;
    const std::size_t nx = grid.nx, ny = grid.ny;
    const double s1 = grid.start_ft[0], s2 = grid.start_ft[1];

    // Walls, prepared once for the AP when values are computed.
    const Value wall = floorplan_info_get_wall(floorplan_info, floor_id, is_heatmap_location);
    const bool with_walls = !wall.empty();
    // Counts elements, not walls: 3 walls of 5 columns give 15.
    if (with_walls) p[4] = static_cast<double>(wall.numel());
    const double tx_dbm = tx_power.scalar_value(), ap_az = azimuth.scalar_value(), ap_el = elevation.scalar_value();
    // Declared outside the lambda because the RowTerms it returns keeps a pointer to prep.
    WallPrep prep;
    auto row_terms = [&] {
        if (with_walls) {
            set_materials();
            prep = wall_init(wall, x, y, freq);
        }
        return RowTerms(band, antenna_name, x, y, vantage, tx_dbm, ap_az, ap_el, with_walls ? &prep : nullptr);
    };

    // Values: wall shadow plus EIRP toward each bin centre, plus path gain.
    Value heatmap = Value::zeros(nx, ny);
    auto hm = heatmap.mutable_view<double>();
    // Grid starts become bin indices: a start of 8 ft with 2 ft bins is index 4. The terms address
    // their lattice in these units.
    const double gi0 = s1 / b, gj0 = s2 / b;
    const bool from_terms = whole_bins && centres_exact(gi0, nx, b) && centres_exact(gj0, ny, b);
    if (from_terms) {
        // If the AP or the walls differ, the old lattice is useless and is replaced; if only
        // coverage is lacking, it is kept and grown. The key is moved away here and must not be
        // read afterwards.
        if (!same_ap || !terms->matches_walls(wall) || !terms->covers(gi0, gj0, nx, ny)) {
            RowTerms row = row_terms();
            grow_terms(*terms, same_ap && terms->matches_walls(wall), std::move(key), azimuth_pattern, wall, gi0,
                       gj0, nx, ny, b, row);
        }
        const std::size_t NX = terms->nx();
        // Where the grid begins inside the lattice: a lattice from -10 and a grid from -4 give 6.
        // Reads below step by NX per column, writes by nx.
        const std::size_t di = static_cast<std::size_t>(gi0 - terms->i0());
        const std::size_t dj = static_cast<std::size_t>(gj0 - terms->j0());
        const double* st = terms->shadow_tx().data();
        const double* L = terms->log_distance().data();
        double* o = hm.begin();
        for (std::size_t j = 0; j < ny; ++j) {
            const std::size_t base = di + (dj + j) * NX;
            for (std::size_t i = 0; i < nx; ++i) o[i + j * nx] = bin_rssi(st[base + i], L[base + i], slope, gain_1m);
        }
    } else {
        RowTerms row = row_terms();
        std::vector<double> Y(ny);
        // The same centre formula as in grow_terms, which the promise of identical results with
        // and without terms relies on.
        for (std::size_t j = 0; j < ny; ++j) Y[j] = (s2 - b / 2) + static_cast<double>(j + 1) * b;
        for (std::size_t i = 0; i < nx; ++i) {
            row((s1 - b / 2) + static_cast<double>(i + 1) * b, Y);
            const double* st = row.shadow_tx().data();
            const double* L = row.log_distance().data();
            for (std::size_t j = 0; j < ny; ++j) hm(i, j) = bin_rssi(st[j], L[j], slope, gain_1m);
        }
    }

    // Site-survey correction.
    Value start_ft = Value::row({s1, s2});
    if (flag_set(is_heatmap_site_survey)) {
        // Keeps the flag's own value, which need not be 1.
        p[5] = is_heatmap_site_survey.scalar_value();
        // An AP without a column in the data matrix has no measurements.
        const std::size_t nc = datamatrix_ap.empty() ? 0 : datamatrix_ap.field("client_hash_table").rows();
        if (nc > 0) {
            const Value table = measurement_table(datamatrix_ap, nc);
            p[6] = static_cast<double>(nc);
            const Value& dm_ap = datamatrix_ap.field("ap_info");
            // The power and position come from the survey's own AP record, not from ap_info. The
            // parameters go in with the entries set so far and come back in the result.
            auto r = heatmap_apply_site_survey(heatmap, start_ft, out.bin_ft, dm_ap.field("tx_power_dbm"),
                                               dm_ap.field("xyz_ft"), table, Value(), params);
            heatmap = std::move(r.heatmap);
            params = std::move(r.heatmap_params);
        }
    }

    // Crop, then a location map's marks.
    auto cropped = heatmap_crop(start_ft, out.bin_ft, heatmap, heatmap_bin_num_max, Value::scalar(trim_cutoff),
                                Value::scalar(cutoff));
    out.start_ft = std::move(cropped.startbin);
    out.heatmap = std::move(cropped.MAP);
    if (location && from_terms) {
        out.heatmap = geometry::heatmap_apply_rails_and_regions_info(out.heatmap, out.start_ft, out.bin_ft,
                                                                     rails_and_regions_info, terms->centre_marks());
    } else if (location) {
        out.heatmap = geometry::heatmap_apply_rails_and_regions_info(out.heatmap, out.start_ft, out.bin_ft,
                                                                     rails_and_regions_info);
    }
    out.heatmap_params = params;
    return out;
}

}  // namespace halqon::radio
