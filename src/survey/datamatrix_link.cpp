/*
 * Computes distance, antenna gain and path gain for links between APs and clients, either for a
 * list of dataset records or in place for cells of a data matrix. Both ways turn positions into a
 * direction, pass azimuth and elevation to the antenna service, and combine its gain with client
 * power and RSSI, so the gain has to exist before the path gain. The record version batches
 * antenna calls by pattern and scatters the results back into request order. The matrix version
 * walks the columns through shared views and raw pointers, whose owners have to stay alive for the
 * whole pass.
 */
#include "survey/datamatrix_link.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <string_view>
#include <tuple>

#include "radio/antenna.hpp"
#include "radio/heatmap_grid.hpp"
#include "runtime/error.hpp"
#include "survey/datamatrix_keys.hpp"

namespace halqon::survey {
namespace {

using runtime::Dims;
using runtime::raise;
using runtime::Value;

// Azimuth is the horizontal angle from the positive x axis; elevation is positive when the client
// is higher than the AP.
struct Direction {
    double azimuth_rad, elevation_rad, ten_log10_distance_m;
};

// From the AP at p to the client at c (feet); the floors play no part.
inline Direction link_direction(double cx, double cy, double cz, double px, double py, double pz) {
    const double dx = cx - px, dy = cy - py, dz = cz - pz;
    const double xy_distance2 = dx * dx + dy * dy;
    // Directly above or below the AP there is no horizontal direction. The explicit 0 also keeps
    // signed zeros from turning atan2's answer into pi.
    const double azimuth = dx == 0 && dy == 0 ? 0.0 : std::atan2(dy, dx);
    const double elevation = std::atan2(dz, std::sqrt(xy_distance2));
    const double distance = std::sqrt(xy_distance2 + dz * dz);
    // Equal positions give a distance of 0, whose logarithm is minus infinity.
    return {azimuth, elevation, 10 * std::log10(distance * radio::kMPerFt)};
}

// Client power 15, antenna gain 3 and RSSI -60 give -((15 + 3) + 60) = -78.
inline double pathgain(double client_tx_power_dbm, double antenna_gain_db, double ap_rssi_dbm) {
    return -((client_tx_power_dbm + antenna_gain_db) - ap_rssi_dbm);
}

// Records share a tilted pattern when antenna, band and tilt are exactly
// equal; grouping by the tilt in whole degrees would hand the antenna
// service unequal tilts. Numbers are compared by bits, -0 as 0.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x == 0 ? 0.0 : x); }
using PatternGroup = std::tuple<std::u16string_view, std::uint64_t, std::uint64_t>;

// Gathers the entries at the member positions into an n x 1 column. Members index the request
// list, not the dataset.
Value column_of(const std::vector<double>& all, const std::vector<std::size_t>& members) {
    std::vector<double> v(members.size());
    for (std::size_t j = 0; j < members.size(); ++j) v[j] = all[members[j]];
    // The size is read before the move: the evaluation order of call arguments is unspecified, so
    // Dims could otherwise see an emptied vector.
    const std::size_t n = v.size();
    return Value::from_vector(Dims(n, 1), std::move(v));
}

}  // namespace

RecordLinks dataset_get_distance_antenna_gain(const DatasetColumns& dataset, std::span<const std::size_t> records) {
    runtime::Frame frame("dataset_get_distance_antenna_gain");
    const std::size_t k_num = records.size();
    RecordLinks out;
    out.ten_log10_distance_m.resize(k_num);
    out.antenna_gain_db.resize(k_num);
    out.pathgain_db.resize(k_num);
    // An empty request returns before the column check, so it succeeds even if the link fields
    // were not read.
    if (k_num == 0) return out;
    if (dataset.client_xyz_ft.size() != 3 * dataset.n || dataset.ap_antenna_name.size() != dataset.n ||
        dataset.ap_rssi_dbm.size() != dataset.n) {
        raise(runtime::ids::dims, "Unexpected dataset columns: the link fields were not read");
    }

    std::vector<double> azimuth(k_num), elevation(k_num), ap_az(k_num), ap_el(k_num);
    // Maps a pattern to its index in groups, whose lists hold request positions k rather than
    // record numbers. The key only views the antenna name, so that text has to stay in place while
    // the map is used.
    std::map<PatternGroup, std::size_t> group_of;
    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t k = 0; k < k_num; ++k) {
        const std::size_t r = records[k];
        if (r >= dataset.n) raise(runtime::ids::index, "Unexpected record position beyond the dataset");
        const double* c = &dataset.client_xyz_ft[3 * r];
        const double* p = &dataset.ap_xyz_ft[3 * r];
        const Direction d = link_direction(c[0], c[1], c[2], p[0], p[1], p[2]);
        azimuth[k] = d.azimuth_rad;
        elevation[k] = d.elevation_rad;
        ap_az[k] = dataset.ap_azimuth_rad[r];
        ap_el[k] = dataset.ap_elevation_rad[r];
        out.ten_log10_distance_m[k] = d.ten_log10_distance_m;
        const PatternGroup key{dataset.ap_antenna_name[r], bits(dataset.ap_band[r]), bits(ap_el[k])};
        // try_emplace stores groups.size() only for a new key, and the emplace_back below then
        // creates exactly that index. Records with equal keys share one member list, in request
        // order.
        const auto [it, added] = group_of.try_emplace(key, groups.size());
        if (added) groups.emplace_back();
        groups[it->second].push_back(k);
    }

    const Value zero_power = Value::scalar(0);
    for (const std::vector<std::size_t>& members : groups) {
        // Name and band agree across the group, the sign of a zero band aside, so one member can
        // stand for the rest. The AP azimuth is not part of the key and is therefore passed per
        // record.
        const std::size_t last = records[members.back()];
        // With a transmit power of 0, the radiated power that comes back is the antenna gain
        // itself.
        const Value gains = radio::antenna_call::get_eirp(
            Value::scalar(dataset.ap_band[last]), Value::text16(dataset.ap_antenna_name[last]), zero_power,
            column_of(ap_az, members), column_of(ap_el, members), column_of(azimuth, members),
            column_of(elevation, members));
        const auto gv = gains.view<double>();
        if (gv.size() != members.size()) raise(runtime::ids::dims, "Unexpected gains: one per record expected");
        // Scatters by member position: for members {0, 2}, gv[1] lands in entry 2 of the result.
        for (std::size_t j = 0; j < members.size(); ++j) out.antenna_gain_db[members[j]] = gv[j];
    }
    for (std::size_t k = 0; k < k_num; ++k) {
        const std::size_t r = records[k];
        out.pathgain_db[k] = pathgain(dataset.client_tx_power_dbm[r], out.antenna_gain_db[k], dataset.ap_rssi_dbm[r]);
    }
    return out;
}

namespace {

// What the per-column pass reads and writes, as views of the data matrix's
// parts (matrices Nc x Na, column-major).
struct LinkColumns {
    std::size_t nc, na;
    runtime::View<double> client_xyz, ap_xyz, ap_azimuth, ap_elevation, ap_band, order, rssi;
    const Value* antenna_name;
    // Each points at the first of nc * na doubles in matrices the caller holds, which must be
    // neither moved nor resized during the pass.
    double *distance, *gain, *power, *path;
    std::vector<double> azimuth, elevation;  // scratch, one per row
};

// The link values of column a in rows r0 .. Nc-1: geometry from the rows'
// and the column's positions, one antenna call for all of them, the stored
// client power where a cell holds a sample and the band's assumed power
// elsewhere.
void datamatrix_get_distance_antenna_gain_ap(LinkColumns& c, std::size_t a, std::size_t r0) {
    // Cell (r, a) is element at + r: with nc = 5, column 2 starts at 10 and its row 3 is element
    // 13. The caller ensures r0 < nc.
    const std::size_t nc = c.nc, na = c.na, k_num = nc - r0, at = a * nc;
    const double px = c.ap_xyz[a], py = c.ap_xyz[a + na], pz = c.ap_xyz[a + 2 * na];
    for (std::size_t r = r0; r < nc; ++r) {
        const Direction d =
            link_direction(c.client_xyz[r], c.client_xyz[r + nc], c.client_xyz[r + 2 * nc], px, py, pz);
        c.azimuth[r - r0] = d.azimuth_rad;
        c.elevation[r - r0] = d.elevation_rad;
        c.distance[at + r] = d.ten_log10_distance_m;
    }
    // The scratch vectors start at row r0 but the matrices at row 0, hence the offset on the gain
    // pointer alone.
    radio::antenna_call::get_eirp_row(Value::scalar(c.ap_band[a]), c.antenna_name->cell_at(a), 0, c.ap_azimuth[a],
                                      c.ap_elevation[a], std::span<const double>(c.azimuth.data(), k_num),
                                      std::span<const double>(c.elevation.data(), k_num),
                                      std::span<double>(c.gain + at + r0, k_num));
    const double estimate = client_tx_power_dbm_estimate(c.ap_band[a]);
    for (std::size_t r = r0; r < nc; ++r) {
        // The negated test also treats a NaN order as no sample.
        if (!(c.order[at + r] > 0)) c.power[at + r] = estimate;
        c.path[at + r] = pathgain(c.power[at + r], c.gain[at + r], c.rssi[at + r]);
    }
}

}  // namespace

void datamatrix_get_distance_antenna_gain(Value& datamatrix, std::size_t client_tail_num, std::size_t ap_tail_num) {
    runtime::Frame frame("datamatrix_get_distance_antenna_gain");
    const std::size_t nc = datamatrix.field("client_hash_table").numel();
    const std::size_t na = datamatrix.field("ap_hash_table").numel();
    // Also guards the unsigned subtractions below, which would wrap around for a tail longer than
    // the matrix.
    if (client_tail_num > nc || ap_tail_num > na) {
        raise(runtime::ids::index, "Unexpected tail beyond the data matrix's rows or columns");
    }
    if (client_tail_num == 0 && ap_tail_num == 0) return;

    // Held until the function ends, since c keeps views and a pointer into them.
    const Value client_info = datamatrix.field("client_info");
    const Value ap_info = datamatrix.field("ap_info");
    LinkColumns c;
    c.nc = nc;
    c.na = na;
    c.client_xyz = datamatrix_matrix(client_info, "xyz_ft", nc, 3).view<double>();
    c.ap_xyz = datamatrix_matrix(ap_info, "xyz_ft", na, 3).view<double>();
    c.ap_azimuth = datamatrix_matrix(ap_info, "azimuth_rad", na, 1).view<double>();
    c.ap_elevation = datamatrix_matrix(ap_info, "elevation_rad", na, 1).view<double>();
    c.ap_band = datamatrix_matrix(ap_info, "band", na, 1).view<double>();
    c.antenna_name = &ap_info.field("antenna_name");
    if (c.antenna_name->numel() != na) {
        raise(runtime::ids::dims, "Unexpected antenna_name: expected one per data-matrix column");
    }

    Value link = take_field(datamatrix, "link_info");
    c.order = datamatrix_matrix(link, "order", nc, na).view<double>();
    c.rssi = datamatrix_matrix(link, "ap_rssi_dbm", nc, na).view<double>();
    // Taken out of the record, so that writing them copies nothing.
    const char* const written[] = {"ten_log10_distance_m", "antenna_gain_db", "client_tx_power_dbm", "pathgain_db"};
    Value m[4];
    for (int i = 0; i < 4; ++i) {
        // Called for its size check alone, before the matrix leaves link: the pass writes through
        // raw pointers without bounds checks.
        datamatrix_matrix(link, written[i], nc, na);
        m[i] = take_field(link, written[i]);
    }
    c.distance = m[0].mutable_view<double>().data();
    c.gain = m[1].mutable_view<double>().data();
    c.power = m[2].mutable_view<double>().data();
    c.path = m[3].mutable_view<double>().data();
    // Sized for the longest run, a new column that takes all nc rows.
    c.azimuth.resize(nc);
    c.elevation.resize(nc);

    // Old columns get their new rows, new columns all rows; an old column
    // without new rows keeps its values.
    for (std::size_t a = 0; a < na; ++a) {
        // With nc = 5, na = 3, a client tail of 2 and an AP tail of 1, columns 0 and 1 start at
        // row 3 and column 2 at row 0.
        const std::size_t r0 = a < na - ap_tail_num ? nc - client_tail_num : 0;
        if (r0 < nc) datamatrix_get_distance_antenna_gain_ap(c, a, r0);
    }
    // Puts the matrices back under their names, then the record into the data matrix. The pointers
    // in c must not be used from here on.
    for (int i = 0; i < 4; ++i) link.set_field(written[i], std::move(m[i]));
    datamatrix.set_field("link_info", std::move(link));
}

}  // namespace halqon::survey
