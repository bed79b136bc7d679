/*
 * Exercises the model store through calmodel_impl, the single entry that picks an operation by
 * method name. An init checks its twelve inputs, appends a record to the global list and returns a
 * handle; later calls find the record by that handle, and finish removes it. The tests cover how
 * handles are numbered, the order of the input checks, the defaults written for empty inputs and
 * what is still guarded with checking off. Most start from init_inputs and change one slot, so a
 * failure points at that slot.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calibration/calmodel_impl.hpp"
#include "calibration/calmodel_store_fixture.hpp"
#include "calibration/calmodel_init_impl.hpp"
#include "common/error_of.hpp"
#include "common/parameter_override.hpp"
#include "runtime/ops.hpp"

namespace halqon::calibration {
namespace {

using runtime::Value;
using testing::error_of;

Value T(const char* s) { return Value::text(s); }
Value S(double v) { return Value::scalar(v); }

// Band 0 gets the 5 GHz antenna and other bands the 2.4 GHz one.
Value ap(double x, double y, double band) {
    return Value::make_struct({{"mac_address", T("00:00:00:00:00:01")},
                               {"floor_id", T("f1")},
                               {"xyz_ft", Value::row({x, y, 10})},
                               {"azimuth_rad", S(0)},
                               {"elevation_rad", S(0)},
                               {"tx_power_dbm", S(20)},
                               {"band", S(band)},
                               {"antenna_name", T(band == 0 ? "CEILING-MOUNT-5G" : "CEILING-MOUNT-2G4")}});
}

// A wall row x1 x2 y1 y2 type.
Value walls(std::size_t heavy, std::size_t light) {
    std::vector<double> w;
    // The first heavy rows get type 1 and the rest type 3; init keeps the former and drops the
    // latter.
    for (std::size_t k = 0; k < heavy + light; ++k) {
        const double x = double(k);
        w.insert(w.end(), {x, x + 1, 0, 0, k < heavy ? 1.0 : 3.0});
    }
    // The values were appended wall by wall, which is column-major for 5 x n, so the transpose
    // yields one wall per row.
    return runtime::transpose(Value::matrix(5, heavy + light, w));
}

// The first floor is "f1" and later ones "f2", so more than two lists would repeat an id.
Value floors(std::vector<Value> wall_lists) {
    Value f = Value::struct_array(runtime::Dims(wall_lists.size(), 1), {"floor_id", "wall"});
    for (std::size_t i = 0; i < wall_lists.size(); ++i) {
        f.set_field("floor_id", T(i == 0 ? "f1" : "f2"), i);
        f.set_field("wall", wall_lists[i], i);
    }
    return f;
}

// The twelve inputs of "init"; small floor, one AP.
std::vector<Value> init_inputs() {
    // Slots 4 to 11 stay empty, which makes init use its defaults. The tests rely on these
    // positions: 4 is the accuracy, 5 the bin size, 9 the path loss defaults, 10 and 11 the two
    // flags.
    std::vector<Value> in(12);
    in[0] = floors({walls(2, 1)});
    in[1] = T("f1");
    in[2] = ap(20, 20, 1);
    in[3] = Value::row({40, 60});
    return in;
}

using CalmodelStore = testing::CalmodelStoreTest;

TEST_F(CalmodelStore, HandlesAreNeverReused) {
    // Finishing an unknown handle is no error; on a fresh store it leaves an empty list that
    // already has the record's fields.
    call("finish", {S(7)});
    EXPECT_EQ(list().numel(), 0u);
    EXPECT_EQ(list().field_names(), calmodel_fields());
    for (int k = 1; k <= 20; ++k) EXPECT_EQ(call("init", init_inputs()).out1.scalar_value(), k);
    // With 20 models open the next init is refused before it takes a number, which is why a later
    // one still gets 21.
    const auto [id, msg] = error_of([] { call("init", init_inputs()); });
    EXPECT_EQ(id, "calmodel_impl04:user");
    EXPECT_EQ(msg, "Maximum number of simultaneous calibration models exceeded; please calibrate some before continuing");
    call("finish", {S(5)});
    // The second finish finds nothing and must not remove another model.
    call("finish", {S(5)});
    EXPECT_EQ(list().numel(), 19u);
    // Handles 1 to 4 and 6 to 20 remain, so index 4 holds handle 6: a position in the list is not
    // a handle.
    EXPECT_EQ(list().field("handle", 4).scalar_value(), 6);
    EXPECT_EQ(call("init", init_inputs()).out1.scalar_value(), 21);
    // A failed init uses up its number.
    call("finish", {S(1)});
    std::vector<Value> bad = init_inputs();
    // Handle 1 was finished first to get below the limit; otherwise this init would fail for that
    // reason. The bad accuracy is found after number 22 is taken, so the next model is 23.
    bad[4] = S(5000);
    EXPECT_EQ(error_of([&] { call("init", bad); }).first, "calmodel_init_impl05:system");
    EXPECT_EQ(call("init", init_inputs()).out1.scalar_value(), 23);
}

TEST_F(CalmodelStore, HandleAndMethodErrors) {
    call("init", init_inputs());
    for (const Value& h : {Value::row({1, 2}), T("1")}) {
        EXPECT_EQ(error_of([&] { call("finish", {h}); }).first, "calmodel_impl02:system");
    }
    // Unlike finish, update and compute_plmodel need a handle that is open.
    EXPECT_EQ(error_of([] { call("update", {S(9), Value(), Value(), T("x.png"), S(0)}); }).second,
              "Unexpectedly unable to find unique Matlab calmodel database from handle (verify calmodel is "
              "initialized and not finished): expected unique known handle; observed double[1,1] = [9]");
    EXPECT_EQ(error_of([] { call("compute_plmodel", {S(9), S(0)}); }).first, "calmodel_impl03:system");
    // A known handle reaches the operations: the search needs survey data.
    EXPECT_EQ(error_of([] { call("compute_plmodel", {S(1), S(0)}); }).first, "calmodel_compute_plmodel_impl05:system");
    EXPECT_EQ(error_of([] { call("compute_plmodel", {S(1), S(3)}); }).first, "calmodel_compute_plmodel_impl04:system");
    EXPECT_EQ(error_of([] { call("Init", {}); }).second,
              "Unexpected calmodel_impl method_str: expected one of init, update, compute_plmodel, finish; observed "
              "char[1,4] = 'Init'");
    // Declared after the error cases above, which need checking on. The vector handle that was
    // refused there now passes.
    testing::InputChecking off(false);
    EXPECT_NO_THROW(call("finish", {Value::row({1, 2})}));
}

TEST_F(CalmodelStore, InitDefaultsAndRecord) {
    const CalmodelOutputs r = call("init", init_inputs());
    // out2 tells whether a floor lost its walls to the heavy-wall limit; 0 means none did.
    EXPECT_EQ(r.out2.scalar_value(), 0);
    const Value rec = list().element(0);
    EXPECT_EQ(rec.field_names(), calmodel_fields());
    EXPECT_EQ(rec.field("bin_ft").scalar_value(), 4);
    EXPECT_EQ(rec.field("rssi_heatmap_cutoff_dbm").scalar_value(), -112);
    EXPECT_EQ(rec.field("heatmap_bin_num_max").scalar_value(), 50000);
    EXPECT_EQ(rec.field("client_tx_power_dbm_is_swept").scalar_value(), 0);
    EXPECT_EQ(rec.field("is_rssi_gathering_reliable").scalar_value(), 0);
    EXPECT_EQ(rec.field("is_heatmap_site_survey").scalar_value(), 0);
    EXPECT_TRUE(rec.field("plmodel_info_default").identical(plmodel_info_default()));
    EXPECT_TRUE(rec.field("datamatrix").identical(Value()));
    EXPECT_EQ(rec.field("dataset_cache").numel(), 0u);
    EXPECT_EQ(rec.field("dataset_cache").num_fields(), 15u);
    EXPECT_TRUE(rec.field("z_tobin").field("a").identical(Value()));
    // The accuracy is an upper bound, as coverage by the AP may call for a closer spacing.
    EXPECT_LE(rec.field("calimage_info").field("tick_spacing_ft").scalar_value(), 30);
    // Heavy walls only.
    EXPECT_EQ(rec.field("floorplan_info").field("wall").rows(), 2u);
}

// The limit is 50 heavy walls per floor. Light walls do not count, so 50 heavy and 3 light pass.
// With 51 the floor loses all its walls rather than the surplus, while the other floor keeps its
// 4.
TEST_F(CalmodelStore, HeavyWallLimit) {
    std::vector<Value> in = init_inputs();
    in[0] = floors({walls(50, 3), walls(4, 0)});
    EXPECT_EQ(call("init", in).out2.scalar_value(), 0);
    in[0] = floors({walls(51, 0), walls(4, 0)});
    EXPECT_EQ(call("init", in).out2.scalar_value(), 1);
    // The first init above took element 0, so the flagged model is element 1.
    const Value fp = list().element(1).field("floorplan_info");
    EXPECT_EQ(fp.field("wall", 0).rows(), 0u);
    EXPECT_EQ(fp.field("wall", 1).rows(), 4u);
}

TEST_F(CalmodelStore, InitChecksInOrder) {
    Value plm_extra = plmodel_info_default();
    plm_extra.set_field("x", S(1));
    Value plm_col = plmodel_info_default();
    // Right numbers in the wrong shape: a column where a row is expected.
    plm_col.set_field("a", Value::col({-3, -40, 7}));
    // The same three fields in another order, which must be accepted.
    const Value plm_reordered = Value::make_struct({{"client_tx_power_dbm_is_swept", S(1)},
                                                    {"bg", Value::row({-3, -40, 7})},
                                                    {"a", Value::row({-3, -47, 7})}});
    struct Case {
        std::size_t k;
        Value v;
        const char* id;  // nullptr: passes
    };
    // k is the slot replaced in otherwise valid inputs. The bounds are inclusive: sizes from 1,
    // the accuracy from 1 to 1000. The four passing cases leave their models open, far below the
    // limit of 20.
    const Case cases[] = {
        {1, Value::matrix(2, 2, {'a', 'b', 'c', 'd'}), "calmodel_init_impl07:system"},
        {1, S(3), "calmodel_init_impl07:system"},
        {3, Value::row({0.5, 100}), "calmodel_init_impl04:system"},
        {3, Value::col({40, 60}), "calmodel_init_impl04:system"},
        {3, Value::row({40, 60, 1}), "calmodel_init_impl04:system"},
        {3, Value::row({1, 1}), nullptr},
        {4, S(1), nullptr},
        {4, S(1000), nullptr},
        {4, S(0.5), "calmodel_init_impl05:system"},
        {4, S(1000.5), "calmodel_init_impl05:system"},
        {5, Value::row({4, 4}), "calmodel_init_impl10:system"},
        {6, T("x"), "calmodel_init_impl11:system"},
        {7, Value::row({1, 2}), "calmodel_init_impl12:system"},
        {8, S(2), "calmodel_init_impl08:system"},
        {9, plm_extra, "calmodel_init_impl13:system"},
        {9, plm_col, "calmodel_init_impl13:system"},
        {9, plm_reordered, nullptr},
        {10, S(2), "calmodel_init_impl14:system"},
        {11, S(2), "calmodel_init_impl14:system"},
    };
    for (const Case& c : cases) {
        std::vector<Value> in = init_inputs();
        in[c.k] = c.v;
        EXPECT_EQ(error_of([&] { call("init", in); }).first, c.id ? c.id : "(no error)") << c.k;
    }
    std::vector<Value> in = init_inputs();
    in[10] = S(2);
    EXPECT_EQ(error_of([&] { call("init", in); }).second,
              "Unexpected is_rssi_gathering_reliable: expected 0 or 1; observed double[1,1] = [2]");
    // Both flags share one id, so only the message tells them apart. Slot 10 must be valid again
    // for the check to reach slot 11.
    in[10] = Value();
    in[11] = S(2);
    EXPECT_EQ(error_of([&] { call("init", in); }).second,
              "Unexpected is_heatmap_site_survey: expected 0 or 1; observed double[1,1] = [2]");
    // Two failures: the first in the order wins.
    in = init_inputs();
    // The accuracy is spoiled first here, but the size is checked first, so the order of
    // assignment plays no part.
    in[4] = S(0.5);
    in[3] = Value::row({0.5, 1});
    EXPECT_EQ(error_of([&] { call("init", in); }).first, "calmodel_init_impl04:system");
}

// Switching checks off skips the range checks on arguments, not the work on the floor plan nor the
// guard on the image grid.
TEST_F(CalmodelStore, ChecksOffStillValidatesAndGuardsTheGrid) {
    testing::InputChecking off(false);
    std::vector<Value> in = init_inputs();
    in[4] = S(5000);
    EXPECT_NO_THROW(call("init", in));
    // The floor plan is still validated and filtered, and unknown APs dropped.
    in = init_inputs();
    in[0] = floors({walls(51, 0)});
    Value unknown = ap(10, 10, 1);
    unknown.set_field("antenna_name", T("NO-SUCH-ANTENNA"));
    in[2] = unknown;
    // The flag comes from the 51 heavy walls; the AP with the unknown antenna raises no error.
    EXPECT_EQ(call("init", in).out2.scalar_value(), 1);
    // Unbounded grids fail before anything is allocated.
    in = init_inputs();
    in[3] = Value::row({std::nan(""), 60});
    EXPECT_EQ(error_of([&] { call("init", in); }).first, "calimage03:system");
    in = init_inputs();
    in[5] = S(0);
    // A bin of 0 ft is caught by the image's own guard instead of the store's argument check.
    EXPECT_EQ(error_of([&] { call("init", in); }).first, "calimage03:system");
}

// Comparisons with NaN are false, so a NaN does not trip the range checks on size and accuracy.
// The image guard has to stop it, which the calimage03 id proves.
TEST_F(CalmodelStore, NanSizePassesTheChecksButNotTheGrid) {
    std::vector<Value> in = init_inputs();
    in[3] = Value::row({std::nan(""), 60});
    EXPECT_EQ(error_of([&] { call("init", in); }).first, "calimage03:system");
    in = init_inputs();
    in[4] = S(std::nan(""));
    // Without an AP there is no coverage to set the tick spacing, so the NaN accuracy itself
    // becomes the spacing.
    in[2] = Value::struct_array(runtime::Dims(0, 1), ap(0, 0, 0).field_names());
    EXPECT_EQ(error_of([&] { call("init", in); }).first, "calimage03:system");
}

}  // namespace
}  // namespace halqon::calibration
