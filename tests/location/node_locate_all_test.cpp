/*
 * Tests the batch that picks a floor and a position for the clients of a data matrix, on a made-up
 * two-floor building without noise. The AP and client tables become survey samples, then a data
 * matrix, and the heatmaps come from the same level formula, so estimates can be held against
 * known positions. The data matrix has its own order of rows and columns, which ap_of_column and
 * row_of_client translate back to the tables. The later tests redo the batch client by client, on
 * other worker counts or set by set, and demand exactly equal results.
 */
#include "location/node_locate_all.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/heatmap_extent_to_rails_and_regions_line.hpp"
#include "location/lcs_node_locate_impl.hpp"
#include "location/rails_and_regions_line_apply.hpp"
#include "location/node_locate_all_records.hpp"
#include "location/node_locate_prepare_impl.hpp"
#include "common/workers.hpp"
#include "location_test_support.hpp"
#include "radio/floorplan_info_impl.hpp"
#include "survey/datamatrix_add.hpp"
#include "survey/datamatrix_keys.hpp"
#include "survey/dataset_impl.hpp"
#include "survey/site_survey_impl.hpp"
#include "survey/survey_test_support.hpp"

namespace halqon::location {
namespace {

using runtime::Dims;
using runtime::Value;
using testing::kInf;
using testing::ParameterOverride;

// Two floors 64 x 64 ft, three APs on each.
struct Ap {
    // Also the key by which ap_of_column finds an AP's table position again, so the entries of
    // kAps must differ in it.
    const char* mac;
    const char* floor;
    double x, y;
};
// Positions matter: heard_by, the pair ids and the checks for ap-1 and ap-2 (positions 0 and 1)
// refer to APs by their index here.
const std::vector<Ap> kAps = {{"ap-1", "F1", 10, 10}, {"ap-2", "F1", 54, 10}, {"ap-3", "F1", 32, 54},
                              {"ap-4", "F2", 10, 54}, {"ap-5", "F2", 54, 54}, {"ap-6", "F2", 32, 10}};

// The position doubles as the client's key: row_of_client finds a client by its exact x and y, so
// no two entries may share both.
struct Client {
    const char* floor;
    double x, y;
    std::vector<std::size_t> heard_by;  // positions in kAps
    // Defaults to the floor member, which therefore has to be declared before it. Only clients 8
    // and 9 set it apart, so that F1's APs reach them without the loss through the floor.
    const char* stands_on = floor;      // the floor it is on, whatever its id says
};
// 0..3 on F1 (3 heard by two APs only), 4..6 on F2, 7 on F2 heard only through
// the floor by F1's APs, 8 and 9 on floors that only look like F1.
const std::vector<Client> kClients = {
    {"F1", 20, 20, {0, 1, 2, 5}}, {"F1", 40, 30, {0, 1, 2}}, {"F1", 30, 44, {0, 1, 2, 3}}, {"F1", 12, 40, {0, 1}},
    {"F2", 20, 44, {3, 4, 5}},    {"F2", 44, 20, {3, 4, 5}}, {"F2", 30, 30, {3, 4, 5, 0}}, {"F2", 50, 50, {0, 1, 2}},
    {"f1", 24, 24, {0, 1, 2}, "F1"}, {"F01", 36, 36, {0, 1, 2}, "F1"}};
// 32 bins of 2 ft cover the 64 ft side of a floor; changing one constant without the other moves
// the map's edge away from the building.
constexpr double kBinFt = 2;
constexpr std::size_t kBins = 32;

// Distances below 1 ft count as 1 ft, which keeps the logarithm finite at the AP itself and caps
// the level at -40 dBm. At 10 ft the result is -60 dBm.
double model_dbm(const Ap& ap, double x, double y) {
    return -40 - 20 * std::log10(std::max(1.0, std::hypot(x - ap.x, y - ap.y)));
}

// Makes one sample for each pair of a client and an AP it hears, then validates the samples and
// adds them to an empty data matrix. Pairs missing from heard_by get no sample, which is what the
// tests of the two AP modes rely on.
Value datamatrix_of_clients() {
    std::vector<survey::testing::Sample> samples;
    for (const Client& c : kClients) {
        for (std::size_t a : c.heard_by) {
            survey::testing::Sample s;
            s.ap_mac_address = kAps[a].mac;
            s.ap_floor_id = kAps[a].floor;
            s.ap_xyz_ft = {kAps[a].x, kAps[a].y, 10};
            s.client_floor_id = c.floor;
            s.client_xyz_ft = {c.x, c.y, 3};
            // An AP on another floor than the one the client stands on arrives 20 dB weaker.
            // Client 0 gets ap-1 from 14.1 ft at about -63.0 dBm, but ap-6 on F2 from 15.6 ft at
            // about -83.9 dBm.
            s.ap_rssi_dbm = model_dbm(kAps[a], c.x, c.y) - (std::string(c.stands_on) == kAps[a].floor ? 0 : 20);
            // Equal to the power the maps of heatmap_info_of are made for, so levels and maps
            // agree without an offset until raise_odd_clients_power changes it.
            s.client_tx_power_dbm = 16;
            // Starts at 1, so that no real pair has the id 0, which the tests expect for an AP
            // without a sample.
            s.pair_id = static_cast<double>(a + 1);
            samples.push_back(s);
        }
    }
    const Value dataset =
        survey::dataset_validate(survey::testing::dataset_of(samples), Value::scalar(1)).dataset_valid;
    return survey::datamatrix_add(Value(), dataset);
}

// Positions in kAps of the data matrix's AP columns, and data-matrix rows of kClients.
std::vector<std::size_t> ap_of_column(const Value& dm) {
    // The outer loop runs over the columns, so out[k] belongs to column k. A MAC address absent
    // from kAps would add nothing and shift the entries after it.
    std::vector<std::size_t> out;
    const Value& macs = dm.field("ap_info").field("mac_address");
    for (std::size_t k = 0; k < macs.numel(); ++k)
        for (std::size_t a = 0; a < kAps.size(); ++a)
            if (macs.cell_at(k).to_string() == kAps[a].mac) out.push_back(a);
    return out;
}
// info with the maps of ap-1 and ap-2 of no area: client 3 keeps no AP.
Value with_maps_of_no_area(Value info, const Value& dm) {
    const std::vector<std::size_t> ap = ap_of_column(dm);
    Value maps = info.field("heatmap");
    // Positions 0 and 1 are ap-1 and ap-2, the two APs client 3 hears. Their maps become 32 x 0,
    // while the other clients on F1 still have ap-3.
    for (std::size_t k = 0; k < ap.size(); ++k)
        if (ap[k] < 2) maps.set_cell(k, Value::zeros(kBins, 0));
    info.set_field("heatmap", maps);
    return info;
}
// Gives, for client c of kClients, its row in the data matrix at out[c]. Coordinates are compared
// exactly, which works because they are whole numbers of feet. A client without a row is left out
// and makes the result shorter.
std::vector<std::size_t> row_of_client(const Value& dm) {
    std::vector<std::size_t> out;
    const auto xyz = dm.field("client_info").field("xyz_ft").view<double>();
    for (const Client& c : kClients)
        for (std::size_t r = 0; r < xyz.rows(); ++r)
            if (xyz(r, 0) == c.x && xyz(r, 1) == c.y) out.push_back(r);
    return out;
}

// heatmap_info in column form: each AP's model map on its floor, at 16 dBm, unswept.
// marked: the F1 maps mark the bins of 16..24 ft x 16..24 ft as excluded.
Value heatmap_info_of(const Value& dm, bool marked = false) {
    const std::vector<std::size_t> ap = ap_of_column(dm);
    const std::size_t na = ap.size();
    Value maps = Value::cell(na, 1);
    // All maps begin at 0, 0, the corner from which the positions in the tables are measured.
    std::vector<double> start(na * 2, 0.0);
    for (std::size_t k = 0; k < na; ++k) {
        const Ap& a = kAps[ap[k]];
        std::vector<double> v(kBins * kBins);
        for (std::size_t j = 0; j < kBins; ++j)
            for (std::size_t i = 0; i < kBins; ++i) {
                // The first index runs along x and varies fastest, and the level is taken at the
                // bin's centre: i = 8 stands for 16..18 ft and is evaluated at 17 ft.
                v[i + j * kBins] = model_dbm(a, kBinFt * (i + 0.5), kBinFt * (j + 0.5));
                // Bins 8..11 in both directions are the 16..24 ft block. Adding 128 turns a level
                // such as -60 into 68, so marked bins are positive, whereas unmarked ones are -40
                // or lower.
                if (marked && std::string(a.floor) == "F1" && i >= 8 && i < 12 && j >= 8 && j < 12)
                    v[i + j * kBins] += 128;
            }
        maps.set_cell(k, Value::matrix(kBins, kBins, v));
    }
    // Column form: row k of each field belongs to AP column k of the data matrix, so the order
    // from ap_of_column has to be kept throughout.
    return Value::make_struct({{"heatmap", maps},
                               {"start_ft", Value::matrix(na, 2, start)},
                               {"bin_ft", Value::filled(Dims(na, 1), kBinFt)},
                               {"plmodel_stddev_db", Value::filled(Dims(na, 1), 3)},
                               {"heatmap_tx_power_dbm", Value::filled(Dims(na, 1), 16)},
                               {"client_tx_power_dbm_is_swept", Value::filled(Dims(na, 1), 0)}});
}

// Multi-floor snap points: one point per floor at the given index.
Value snap_floors(const std::vector<std::pair<const char*, std::array<double, 2>>>& floors) {
    std::vector<Value> v;
    for (const auto& [id, idx] : floors) {
        // The pair is given in bins, not feet: on 2 ft bins the tests expect the point {5, 5} near
        // 10 ft in x and y.
        v.push_back(Value::make_struct({{"floor_id", Value::text(id)},
                                        {"start_idx", Value::row({1.5, 1.5})},
                                        {"bin_ft", Value::scalar(kBinFt)},
                                        {"lineidx_count_xyidx", Value::row({1, 1, idx[0], idx[1]})}}));
    }
    return runtime::vertcat(std::span<const Value>(v));
}

// Converts a cell of texts so that floor ids can be compared as strings, case and leading zeros
// included.
std::vector<std::string> texts(const Value& cell) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < cell.numel(); ++i) out.push_back(cell.cell_at(i).to_string());
    return out;
}

// The survey's own heatmap_info and snap points of the clients' data matrix, swept.
survey::SiteSurveyOutputs surveys_heatmap_info(const Value& dm) {
    const Value plmodel_info = Value::make_struct({{"a", Value::row({-3.0, -40, 6})},
                                                   {"bg", Value::row({-2.0, -40, 6})},
                                                   {"client_tx_power_dbm_is_swept", Value::scalar(1)}});
    std::vector<Value> floors;
    // Only the two real floors get a plan, both without walls; the ids f1 and F01 that clients 8
    // and 9 carry have none.
    for (const char* id : {"F1", "F2"})
        floors.push_back(Value::make_struct(
            {{"floor_id", Value::text(id)}, {"wall", Value::zeros(0, 5)}, {"rails_and_regions_info", Value()}}));
    const Value floorplan = radio::floorplan_info_validate(runtime::vertcat(std::span<const Value>(floors)),
                                                           Value::scalar(1));
    // Callers pass out1 on as heatmap_info and out2 as the snap points.
    return survey::site_survey_impl(Value::text("datamatrix_compute_heatmap_info"), plmodel_info, dm,
                                    Value::scalar(kBinFt), Value::scalar(-112), Value::scalar(50000), floorplan,
                                    Value::scalar(0), Value::scalar(0));
}

// GoogleTest builds a new fixture object for each test, so a test may change dm without touching
// the next one.
class NodeLocateAll : public ::testing::Test {
protected:
    Value dm = datamatrix_of_clients();
    // Computed from dm, so it has to stay declared after it: members are initialized in the order
    // of declaration.
    std::vector<std::size_t> rows = row_of_client(dm);
};

TEST_F(NodeLocateAll, EveryClientGetsItsFloorAndEstimate) {
    // row_of_client drops clients it can't find, so without this check rows[c] below could read
    // past the end.
    ASSERT_EQ(rows.size(), kClients.size());
    const NodeLocateAllResult r = node_locate_all(heatmap_info_of(dm), dm, Value());
    EXPECT_TRUE(r.true_floor_id.identical(dm.field("client_info").field("floor_id")));
    const auto true_xy = r.true_xy_ft.view<double>();
    const auto est = r.estimated_xy_ft.view<double>();
    const auto on_floor = r.estimated_floor_xy_ft.view<double>();
    ASSERT_EQ(r.estimated_floor_id.rows(), kClients.size());
    for (const Value* v : {&r.true_xy_ft, &r.estimated_xy_ft, &r.estimated_floor_xy_ft}) {
        ASSERT_EQ(v->rows(), kClients.size());
        ASSERT_EQ(v->cols(), 2u);
    }
    const std::vector<std::string> chosen = texts(r.estimated_floor_id);
    for (std::size_t c = 0; c < kClients.size(); ++c) {
        SCOPED_TRACE(c);
        const std::size_t i = rows[c];
        EXPECT_EQ(true_xy(i, 0), kClients[c].x);
        EXPECT_EQ(true_xy(i, 1), kClients[c].y);
        // Noise-free samples: near the truth, except for the client heard through the floor.
        if (c != 7) {
            // The limit of 10 ft is five bins. It applies to client 3 as well, which has just two
            // APs to go by.
            EXPECT_LT(std::hypot(est(i, 0) - kClients[c].x, est(i, 1) - kClients[c].y), 10);
        }
        // Clients 0 to 6 carry the id of the floor that is chosen for them, so the same-floor
        // position must repeat the estimate exactly.
        if (c < 7) {
            EXPECT_EQ(chosen[i], kClients[c].floor);
            EXPECT_EQ(on_floor(i, 0), est(i, 0));
            EXPECT_EQ(on_floor(i, 1), est(i, 1));
        } else {
            // Another floor, a floor id in other case, one with a leading zero: not comparable.
            EXPECT_EQ(chosen[i], "F1");
            // Infinity marks the floor mismatch alone: for clients 8 and 9 the plain estimate has
            // just passed the 10 ft check and is therefore finite.
            EXPECT_EQ(on_floor(i, 0), kInf);
            EXPECT_EQ(on_floor(i, 1), kInf);
        }
    }
}

TEST_F(NodeLocateAll, SnapPointsOfTheChosenFloorOnly) {
    const Value info = heatmap_info_of(dm, true);
    const std::size_t i = rows[0];  // estimated inside the excluded block
    const NodeLocateAllResult none = node_locate_all(info, dm, Value());
    // Client 0 is located on F1, so points for F2 must leave it where it was, although {5, 5} is
    // the very pair that moves it below when listed for F1.
    const NodeLocateAllResult other = node_locate_all(info, dm, snap_floors({{"F2", {5, 5}}}));
    EXPECT_TRUE(other.estimated_xy_ft.identical(none.estimated_xy_ft));
    // F2 is listed first on purpose of the check: taking the first entry instead of matching the
    // floor id would pull client 0 towards {20, 20}, about 40 ft.
    const NodeLocateAllResult given = node_locate_all(info, dm, snap_floors({{"F2", {20, 20}}, {"F1", {5, 5}}}));
    const auto snapped = given.estimated_xy_ft.view<double>();
    EXPECT_NEAR(snapped(i, 0), 10, kBinFt);
    EXPECT_NEAR(snapped(i, 1), 10, kBinFt);
    // Shows that the snap point did the moving. The two checks above allow at most 2.83 ft from
    // (10, 10), while the estimate without points is more than 4 ft away.
    EXPECT_GT(std::hypot(none.estimated_xy_ft.view<double>()(i, 0) - 10,
                         none.estimated_xy_ft.view<double>()(i, 1) - 10), 4);
    // F2's point is far from every F2 estimate, and F2 has no excluded bin.
    for (std::size_t c = 4; c < 7; ++c)
        EXPECT_EQ(snapped(rows[c], 0), none.estimated_xy_ft.view<double>()(rows[c], 0)) << c;
}

TEST_F(NodeLocateAll, DataMatrixWithoutClients) {
    // With no client to locate, an empty heatmap_info must be accepted too.
    const NodeLocateAllResult r = node_locate_all(Value(), survey::datamatrix_empty(), Value());
    for (const Value* v : {&r.true_floor_id, &r.true_xy_ft, &r.estimated_floor_id, &r.estimated_xy_ft,
                           &r.estimated_floor_xy_ft})
        EXPECT_EQ(v->rows(), 0u);
    // An empty result keeps its two coordinate columns, so callers can index columns without a
    // special case.
    EXPECT_EQ(r.estimated_xy_ft.cols(), 2u);
}

TEST_F(NodeLocateAll, CandidatesOfBothModes) {
    const Value info = heatmap_info_of(dm);
    const std::size_t i = rows[3];  // heard by ap-1 and ap-2 only
    const std::vector<std::size_t> ap = ap_of_column(dm);

    // The last argument selects the candidates: false takes the APs that heard the client, true
    // takes all AP columns.
    NodeLocateAllRecords heard(info, dm, false);
    const Value prep = heard.location_prep_info(i);
    ASSERT_EQ(prep.numel(), 2u);
    for (std::size_t j = 0; j < 2; ++j) {
        EXPECT_FALSE(std::isnan(prep.field("ap_rssi_dbm", j).scalar_value()));
        EXPECT_EQ(prep.field("client_tx_power_dbm", j).scalar_value(), 16);
    }
    // Compares vectors, so the order of the fields is checked along with their names.
    EXPECT_EQ(prep.field_names(), (std::vector<std::string>{"ap_floor_id", "ap_xyz_ft", "start_ft", "heatmap_size",
                                                             "bin_ft", "ap_rssi_dbm", "client_tx_power_dbm",
                                                             "pair_id"}));
    // The candidates carry the map's size in bins, 64 ft / 2 ft = 32 each way, and no heatmap
    // field.
    EXPECT_EQ(prep.field("heatmap_size", 0).to_doubles(), (std::vector<double>{32, 32}));

    NodeLocateAllRecords all(info, dm, true);
    const Value every = all.location_prep_info(i);
    ASSERT_EQ(every.numel(), kAps.size());
    std::size_t unheard = 0;
    for (std::size_t k = 0; k < kAps.size(); ++k) {
        // Candidate k is AP column k in this mode, so ap[k] tells which table entry it is; 0 and 1
        // are the two APs client 3 hears.
        const bool sampled = ap[k] == 0 || ap[k] == 1;
        EXPECT_EQ(every.field("ap_floor_id", k).to_string(), kAps[ap[k]].floor);
        if (sampled) continue;
        ++unheard;
        // An AP without a sample is handed on with NaN as its level, not with the 0 that the data
        // matrix holds for such a pair.
        EXPECT_TRUE(std::isnan(every.field("ap_rssi_dbm", k).scalar_value()));
        EXPECT_EQ(every.field("pair_id", k).scalar_value(), 0);
        EXPECT_EQ(every.field("client_tx_power_dbm", k).scalar_value(), 18);  // the band's estimate
    }
    EXPECT_EQ(unheard, 4u);

    // location_info of the kept APs, in the order of pruned_idx0.
    const Value loc = all.location_info(i, Value::col({1, 0}));
    ASSERT_EQ(loc.numel(), 2u);
    // Element 0 comes from index 1, and its map must be the caller's own storage rather than a
    // copy.
    EXPECT_TRUE(loc.field("heatmap", 0).shares_storage_with(info.field("heatmap").cell_at(1)));
    // Element 1 comes from index 0. The comparison also needs that AP to be one the client hears,
    // because NaN does not equal itself.
    EXPECT_EQ(loc.field("ap_rssi_dbm", 1).scalar_value(), every.field("ap_rssi_dbm", 0).scalar_value());
    // Indices count from zero, so with six candidates 6 is the first one out of range.
    EXPECT_EQ(testing::failure_of([&] { all.location_info(i, Value::scalar(6)); }).identifier, runtime::ids::index);
}

TEST_F(NodeLocateAll, AllApModeKeepsTheCallersZerosAndTheFloors) {
    // Taken before the run, to show afterwards that replacing zeros for the all-AP mode did not
    // reach the caller's data matrix.
    const Value before = dm.field("link_info").field("ap_rssi_dbm");
    ParameterOverride all("node_locate_all_use_all_rssis", Value::scalar(1));
    const NodeLocateAllResult r = node_locate_all(heatmap_info_of(dm), dm, Value());
    const Value& after = dm.field("link_info").field("ap_rssi_dbm");
    EXPECT_TRUE(after.identical(before));
    std::size_t samples = 0;
    for (const Client& c : kClients) samples += c.heard_by.size();
    // Ten clients by six APs make 60 pairs, 32 of them sampled, so 28 zeros must remain. No sample
    // can add to the count, since the model gives -40 dBm at most.
    EXPECT_EQ(static_cast<std::size_t>(std::count(after.view<double>().begin(), after.view<double>().end(), 0.0)),
              kClients.size() * kAps.size() - samples);
    const std::vector<std::string> chosen = texts(r.estimated_floor_id);
    for (std::size_t c = 0; c < 7; ++c) EXPECT_EQ(chosen[rows[c]], kClients[c].floor) << c;
}

TEST_F(NodeLocateAll, CutoffReachesEveryLocation) {
    const Value info = heatmap_info_of(dm);
    ParameterOverride all("node_locate_all_use_all_rssis", Value::scalar(1));
    const NodeLocateAllResult at90 = node_locate_all(info, dm, Value());
    // Has to come after at90 is computed, so that the two runs differ in the cutoff alone.
    ParameterOverride cutoff("rssi_sensitivity_cutoff_dbm", Value::scalar(-85));
    const NodeLocateAllResult at85 = node_locate_all(info, dm, Value());
    NodeLocateAllRecords records(info, dm, true);
    std::size_t moved = 0;
    for (std::size_t i = 0; i < records.clients(); ++i) {
        // The steps of the batch by hand: choose floor and APs, then locate with those.
        // pruned_idx0 holds positions among this client's candidates, so it must go back into the
        // same records object with the same i.
        const NodeLocatePrepareResult choice = node_locate_prepare_impl(records.location_prep_info(i));
        const LcsNodeLocateResult want = lcs_node_locate_impl(records.location_info(i, choice.pruned_idx0),
                                                              choice.search_rectangle_ft, Value::scalar(-85));
        EXPECT_EQ(at85.estimated_xy_ft.view<double>()(i, 0), want.xy_ft.number_at(0)) << i;
        EXPECT_EQ(at85.estimated_xy_ft.view<double>()(i, 1), want.xy_ft.number_at(1)) << i;
        moved += at85.estimated_xy_ft.view<double>()(i, 0) != at90.estimated_xy_ft.view<double>()(i, 0);
    }
    // Without a moved estimate the equalities above would prove little, as they would also hold
    // for a batch that ignores the cutoff. Only x is looked at, which can undercount but not
    // overcount.
    EXPECT_GT(moved, 0u);
}

TEST_F(NodeLocateAll, AFailingClientEndsTheBatch) {
    const Value info = with_maps_of_no_area(heatmap_info_of(dm), dm);
    // Client 3 hears ap-1 and ap-2 alone and loses both, and this one client's error must end the
    // whole call.
    EXPECT_EQ(testing::failure_of([&] { node_locate_all(info, dm, Value()); }).identifier,
              "lcs_node_locate_impl09:system");

    // heatmap_info without the rows of the last AP columns.
    Value short_info = heatmap_info_of(dm);
    // Two rows are left for six AP columns, so reading the start of the third or a later column is
    // out of range.
    short_info.set_field("start_ft", Value::zeros(2, 2));
    EXPECT_EQ(testing::failure_of([&] { node_locate_all(short_info, dm, Value()); }).identifier,
              runtime::ids::index);
}

// The batch shares each map's layer between clients that read it alike; every
// estimate and error is still that of the client's own location. F1's maps mark
// a block, F2's are int8, and every other client sends 2 dB more.
// Marked F1 maps and int8 F2 maps.
Value mixed_heatmap_info_of(const Value& dm) {
    Value info = heatmap_info_of(dm, true);
    const std::vector<std::size_t> ap = ap_of_column(dm);
    Value maps = info.field("heatmap");
    for (std::size_t k = 0; k < ap.size(); ++k) {
        // F1's maps stay double and keep their marks, so one batch has to handle both kinds of
        // map.
        if (std::string(kAps[ap[k]].floor) != "F2") continue;
        const std::vector<double> v = maps.cell_at(k).to_doubles();
        std::vector<std::int8_t> c(v.size());
        // F2's levels lie between -40 and about -78 dBm, so the rounded values fit in int8; -63.4
        // becomes -63.
        for (std::size_t i = 0; i < v.size(); ++i) c[i] = static_cast<std::int8_t>(std::lround(v[i]));
        maps.set_cell(k, Value::from_vector<std::int8_t>(Dims(kBins, kBins), c));
    }
    info.set_field("heatmap", maps);
    return info;
}

// Every other client sends 2 dB more.
void raise_odd_clients_power(Value& dm) {
    Value link = dm.field("link_info");
    Value tx = link.field("client_tx_power_dbm");
    auto t = tx.mutable_view<double>();
    // Odd rows of the data matrix, not odd positions in kClients. All columns of such a row are
    // raised, sampled or not, for example from 16 to 18 dBm.
    for (std::size_t i = 1; i < t.rows(); i += 2)
        for (std::size_t k = 0; k < t.cols(); ++k) t(i, k) += 2;
    // The changed matrix goes back from the inside out: into link_info first, then link_info into
    // dm.
    link.set_field("client_tx_power_dbm", tx);
    dm.set_field("link_info", link);
}

TEST_F(NodeLocateAll, SharedLayersGiveEachClientsOwnLocation) {
    const Value info = mixed_heatmap_info_of(dm);
    raise_odd_clients_power(dm);

    const Value snap = snap_floors({{"F1", {5, 5}}, {"F2", {20, 20}}});
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all);
        ParameterOverride mode("node_locate_all_use_all_rssis", Value::scalar(all ? 1 : 0));
        const NodeLocateAllResult r = node_locate_all(info, dm, snap);
        NodeLocateAllRecords records(info, dm, all);
        const auto est = r.estimated_xy_ft.view<double>();
        for (std::size_t i = 0; i < records.clients(); ++i) {
            const NodeLocatePrepareResult choice = node_locate_prepare_impl(records.location_prep_info(i));
            // The client's location on its own, with the snap points of its chosen floor and the
            // cutoff of -90 written out. The comparison below is exact, so sharing layers may not
            // alter even a rounding.
            const LcsNodeLocateResult want = lcs_node_locate_impl(
                records.location_info(i, choice.pruned_idx0), choice.search_rectangle_ft, Value::scalar(-90),
                geometry::rails_and_regions_line_info_get_floor(snap, choice.chosen_floor_id));
            EXPECT_EQ(est(i, 0), want.xy_ft.number_at(0)) << i;
            EXPECT_EQ(est(i, 1), want.xy_ft.number_at(1)) << i;
        }
    }

    // F1 without snap points: the first client in the marked block fails the
    // batch with the error its own location gives.
    Value no_points = snap_floors({{"F1", {5, 5}}});
    // F1 stays listed but has no points, which differs from a floor missing from the list.
    no_points.set_field("lineidx_count_xyidx", Value::zeros(0, 4));
    const testing::Failure batch = testing::failure_of([&] { node_locate_all(info, dm, no_points); });
    EXPECT_EQ(batch.identifier, ids::empty_snap_list);
    NodeLocateAllRecords records(info, dm, false);
    testing::Failure own;
    // Stops at the first client in row order that fails, since that is the error the batch has to
    // report.
    for (std::size_t i = 0; i < records.clients() && own.identifier.empty(); ++i) {
        const NodeLocatePrepareResult choice = node_locate_prepare_impl(records.location_prep_info(i));
        own = testing::failure_of([&] {
            lcs_node_locate_impl(records.location_info(i, choice.pruned_idx0), choice.search_rectangle_ft,
                                 Value::scalar(-90),
                                 geometry::rails_and_regions_line_info_get_floor(no_points, choice.chosen_floor_id));
        });
    }
    EXPECT_EQ(batch.identifier, own.identifier);
    // The message is compared as well, because several clients could fail under the same
    // identifier.
    EXPECT_EQ(batch.message, own.message);
}

TEST_F(NodeLocateAll, WithTheSurveysHeatmapInfo) {
    const survey::SiteSurveyOutputs hm = surveys_heatmap_info(dm);
    const NodeLocateAllResult r = node_locate_all(hm.out1, dm, hm.out2);
    const std::vector<std::string> chosen = texts(r.estimated_floor_id);
    const auto on_floor = r.estimated_floor_xy_ft.view<double>();
    for (std::size_t c = 0; c < kClients.size(); ++c) {
        const std::size_t i = rows[c];
        // Client 7 stands on F2 but hears F1's APs alone, so F1 is expected for it, just as for
        // clients 8 and 9.
        EXPECT_EQ(chosen[i], c < 7 ? kClients[c].floor : "F1") << c;
        EXPECT_EQ(std::isfinite(on_floor(i, 0)), c < 7) << c;
    }
}

// Stricter than ==: 0 and -0 count as different, and NaNs match when their bits do. The dimensions
// are compared first, so y has an element for each index of x.
bool same_bits(const Value& a, const Value& b) {
    if (!a.is_double() || !b.is_double() || !(a.dims() == b.dims())) return false;
    const auto x = a.view<double>(), y = b.view<double>();
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::bit_cast<std::uint64_t>(x[i]) != std::bit_cast<std::uint64_t>(y[i])) return false;
    return true;
}

// The batch on 8 workers gives every output bit and every error record of one.
TEST_F(NodeLocateAll, ManyWorkersGiveTheBatchOfOne) {
    Value offset_dm = dm;
    raise_odd_clients_power(offset_dm);
    const survey::SiteSurveyOutputs survey = surveys_heatmap_info(dm);
    const Value plain = heatmap_info_of(dm), mixed = mixed_heatmap_info_of(dm);
    const Value snap = snap_floors({{"F1", {5, 5}}, {"F2", {20, 20}}});
    Value no_points = snap_floors({{"F1", {5, 5}}});
    no_points.set_field("lineidx_count_xyidx", Value::zeros(0, 4));
    // ap-1 and ap-2 with maps of no area (client 3 keeps no AP), and
    // heatmap_info without the rows of the last four AP columns (clients fail
    // with messages naming different columns).
    const Value flat = with_maps_of_no_area(plain, dm);
    Value short_info = plain;
    short_info.set_field("start_ft", Value::zeros(2, 2));

    struct Case {
        const char* name;
        // References, so the values named in the case list must outlive it.
        const Value &info, &dm, &snap;
        bool all_aps;
        const char* fails_with;  // nullptr: succeeds
    };
    // A named value because the cases refer to it; a temporary written into the list would be gone
    // by the time the loop runs.
    const Value none;
    const std::vector<Case> cases = {
        {"default", plain, dm, none, false, nullptr},
        {"all APs", plain, dm, none, true, nullptr},
        {"mixed maps, snapped, offsets", mixed, offset_dm, snap, false, nullptr},
        {"mixed maps, snapped, all APs", mixed, offset_dm, snap, true, nullptr},
        {"survey maps, swept", survey.out1, dm, survey.out2, true, nullptr},
        {"no snap points", mixed, dm, no_points, false, ids::empty_snap_list},
        {"maps of no area", flat, dm, none, false, "lcs_node_locate_impl09:system"},
        {"short heatmap_info", short_info, dm, none, false, runtime::ids::index},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParameterOverride mode("node_locate_all_use_all_rssis", Value::scalar(c.all_aps ? 1 : 0));
        const auto batch = [&] { return node_locate_all(c.info, c.dm, c.snap); };
        // The run on one worker is the yardstick: the table checks its identifier, and the run on
        // 8 workers is compared with it.
        const auto one = halqon::testing::with_workers(1, batch);
        const auto many = halqon::testing::with_workers(8, batch);
        EXPECT_EQ(one.identifier, c.fails_with ? c.fails_with : "");
        // With the short heatmap_info several clients fail with different messages, so reporting
        // whichever worker fails first would show up here.
        HALQON_EXPECT_SAME_ERROR(many, one);
        if (c.fails_with) continue;
        EXPECT_TRUE(many.result.estimated_floor_id.identical(one.result.estimated_floor_id));
        EXPECT_TRUE(many.result.true_floor_id.identical(one.result.true_floor_id));
        EXPECT_TRUE(same_bits(many.result.true_xy_ft, one.result.true_xy_ft));
        EXPECT_TRUE(same_bits(many.result.estimated_xy_ft, one.result.estimated_xy_ft));
        EXPECT_TRUE(same_bits(many.result.estimated_floor_xy_ft, one.result.estimated_floor_xy_ft));
    }
}


// Sets of maps located in one loop give each set's batch alone, bit for bit;
// a failing set leaves the sets before it and raises its own error, with the
// trace of locating it alone.
TEST_F(NodeLocateAll, BatchesTogetherGiveEachBatchAlone) {
    Value offset_dm = dm;
    raise_odd_clients_power(offset_dm);
    const Value plain = heatmap_info_of(dm), mixed = mixed_heatmap_info_of(dm);
    const Value flat = with_maps_of_no_area(plain, dm);
    Value short_info = plain;
    short_info.set_field("start_ft", Value::zeros(2, 2));
    const Value snap = snap_floors({{"F1", {5, 5}}, {"F2", {20, 20}}});

    struct Case {
        const char* name;
        std::vector<Value> sets;
        bool all_aps;
        // Also the index of the set whose error is expected; equal to the number of sets when none
        // fails, as with the empty list, where both are 0.
        std::size_t whole;  // sets before the first failing one
    };
    const std::vector<Case> cases = {
        {"one set", {mixed}, false, 1},
        {"three sets, one repeated", {plain, mixed, plain}, false, 3},
        {"all APs", {mixed, plain}, true, 2},
        {"failing middle set", {plain, flat, mixed}, false, 1},
        {"failing first set", {flat, plain}, false, 0},
        {"failing last set", {mixed, plain, short_info}, false, 2},
        {"two failing sets", {plain, short_info, flat}, false, 1},
        {"no sets", {}, false, 0},
    };
    for (const Case& c : cases) {
        for (const std::size_t workers : {1, 2, 8}) {
            SCOPED_TRACE(std::string(c.name) + ", workers " + std::to_string(workers));
            ParameterOverride mode("node_locate_all_use_all_rssis", Value::scalar(c.all_aps ? 1 : 0));
            std::vector<NodeLocateAllResult> done;
            const auto together = halqon::testing::with_workers(workers, [&] {
                node_locate_all_batches(c.sets, offset_dm, snap, done);
                // The results come back through done, so the returned 0 carries nothing.
                return 0;
            });
            // Results finished before a failure must survive the error. The check is fatal because
            // done[k] is read below for each k before c.whole.
            ASSERT_EQ(done.size(), c.whole);
            for (std::size_t k = 0; k < c.sets.size(); ++k) {
                // Run on one worker whatever the count for the joint call, so that the reference
                // does not vary with it.
                const auto alone =
                    halqon::testing::with_workers(1, [&] { return node_locate_all(c.sets[k], offset_dm, snap); });
                if (k == c.whole) {
                    ASSERT_TRUE(alone.failed);
                    HALQON_EXPECT_SAME_ERROR(together, alone);
                    // Sets after the failing one have no results to compare.
                    break;
                }
                ASSERT_FALSE(alone.failed) << k;
                const NodeLocateAllResult& r = done[k];
                EXPECT_TRUE(r.estimated_floor_id.identical(alone.result.estimated_floor_id)) << k;
                EXPECT_TRUE(r.true_floor_id.identical(alone.result.true_floor_id)) << k;
                EXPECT_TRUE(same_bits(r.true_xy_ft, alone.result.true_xy_ft)) << k;
                EXPECT_TRUE(same_bits(r.estimated_xy_ft, alone.result.estimated_xy_ft)) << k;
                EXPECT_TRUE(same_bits(r.estimated_floor_xy_ft, alone.result.estimated_floor_xy_ft)) << k;
            }
            // Covers the lists without a failing set, for which the loop above never looks at the
            // joint call's error.
            if (c.whole == c.sets.size()) EXPECT_FALSE(together.failed);
        }
    }
}

}  // namespace
}  // namespace halqon::location
