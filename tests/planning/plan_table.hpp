// A table of planning requests on random floors of a hundred vertices or more
// (long wavy sides, concave stars, notched rectangles, combs) with random plan types, and the text form
// of their replies: every output field, each double as its bit pattern. The
// table of replies in tests/fixtures is this text as the planner wrote it
// before regions were clipped against parts of the outline (one line per entry,
// entry(0) to entry(kEntries - 1); a change meant to alter plans writes it anew).
#pragma once

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "planning/plan_info_get_ap_plan_impl.hpp"
#include "planning/random_floors.hpp"
#include "runtime/value.hpp"

namespace halqon::planning::plan_table {

using runtime::Value;

using testing::Draw;

inline Value ring_value(const std::vector<double>& x, const std::vector<double>& y) {
    std::vector<double> d(x);
    d.insert(d.end(), y.begin(), y.end());
    return Value::from_vector<double>(runtime::Dims(x.size(), 2), d);
}

// The floor of entry k: an open ring, clockwise or not (the engine orients it).
inline Value floor_of(Draw& d, std::uint32_t k) {
    std::vector<double> x, y;
    const auto add = [&](double px, double py) {
        x.push_back(px);
        y.push_back(py);
    };
    switch (k % 4) {
        case 0: {  // a wavy top side
            const double w = d.in(80, 220), h = d.in(50, 120), amp = d.in(0.5, 6), period = d.in(3.1, 30);
            const std::size_t n = 100 + d.below(150);
            add(0, 0);
            add(0, h);
            for (std::size_t i = 1; i <= n; ++i)
                add(w * static_cast<double>(i) / static_cast<double>(n + 1),
                    h + amp * std::sin(2 * M_PI * static_cast<double>(i) / period));
            add(w, h);
            add(w, 0);
            break;
        }
        case 1: {  // a star
            const std::size_t n = 100 + d.below(60);
            const double r = d.in(50, 150);
            for (std::size_t i = 0; i < n; ++i) {
                const double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n), ri = r * d.in(0.6, 1.0);
                add(ri * std::cos(a), ri * std::sin(a));
            }
            break;
        }
        case 2: {  // notches 4 ft wide every 8 ft along top and bottom, on whole feet
            const std::size_t m = 24 + d.below(8);
            const double depth = std::round(d.in(3, 12)), h = std::round(d.in(60, 120)), w = 8.0 * static_cast<double>(m) + 4;
            add(0, 0);
            add(0, h);
            for (std::size_t i = 0; i < m; ++i) {
                const double px = 8.0 * static_cast<double>(i) + 4;
                add(px, h);
                add(px, h - depth);
                add(px + 4, h - depth);
                add(px + 4, h);
            }
            add(w, h);
            add(w, 0);
            for (std::size_t i = m; i-- > 0;) {
                const double px = 8.0 * static_cast<double>(i) + 4;
                add(px + 4, 0);
                add(px + 4, depth);
                add(px, depth);
                add(px, 0);
            }
            break;
        }
        default: {  // a comb
            const std::size_t m = 24 + d.below(10);
            const double tooth = d.in(2, 4), gap = d.in(2, 4), len = d.in(30, 80), base = d.in(10, 30);
            double px = 0;
            add(0, 0);
            add(0, base + len);
            for (std::size_t i = 0; i < m; ++i) {
                add(px + tooth, base + len);
                add(px + tooth, base);
                px += tooth + gap;
                add(px, base);
                add(px, base + len);
            }
            add(px + tooth, base + len);
            add(px + tooth, 0);
            break;
        }
    }
    return ring_value(x, y);
}

inline Value plan_types_of(Draw& d) {
    static const char* const kinds[] = {"coverage", "location", "location_with_monitor_mode", "demand", "override"};
    std::vector<Value> v{Value::text(kinds[d.below(5)])};
    if (d.unit() < 0.6) v.push_back(Value::text(kinds[d.below(5)]));
    return Value::cell_col(std::move(v));
}

inline void append_bits(std::string& out, const Value& v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, " [%zux%zu]", v.rows(), v.cols());
    out += buf;
    const auto view = v.view<double>();
    for (std::size_t i = 0; i < view.size(); ++i) {
        std::uint64_t bits;
        const double x = view[i];
        std::memcpy(&bits, &x, sizeof bits);
        std::snprintf(buf, sizeof buf, " %016" PRIx64, bits);
        out += buf;
    }
}

inline constexpr std::uint32_t kEntries = 32;

// The reply of entry k as one line.
inline std::string entry(std::uint32_t k) {
    Draw d(1000 + k);
    const Value floor = floor_of(d, k);
    const Value plan_type = plan_types_of(d);
    const Value radio = Value::make_struct({{"band", Value::scalar(1)},
                                            {"tx_power_dbm", Value::scalar(d.in(5, 20))},
                                            {"antenna_name", Value::text("DIPOLE-SWIVEL-2G4")},
                                            {"mac_data_rate_mbps", Value::text("6")},
                                            {"elevation_rad", Value::scalar(0)}});
    const Value plmodel = Value::make_struct({{"a", Value::row({-3.3, -47, 7})},
                                              {"bg", Value::row({-3.3, -40, 7})},
                                              {"client_tx_power_dbm_is_swept", Value::scalar(0)}});
    const Value accuracy = Value::scalar(d.in(6, 15));
    const Value users = Value::scalar(std::round(d.in(20, 200)));
    const ApPlanResult r = plan_info_get_ap_plan_impl(radio, floor, plan_type, Value::text("safe"), Value::text("safe"),
                                                      Value::scalar(10), users, Value::scalar(1500), accuracy, plmodel,
                                                      Value::scalar(0));
    std::string line = "entry " + std::to_string(k) + ":";
    append_bits(line, r.num_ap_per_plan_type);
    append_bits(line, r.ap_xy_ft);
    append_bits(line, r.is_monitor_mode);
    return line;
}

}  // namespace halqon::planning::plan_table
