/*
 * Checks how survey progress is counted per band, from a dataset and from a data matrix. Index 0
 * holds band 0 and index 1 the other bands. The relative progress is the smaller of measurements /
 * 150 and locations / 50, is not capped at 1, and takes its location requirement from an
 * overridable parameter.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "calibration/calibration_fixtures.hpp"
#include "calibration/calmodel_get_progress_impl.hpp"
#include "common/parameter_override.hpp"
#include "survey/dataset_impl.hpp"
#include "survey/survey_test_support.hpp"

namespace halqon::calibration {
namespace {

using runtime::Value;
using survey::testing::Sample;

// n samples of one band at `positions` distinct client positions.
std::vector<Sample> samples(std::size_t n, std::size_t positions, double band) {
    std::vector<Sample> out;
    for (std::size_t k = 0; k < n; ++k) {
        Sample s;
        s.ap_band = band;
        s.ap_antenna_name = band == 0 ? survey::testing::kAntenna5G : survey::testing::kAntenna2G4;
        // Positions repeat every `positions` samples, so the location count equals `positions`
        // once n is at least that large.
        s.client_xyz_ft = {double(k % positions), 1, 3};
        out.push_back(s);
    }
    return out;
}

TEST(Progress, DatasetBranch) {
    const Progress empty = calmodel_get_progress_impl(survey::dataset_init());
    EXPECT_EQ(empty.measurements, (std::array<double, 2>{0, 0}));
    EXPECT_EQ(empty.relative, (std::array<double, 2>{0, 0}));

    // 200 / 150 is 1.33 but 10 / 50 is 0.2, so the locations limit the result.
    const Progress p = calmodel_get_progress_impl(survey::testing::dataset_of(samples(200, 10, 0)));
    EXPECT_EQ(p.measurements, (std::array<double, 2>{200, 0}));
    EXPECT_EQ(p.locations, (std::array<double, 2>{10, 0}));
    EXPECT_EQ(p.relative, (std::array<double, 2>{0.2, 0}));

    EXPECT_EQ(calmodel_get_progress_impl(survey::testing::dataset_of(samples(300, 100, 1))).relative[1], 2);
    EXPECT_EQ(calmodel_get_progress_impl(survey::testing::dataset_of(samples(300, 60, 1))).relative[1], 1.2);

    // Same coordinates on two floors: one location.
    std::vector<Sample> two = samples(2, 1, 1);
    two[1].client_floor_id = two[1].ap_floor_id = "F2";
    EXPECT_EQ(calmodel_get_progress_impl(survey::testing::dataset_of(two)).locations[1], 1);

    // A requirement of 0 makes the location ratio 3 / 0 = Inf for band 0, leaving 30 / 150 as the
    // smaller one. For band 1 it is 0 / 0 = NaN, which must lose against 0 / 150 instead of
    // spreading.
    testing::ParameterOverride req("calmodel_location_num_required", Value::scalar(0));
    const Progress z = calmodel_get_progress_impl(survey::testing::dataset_of(samples(30, 3, 0)));
    EXPECT_EQ(z.relative[0], 30.0 / 150);
    EXPECT_EQ(z.relative[1], 0);  // 0/150 against 0/0
}

TEST(Progress, DataMatrixBranch) {
    // Clients 0..2; APs: band 0, band 1, band 2 (counts as bg).
    const Value dm = testing::make_datamatrix(3, {0, 1, 2},
                                              {{0, 0, -60, 1, -40}, {1, 0, -95, 1, -40}, {1, 1, -60, 1, -40},
                                               {2, 2, -60, 1, -40}, {1, 2, -60, 1, -40}});
    // The link at -95 counts although the least-squares fit would cut it. Client 1 is heard by APs
    // 1 and 2 but is one location, so the second group has three measurements at two locations.
    const Progress p = calmodel_get_progress_impl(dm);
    EXPECT_EQ(p.measurements, (std::array<double, 2>{2, 3}));
    EXPECT_EQ(p.locations, (std::array<double, 2>{2, 2}));
    EXPECT_EQ(p.relative[0], std::fmin(2.0 / 150, 2.0 / 50));
    const Progress bg_only = calmodel_get_progress_impl(testing::make_datamatrix(2, {1}, {{0, 0, -60, 1, -40}}));
    EXPECT_EQ(bg_only.measurements[0], 0);
    EXPECT_EQ(bg_only.locations[0], 0);
}

}  // namespace
}  // namespace halqon::calibration
