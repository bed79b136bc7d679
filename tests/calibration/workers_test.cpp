// The calibration model's maps and the path-loss search give the same bits on
// one worker and on several.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "calibration/calmodel_compute_plmodel_impl.hpp"
#include "calibration/calmodel_init_impl.hpp"
#include "common/parameter_override.hpp"
#include "common/workers.hpp"
#include "runtime/ops.hpp"
#include "survey_fixture.hpp"

namespace halqon::calibration {
namespace {

using runtime::Value;
using halqon::testing::with_workers;

// Azimuth grows with x, so APs in different places also point in different directions and their
// maps cannot be swapped unnoticed.
Value ap(double x, double y, double band, double tilt) {
    return Value::make_struct({{"mac_address", Value::text("00:00:00:00:00:01")},
                               {"floor_id", Value::text("f1")},
                               {"xyz_ft", Value::row({x, y, 10})},
                               {"azimuth_rad", Value::scalar(0.05 * x)},
                               {"elevation_rad", Value::scalar(tilt)},
                               {"tx_power_dbm", Value::scalar(20)},
                               {"band", Value::scalar(band)},
                               {"antenna_name", Value::text(band == 0 ? "CEILING-MOUNT-5G" : "CEILING-MOUNT-2G4")}});
}

TEST(CalibrationWorkers, InitMapsEqualOnOneAndEightWorkers) {
    std::vector<Value> aps;
    // Nine APs are one more than the larger worker count, so eight workers cannot take just one
    // each. Bands, tilts and positions vary, with x running from 10 to 98 on the 120 ft floor.
    for (int k = 0; k < 9; ++k) aps.push_back(ap(10.0 + 11 * k, 15.0 + 7 * (k % 4), k % 3 == 0 ? 0 : 1, -0.26 + 0.01 * k));
    std::vector<Value> in(12);
    in[0] = testing::survey_floorplan(true);
    in[1] = Value::text("f1");
    in[2] = runtime::vertcat(std::span<const Value>(aps));
    in[3] = Value::row({120, 120});
    in[5] = Value::scalar(4);
    auto init = [&] { return calmodel_init_impl(1, in).calmodel; };
    const auto one = with_workers(1, init);
    const auto eight = with_workers(8, init);
    // The single-worker run must succeed first; otherwise two equal failures would pass the error
    // comparison below.
    ASSERT_FALSE(one.failed) << one.identifier << " " << one.message;
    HALQON_EXPECT_SAME_ERROR(one, eight);
    EXPECT_TRUE(one.result.identical(eight.result));
    // Unchecked, a tilt the pattern service refuses fails the same AP's map either way.
    testing::ChecksOff off;
    // Two APs are broken, 7 and 4. With several workers the later one may fail first, yet the
    // reported error must match the serial run. The init lambda captures the inputs by reference,
    // so it sees these changes.
    in[2].set_field("elevation_rad", Value::scalar(NAN), 7);
    in[2].set_field("elevation_rad", Value::scalar(NAN), 4);
    const auto bad_one = with_workers(1, init);
    const auto bad_eight = with_workers(8, init);
    EXPECT_EQ(bad_one.identifier, "antenna06:system");
    HALQON_EXPECT_SAME_ERROR(bad_one, bad_eight);
}

TEST(CalibrationWorkers, SearchChoosesTheSameModelsOnOneTwoAndEightWorkers) {
    for (bool walls : {true, false}) {
        // Built once outside the lambda, so every worker count searches the same record.
        const Value rec = testing::survey_calmodel(testing::survey_datamatrix({testing::dual_band_aps()}), walls);
        auto compute = [&] {
            const CalmodelComputePlmodelResult r = calmodel_compute_plmodel_impl(rec, Value::scalar(0));
            return std::vector<Value>{r.out1, r.out2, r.out3};
        };
        const auto one = with_workers(1, compute);
        ASSERT_FALSE(one.failed) << one.message;
        // The serial result is the baseline for both counts, on floorplans with and without the
        // wall.
        for (std::size_t workers : {2, 8}) {
            const auto many = with_workers(workers, compute);
            HALQON_EXPECT_SAME_ERROR(one, many);
            // Stops before indexing if a run returned fewer than the three outputs.
            ASSERT_EQ(many.result.size(), 3u);
            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_TRUE(one.result[k].identical(many.result[k])) << walls << " " << workers << " " << k;
        }
    }
}

}  // namespace
}  // namespace halqon::calibration
