/*
 * Follows survey batches through calmodel_update_impl. A batch is validated, added to or deleted
 * from the caches, turned into data matrices, fitted per band and drawn into the progress image,
 * which is then written to a file. Most tests call it directly and chain the calls, each taking
 * the record the last one returned; the final test goes through the store to show that a failed
 * update leaves the stored record as it was. The image writer is a replaceable global, which lets
 * tests make writes fail and count the retries without waiting.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/value_display.hpp"
#include "calibration/calmodel_compute_plmodel_impl.hpp"
#include "calibration/calmodel_impl.hpp"
#include "calibration/calmodel_store_fixture.hpp"
#include "calibration/calmodel_init_impl.hpp"
#include "calibration/calmodel_update_impl.hpp"
#include "common/error_of.hpp"
#include "common/parameter_override.hpp"
#include "runtime/image_read_back.hpp"
#include "survey/datamatrix_add.hpp"
#include "survey/dataset_impl.hpp"
#include "survey/survey_test_support.hpp"

namespace halqon::calibration {
namespace {

using runtime::Value;
using survey::testing::dataset_of;
using survey::testing::Sample;
using testing::error_of;

Value T(const char* s) { return Value::text(s); }
Value S(double v) { return Value::scalar(v); }

Value ap_record(double band) {
    return Value::make_struct({{"mac_address", T("00:00:00:00:00:01")},
                               {"floor_id", T("F1")},
                               {"xyz_ft", Value::row({0, 0, 10})},
                               {"azimuth_rad", S(0)},
                               {"elevation_rad", S(0)},
                               {"tx_power_dbm", S(20)},
                               {"band", S(band)},
                               {"antenna_name", T(band == 0 ? survey::testing::kAntenna5G
                                                            : survey::testing::kAntenna2G4)}});
}

// F1 has one heavy wall along x = 20 from y = 0 to 30, and F2 has none but still needs the 0 x 5
// shape. F1 is the active floor, the one that is drawn. Slots 4 to 11 stay empty for the defaults.
std::vector<Value> init_inputs() {
    std::vector<Value> in(12);
    Value floors = Value::struct_array(runtime::Dims(2, 1), {"floor_id", "wall"});
    floors.set_field("floor_id", T("F1"), 0);
    floors.set_field("wall", Value::row({20, 20, 0, 30, 1}), 0);
    floors.set_field("floor_id", T("F2"), 1);
    floors.set_field("wall", Value::zeros(0, 5), 1);
    in[0] = floors;
    in[1] = T("F1");
    in[2] = ap_record(1);
    in[3] = Value::row({40, 60});
    return in;
}

// Goes past the store, so these records do not depend on the global list and need no reset.
Value new_record() { return calmodel_init_impl(1, init_inputs()).calmodel; }

// n band-bg samples at distinct positions on floor F1 with RSSI falling with
// distance; dataset_id cycles through 1..3.
std::vector<Sample> walk(std::size_t n, double x0 = 5) {
    std::vector<Sample> out;
    for (std::size_t k = 0; k < n; ++k) {
        Sample s;
        s.dataset_id = double(k % 3 + 1);
        // x grows with k, so no two samples share a position even though y repeats after seven.
        // For k = 8, x is 5 + 12 = 17 and y is 4 + 2 * 1 = 6.
        s.client_xyz_ft = {x0 + 1.5 * double(k), 4 + 2.0 * double(k % 7), 3};
        const double d = std::hypot(s.client_xyz_ft[0], s.client_xyz_ft[1]);
        // k * 7 % 5 - 2 runs through -2, 0, 2, -1, 1, a repeatable scatter around the distance law
        // that keeps the fit from being exact. For k = 0, d = 6.4 gives -35 - 22.6 - 2, rounded to
        // -60 dBm.
        s.ap_rssi_dbm = std::round(-35 - 28 * std::log10(d) + double(k * 7 % 5) - 2);
        out.push_back(s);
    }
    return out;
}

// Puts is_delete before the accuracy batch, while the real function takes the accuracy batch third
// and is_delete last.
CalmodelUpdateResult update(const Value& rec, const Value& ds, double is_delete, const Value& acc = Value()) {
    return calmodel_update_impl(rec, ds, acc, T(""), S(is_delete));
}

std::size_t cached(const CalmodelUpdateResult& r) { return r.calmodel.field("dataset_cache").numel(); }

// Replaces the image writer for one test and counts its calls.
class WriterOverride {
public:
    // The writer in force is copied first, as the replacement forwards to it once the given number
    // of failures is used up. The installed functions hold this object's address, so it must not
    // be copied and must restore the old writer before it goes away.
    explicit WriterOverride(int failures) : saved_(calimage_writer()) {
        calimage_writer() = {[this, failures](std::span<const std::uint8_t> px, std::size_t rows, std::size_t cols,
                                              const Value& map, const Value& name) {
                                 ++writes;
                                 // The count goes up before the test, so with failures = 4 calls 1
                                 // to 4 throw and the fifth writes.
                                 if (writes <= failures) runtime::raise("runtime_file01:system", "disk full");
                                 // Reached only by a call that is to succeed; it really writes the
                                 // file, or fails with the real writer's own error.
                                 saved_.write(px, rows, cols, map, name);
                             },
                             [this] { ++pauses; }};
    }
    ~WriterOverride() { calimage_writer() = saved_; }
    // A copy would restore the writer twice and leave the functions pointing at the wrong
    // counters.
    WriterOverride(const WriterOverride&) = delete;
    WriterOverride& operator=(const WriterOverride&) = delete;
    int writes = 0, pauses = 0;

private:
    CalimageWriter saved_;
};

TEST(CalmodelUpdate, AddThenDeleteByPositionAndById) {
    const CalmodelUpdateResult first = update(new_record(), dataset_of(walk(30)), 0);
    EXPECT_EQ(cached(first), 30u);
    // Pairs are ordered band a, then band bg. Progress is the share of 150 measurements, here 30 /
    // 150 = 0.2.
    EXPECT_TRUE(first.measurements_a_bg_num.identical(Value::row({0, 30})));
    EXPECT_TRUE(first.locations_a_bg_num.identical(Value::row({0, 30})));
    EXPECT_TRUE(first.relative_progress_a_bg.identical(Value::row({0, 30.0 / 150})));
    // Band a has no data: its default and no confidence; band bg is fitted.
    EXPECT_TRUE(first.plmodel_a.identical(Value::row({-3.3, -47, 7})));
    // An infinite error stands for no confidence when a band has no fit.
    EXPECT_TRUE(first.err_a.identical(Value::row({INFINITY, INFINITY})));
    EXPECT_TRUE(std::isfinite(first.err_bg.number_at(0)));
    EXPECT_NE(first.plmodel_bg.number_at(0), -3.3);
    EXPECT_TRUE(first.calmodel.field("z_tobin").identical(new_record().field("z_tobin")));
    EXPECT_FALSE(first.calmodel.field("calimage_info").identical(new_record().field("calimage_info")));

    // By position: exact floor and coordinates only.
    std::vector<Sample> del = walk(3);
    // Of the three samples only the first still matches the cache: the second is 0.01 ft off and
    // the third is on another floor. That takes 30 down to 29.
    del[1].client_xyz_ft[0] += 0.01;
    del[2].client_floor_id = del[2].ap_floor_id = "F2";
    const CalmodelUpdateResult by_pos = update(first.calmodel, dataset_of(del), 1);
    EXPECT_EQ(cached(by_pos), 29u);
    EXPECT_TRUE(by_pos.measurements_a_bg_num.identical(Value::row({0, 29})));

    // By id: every sample sharing the id goes, wherever it is.
    Sample id2;
    id2.dataset_id = 2;
    // No sample was taken at this position, so a match can come only from the id. Ten of the 30
    // samples have id 2 (k = 1, 4, ..., 28) and none went in the delete above, which leaves 29 -
    // 10 = 19.
    id2.client_xyz_ft = {39, 59, 3};
    const CalmodelUpdateResult by_id = update(by_pos.calmodel, dataset_of({id2}), 2);
    EXPECT_EQ(cached(by_id), 19u);
    const Value& cache = by_id.calmodel.field("dataset_cache");
    for (std::size_t i = 0; i < cache.numel(); ++i) EXPECT_NE(cache.field("dataset_id", i).scalar_value(), 2);
    // A delete rebuilds the matrices from the caches.
    EXPECT_TRUE(by_id.calmodel.field("datamatrix").identical(survey::datamatrix_add(Value(), cache)));
    // Without accuracy samples the rebuilt matrix equals the one made from an empty data set.
    EXPECT_TRUE(by_id.calmodel.field("datamatrix_accuracy")
                    .identical(survey::datamatrix_add(Value(), survey::dataset_init())));
}

TEST(CalmodelUpdate, EmptyOtherFloorAndDroppedBatches) {
    const CalmodelUpdateResult base = update(new_record(), dataset_of(walk(20)), 0);
    // An empty batch changes no data and no image, yet fits, counts and writes.
    {
        WriterOverride w(0);
        test::ScratchDir dir;
        const CalmodelUpdateResult r =
            calmodel_update_impl(base.calmodel, survey::dataset_init(), Value(), Value::text(dir / "p.png"), S(0));
        EXPECT_EQ(w.writes, 1);
        // The returned record must be the same to the last field, though the fit ran again.
        EXPECT_TRUE(r.calmodel.identical(base.calmodel));
        EXPECT_TRUE(r.plmodel_bg.identical(base.plmodel_bg));
        EXPECT_TRUE(r.err_bg.identical(base.err_bg));
    }
    // A delete that matches nothing keeps the caches.
    Sample far;
    far.client_xyz_ft = {1, 1, 1};
    far.dataset_id = 99;
    // Both delete modes: neither the position nor id 99 occurs in the cache.
    for (double mode : {1.0, 2.0}) EXPECT_EQ(cached(update(base.calmodel, dataset_of({far}), mode)), 20u);
    // Another floor: cached and fitted, not drawn.
    std::vector<Sample> f2 = walk(5, 8);
    for (Sample& s : f2) s.client_floor_id = s.ap_floor_id = "F2";
    const CalmodelUpdateResult other = update(base.calmodel, dataset_of(f2), 0);
    EXPECT_EQ(cached(other), 25u);
    // The counts cover all floors, while the image shows just the active one.
    EXPECT_TRUE(other.measurements_a_bg_num.identical(Value::row({0, 25})));
    EXPECT_TRUE(other.calmodel.field("calimage_info").identical(base.calmodel.field("calimage_info")));
    // AP and client on different floors: dropped, never cached, deletes nothing.
    std::vector<Sample> mixed = walk(2, 30);
    // Only the first of the two samples has its AP on another floor, so one is dropped and one
    // cached: 21.
    mixed[0].ap_floor_id = "F2";
    const CalmodelUpdateResult dropped = update(base.calmodel, dataset_of(mixed), 0);
    EXPECT_EQ(cached(dropped), 21u);
    std::vector<Sample> del = walk(1);
    // The client's position does match a cached sample, but the batch is filtered before the
    // delete looks for matches.
    del[0].ap_floor_id = "F2";
    EXPECT_EQ(cached(update(base.calmodel, dataset_of(del), 1)), 20u);
    // Accuracy samples fill their own cache and matrix.
    const CalmodelUpdateResult acc = update(base.calmodel, survey::dataset_init(), 0, dataset_of(walk(4)));
    EXPECT_EQ(cached(acc), 20u);
    EXPECT_EQ(acc.calmodel.field("dataset_accuracy_cache").numel(), 4u);
    EXPECT_EQ(acc.calmodel.field("datamatrix_accuracy").field("client_hash_table").rows(), 4u);
    // Accuracy samples must not count as measurements, or they would inflate the progress.
    EXPECT_TRUE(acc.measurements_a_bg_num.identical(base.measurements_a_bg_num));
}

// Each case breaks the file name, is_delete or both. A file name must be a char row, though an
// empty 0 x 0 char passes; is_delete must be a numeric scalar of 0, 1 or 2.
TEST(CalmodelUpdate, ArgumentChecks) {
    const Value rec = new_record();
    const Value ds = dataset_of(walk(2));
    struct Case {
        Value filename, is_delete;
        const char* id;
    };
    const Case cases[] = {
        {S(1), S(0), "calmodel_update_impl05:system"},
        {Value::matrix(2, 1, {'a', 'b'}), S(0), "calmodel_update_impl05:system"},
        {Value::empty_of(runtime::ClassId::Char, runtime::Dims(0, 0)), S(0), "(no error)"},
        {T(""), S(3), "calmodel_update_impl06:system"},
        {T(""), S(-1), "calmodel_update_impl06:system"},
        {T(""), Value::row({0, 1}), "calmodel_update_impl06:system"},
        {T(""), Value(), "calmodel_update_impl06:system"},
        {T(""), T("1"), "calmodel_update_impl06:system"},
        {S(1), S(7), "calmodel_update_impl05:system"},  // the file name first
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of([&] { calmodel_update_impl(rec, ds, Value(), c.filename, c.is_delete); }).first, c.id);
    }
    EXPECT_EQ(error_of([&] { calmodel_update_impl(rec, ds, Value(), S(1), S(0)); }).second,
              "Unexpected filename: expected string; observed double[1,1] = [1]");
    EXPECT_EQ(error_of([&] { calmodel_update_impl(rec, ds, Value(), T(""), S(3)); }).second,
              "Unexpected is_delete: expected 0, 1 or 2; observed double[1,1] = [3]");
    // Batch validation comes before both.
    EXPECT_EQ(error_of([&] { calmodel_update_impl(rec, S(5), Value(), S(1), S(3)); }).first,
              "dataset_validate02:system");

    // Unchecked: 3 deletes by id, -1 and NaN add.
    testing::ChecksOff off;
    const CalmodelUpdateResult base = update(rec, dataset_of(walk(9)), 0);
    Sample id1;
    id1.dataset_id = 1;
    // walk(9) has three samples of each id, so deleting id 1 leaves 6.
    EXPECT_EQ(cached(update(base.calmodel, dataset_of({id1}), 3)), 6u);
    EXPECT_EQ(cached(update(base.calmodel, dataset_of(walk(2, 30)), -1)), 11u);
    // NaN compares false with any bound, so it falls through to adding, as -1 does: 9 + 2 = 11.
    EXPECT_EQ(cached(update(base.calmodel, dataset_of(walk(2, 30)), NAN)), 11u);
}

TEST(CalmodelUpdate, WritesTheIndicesAndRetriesFourTimes) {
    test::ScratchDir dir;
    const std::string path = dir / "progress.png";
    const Value rec = new_record();
    const Value ds = dataset_of(walk(12));
    {
        // Four failures are the most an update survives: five attempts with a pause between them.
        WriterOverride w(4);
        const CalmodelUpdateResult r = calmodel_update_impl(rec, ds, Value(), Value::text(path), S(0));
        EXPECT_EQ(w.writes, 5);
        EXPECT_EQ(w.pauses, 4);
        // The file holds the record's 0-based indices and its palette.
        const Value& img = r.calmodel.field("calimage_info").field("calimage");
        const Value& map = r.calmodel.field("calimage_info").field("color_map");
        const test::IndexedImage back = test::read_indexed(path);
        ASSERT_EQ(back.rows, img.rows());
        ASSERT_EQ(back.cols, img.cols());
        std::size_t mismatches = 0;
        for (std::size_t row = 0; row < back.rows; ++row) {
            for (std::size_t col = 0; col < back.cols; ++col) {
                // The image read back is row-major while the record's is column-major, so the
                // pixels are compared by row and column, not by a shared index.
                mismatches += back.indices[row * back.cols + col] != img.view<double>()(row, col);
            }
        }
        EXPECT_EQ(mismatches, 0u);
        // The palette file holds bytes: entry (1, 1) is 221 / 255 in the record and 221 in the
        // file.
        EXPECT_EQ(long(back.palette[1][1]), std::lround(255 * map.view<double>()(1, 1)));
    }
    {
        // One failure more uses up the attempts. There are still 4 pauses, as none follows the
        // last attempt. The message gives the sizes, the path and, at its end, the writer's own
        // reason.
        WriterOverride w(5);
        const auto [id, msg] =
            error_of([&] { calmodel_update_impl(rec, ds, Value(), Value::text(dir / "x.png"), S(0)); });
        EXPECT_EQ(w.writes, 5);
        EXPECT_EQ(w.pauses, 4);
        EXPECT_EQ(id, "calmodel_update_impl07:system");
        const Value& img = rec.field("calimage_info").field("calimage");
        EXPECT_EQ(msg, "Unexpected inability to imwrite calmodel progress image double[" +
                           std::to_string(img.rows()) + "," + std::to_string(img.cols()) +
                           "] with colormap double[256,3] to " + (dir / "x.png") + ": disk full");
    }
    // The real writer's own refusal ends the message.
    WriterOverride w(0);
    const auto [id, msg] = error_of([&] { calmodel_update_impl(rec, ds, Value(), T("progress.bmp"), S(0)); });
    EXPECT_EQ(id, "calmodel_update_impl07:system");
    EXPECT_EQ(w.pauses, 4);
    // Only the middle of the message is checked, since its end is the real writer's wording.
    EXPECT_NE(msg.find(" to progress.bmp: "), std::string::npos) << msg;
    EXPECT_EQ(error_of([&] {
                  // The length of 7 is given because a plain literal would end at the embedded
                  // null and leave just "a". Such a name has to fail instead of writing to a
                  // cut-off path.
                  calmodel_update_impl(rec, ds, Value(), Value::text16(std::u16string(u"a\0b.png", 7)), S(0));
              }).first,
              "calmodel_update_impl07:system");
}

// The fit alone, as the update asks for it: modes 1 and 2 are one mode.
TEST(CalmodelFitModes, OneAndTwoAgreeAndOthersAreRefused) {
    std::vector<Sample> few = walk(14, 6);  // band a: too few links
    for (Sample& s : few) {
        s.ap_band = 0;
        s.ap_antenna_name = survey::testing::kAntenna5G;
    }
    std::vector<Sample> all = walk(30);
    // 30 samples on band bg are enough for a fit and 14 on band a are not, so one record covers
    // both outcomes.
    all.insert(all.end(), few.begin(), few.end());
    const Value rec = update(new_record(), dataset_of(all), 0).calmodel;
    const CalmodelComputePlmodelResult one = calmodel_compute_plmodel_impl(rec, S(1));
    const CalmodelComputePlmodelResult two = calmodel_compute_plmodel_impl(rec, S(2));
    // Outputs in order: the models for a and bg, their errors, then z_tobin.
    for (const auto& [x, y] : {std::pair{one.out1, two.out1}, {one.out2, two.out2}, {one.out3, two.out3},
                               {one.out4, two.out4}, {one.out5, two.out5}}) {
        EXPECT_TRUE(x.identical(y));
    }
    EXPECT_TRUE(one.out1.identical(Value::row({-3.3, -47, 7})));
    EXPECT_TRUE(one.out3.identical(Value::row({INFINITY, INFINITY})));
    EXPECT_TRUE(std::isfinite(one.out4.number_at(1)));
    EXPECT_TRUE(one.out5.identical(rec.field("z_tobin")));
    // A model never updated keeps both defaults.
    const CalmodelComputePlmodelResult fresh = calmodel_compute_plmodel_impl(new_record(), S(1));
    // Band bg has its own default, with -40 where band a has -47.
    EXPECT_TRUE(fresh.out2.identical(Value::row({-3.3, -40, 7})));
    EXPECT_TRUE(fresh.out4.identical(Value::row({INFINITY, INFINITY})));
    for (const Value& mode : {S(3), S(-1), Value::row({0, 1})}) {
        const auto [id, msg] = error_of([&] { calmodel_compute_plmodel_impl(rec, mode); });
        EXPECT_EQ(id, "calmodel_compute_plmodel_impl04:system");
        // The expected text is built with the same display function, so the vector case needs no
        // spelled-out copy.
        EXPECT_EQ(msg, "Unexpected is_mmse_plmodel: expected 0, 1 or 2; observed " + bridge::variable_disp(mode));
    }
}

// Adds access by position, not by handle: stored(0) is the model with handle 1.
class CalmodelUpdateStore : public testing::CalmodelStoreTest {
protected:
    static Value stored(std::size_t k) { return list().element(k); }
};

TEST_F(CalmodelUpdateStore, OnlyASuccessfulUpdateIsStored) {
    // Two equal models: the first goes through failed updates, the second does not and serves as
    // the reference.
    call("init", init_inputs());
    call("init", init_inputs());
    test::ScratchDir dir;
    const Value name = Value::text(dir / "p.png");
    const Value before = stored(0);
    {
        WriterOverride w(5);
        // The failure comes at the very end, after the data, the fit and the image are done, so it
        // shows that the result is stored only after the file is written.
        EXPECT_EQ(error_of([&] { call("update", {S(1), dataset_of(walk(10)), Value(), name, S(0)}); }).first,
                  "calmodel_update_impl07:system");
    }
    EXPECT_EQ(error_of([&] { call("update", {S(1), dataset_of(walk(10)), Value(), name, S(5)}); }).first,
              "calmodel_update_impl06:system");
    // Neither the late failure nor the refused argument may leave a trace in the store.
    EXPECT_TRUE(stored(0).identical(before));
    // Then a valid update on each model: both end alike.
    WriterOverride w(0);
    const CalmodelOutputs a = call("update", {S(1), dataset_of(walk(25)), Value(), name, S(0)});
    const CalmodelOutputs b = call("update", {S(2), dataset_of(walk(25)), Value(), name, S(0)});
    EXPECT_TRUE(a.out2.identical(b.out2));
    EXPECT_TRUE(a.out4.identical(b.out4));
    EXPECT_TRUE(a.out6.identical(Value::row({0, 25})));
    // Starts at 1 because field 0 is the handle, the one field in which the two records must
    // differ.
    for (std::size_t f = 1; f < calmodel_fields().size(); ++f) {
        EXPECT_TRUE(stored(0).field_at(f).identical(stored(1).field_at(f))) << calmodel_fields()[f];
    }
    EXPECT_EQ(stored(0).field("dataset_cache").numel(), 25u);
    EXPECT_EQ(stored(1).field("handle").scalar_value(), 2);
}

}  // namespace
}  // namespace halqon::calibration
