#include "survey/datamatrix_ap2ap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "survey/datamatrix_add.hpp"
#include "survey/datamatrix_impl.hpp"
#include "survey_test_support.hpp"

namespace halqon::survey {
namespace {

using runtime::Dims;
using runtime::Value;
using namespace testing;

// One sample per AP, all heard by one client; APs keep the list's order when
// their x positions ascend in key order.
Sample ap_at(double x, double band, double power = 20) {
    Sample s;
    s.ap_xyz_ft = {x, 0, 10};
    s.ap_band = band;
    s.ap_antenna_name = band == 0 ? kAntenna5G : kAntenna2G4;
    s.ap_tx_power_dbm = power;
    s.ap_azimuth_rad = 0.5;
    return s;
}
Value matrix_of(const std::vector<Sample>& aps) { return datamatrix_add(Value(), dataset_of(aps)); }

Value models(double shadow_a = 7, double shadow_bg = 7) {
    return Value::make_struct({{"a", Value::row({-3.5, -30, shadow_a})}, {"bg", Value::row({-2.5, -40, shadow_bg})}});
}

Value ap2ap(const Value& dm, const Value& plmodel, const Value& floor_idx, const Value& loss = Value::row({0, 15, 30}),
            const Value& floor_z = Value::col({0, 0, 0})) {
    return datamatrix_impl(Value::text("ap2ap_rssi_dbm"), std::vector<Value>{dm, plmodel, floor_z, floor_idx, loss}).out1;
}

// Power plus the sender's gain toward azimuth az and the receiver's toward az + pi (level).
double level_link(const Sample& sender, const Sample& receiver, double az) {
    return sender.ap_tx_power_dbm + gain_toward(sender, az, 0) + gain_toward(receiver, az + std::numbers::pi, 0);
}

TEST(DatamatrixAp2Ap, PairsByBand) {
    // A (bg) at x 100, B (bg) 0.5 ft away, C (a) at x 300 and D (a) at x 400.
    const Sample a = ap_at(100, 1, 20), b = ap_at(100.5, 1, 17), c = ap_at(300, 0, 14), d = ap_at(400, 0, 11);
    const Value dm = matrix_of({a, b, c, d});
    const Value r = ap2ap(dm, models(), Value::col({1, 1, 1, 1}));
    ASSERT_EQ(r.dims(), Dims(4, 4));
    const auto v = r.view<double>();
    // Across bands: NaN both ways.
    for (std::size_t bg = 0; bg < 2; ++bg)
        for (std::size_t aa = 2; aa < 4; ++aa) EXPECT_TRUE(std::isnan(v(bg, aa)) && std::isnan(v(aa, bg)));
    // Diagonal: distance term 0, gains toward azimuth 0 and pi.
    EXPECT_NEAR(v(0, 0), level_link(a, a, 0) - 40, 1e-9);
    EXPECT_NEAR(v(3, 3), level_link(d, d, 0) - 30, 1e-9);
    // Closer than 1 m: distance term 0 too. Entry (r, t) is at r of t.
    EXPECT_NEAR(v(1, 0), level_link(a, b, 0) - 40, 1e-9);
    EXPECT_NEAR(v(0, 1), level_link(b, a, std::numbers::pi) - 40, 1e-9);
    // Band a: the a model over 100 ft.
    const double term = 10 * std::log10(100 * 0.30479999999999996);
    EXPECT_NEAR(v(3, 2), level_link(c, d, 0) - 3.5 * term - 30, 1e-9);

    // The shadowing element plays no part.
    EXPECT_TRUE(ap2ap(dm, models(1, 99), Value::col({1, 1, 1, 1})).identical(r));
}

TEST(DatamatrixAp2Ap, FloorsAndSizes) {
    const Sample a = ap_at(100, 1), b = ap_at(200, 1);
    const Value dm = matrix_of({a, b});
    const Value same_v = ap2ap(dm, models(), Value::col({1, 1})), apart_v = ap2ap(dm, models(), Value::col({1, 3}));
    const auto same = same_v.view<double>(), apart = apart_v.view<double>();
    EXPECT_NEAR(same(0, 1) - apart(0, 1), 30, 1e-9);
    EXPECT_NEAR(same(1, 0) - apart(1, 0), 30, 1e-9);
    EXPECT_EQ(same(0, 0), apart(0, 0));

    const Value one = ap2ap(matrix_of({a}), models(), Value::scalar(2));
    ASSERT_EQ(one.dims(), Dims(1, 1));
    EXPECT_NEAR(one.scalar_value(), level_link(a, a, 0) - 40 - 0, 1e-9);

    struct Case {
        const char* name;
        Value plmodel, floor_idx, loss, floor_z;
        const char* id;
    };
    const Value missing_bg = Value::make_struct({{"a", Value::row({-3.5, -30, 7})}});
    const std::vector<Case> cases = {
        {"floor beyond floor_z_ft", models(), Value::col({1, 4}), Value::row({0, 15, 30}), Value::col({0, 0, 0}),
         "runtime_index01:system"},
        {"separation beyond the losses", models(), Value::col({1, 3}), Value::row({0, 15}), Value::col({0, 0, 0}),
         "runtime_index01:system"},
        {"floor_idx of another length", models(), Value::col({1}), Value::row({0, 15, 30}), Value::col({0, 0, 0}),
         "runtime_dims01:system"},
        {"model without bg", missing_bg, Value::col({1, 1}), Value::row({0, 15, 30}), Value::col({0, 0, 0}),
         "runtime_field01:system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of([&] { ap2ap(dm, c.plmodel, c.floor_idx, c.loss, c.floor_z); }).first, c.id);
    }
    EXPECT_EQ(error_of([&] {
                  datamatrix_impl(Value::text("ap2ap_rssi_dbm"), std::vector<Value>{dm, models(), Value::col({0})});
              }).first,
              "runtime_args01:system");
}

TEST(DatamatrixAp2Ap, FloorHeightsRaiseTheAps) {
    // Two floors 30 ft apart: the upper AP is seen 30 ft up, the lower 30 ft down.
    const Sample a = ap_at(100, 1), b = ap_at(100, 1);
    Sample upper = b;
    upper.ap_floor_id = "F2";
    upper.client_floor_id = "F2";
    const Value dm = matrix_of({a, upper});
    const Value r = ap2ap(dm, models(), Value::col({1, 2}), Value::row({0, 15}), Value::col({0, 30}));
    const auto v = r.view<double>();
    const double term = 10 * std::log10(30 * 0.30479999999999996);
    const double elevation = std::numbers::pi / 2;
    const double at_upper = a.ap_tx_power_dbm + gain_toward(a, 0, elevation) + gain_toward(upper, std::numbers::pi, -elevation);
    EXPECT_NEAR(v(1, 0), at_upper - 2.5 * term - 40 - 15, 1e-9);
}

}  // namespace
}  // namespace halqon::survey
