// Floors of the layout tests, as closed clockwise rings in feet.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "planning/point_xy.hpp"
#include "runtime/value.hpp"

namespace halqon::planning::testing {

inline PointList rectangle_ring(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
}

// An L whose notch is x > 60, y > 60.
inline PointList l_ring() { return {{0, 0}, {0, 100}, {60, 100}, {60, 60}, {100, 60}, {100, 0}, {0, 0}}; }

// A U 300 x 200 ft whose notch, x in (100, 200) above y = 80, is not floor.
inline PointList u_ring() {
    return {{0, 0}, {0, 200}, {100, 200}, {100, 80}, {200, 80}, {200, 200}, {300, 200}, {300, 0}, {0, 0}};
}

// (0,0)-(300,200) with nine notches 20 ft along their side and 15 ft deep: 40
// vertices, 57300 square feet.
inline PointList notched_ring() {
    return {{0, 0},     {0, 60},    {15, 60},   {15, 80},   {0, 80},    {0, 120},   {15, 120},  {15, 140},
            {0, 140},   {0, 200},   {50, 200},  {50, 185},  {70, 185},  {70, 200},  {140, 200}, {140, 185},
            {160, 185}, {160, 200}, {230, 200}, {230, 185}, {250, 185}, {250, 200}, {300, 200}, {300, 110},
            {285, 110}, {285, 90},  {300, 90},  {300, 0},   {250, 0},   {250, 15},  {230, 15},  {230, 0},
            {160, 0},   {160, 15},  {140, 15},  {140, 0},   {70, 0},    {70, 15},   {50, 15},   {50, 0},
            {0, 0}};
}

inline void expect_near_list(const PointList& got, const PointList& want, double tol, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, want[i].x, tol) << what << " row " << i;
        EXPECT_NEAR(got[i].y, want[i].y, tol) << what << " row " << i;
    }
}

}  // namespace halqon::planning::testing
