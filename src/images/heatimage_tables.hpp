// The step tables and colour maps of the heat-image display types, as
// compile-time constants.
//
// A step table lists rows [x y i] in ascending x: x is the whole heat-map value
// where the step begins, y the displayed quantity (dBm, level, Mbit/s or
// value) and i the 0-based colour index. Types 0 to 13 are the host's display
// types; type 14 stands for an empty heat map.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "runtime/value.hpp"

namespace halqon::images {

struct StepRow {
    int x;
    double y;
    int i;
};

struct Rgb {
    double r, g, b;
};

inline constexpr int kDisplayTypeCount = 15;

namespace detail {

// x = y from `first` to `last`; i = x + 91, except that the first row is 0
// when `first_white` is set.
template <int first, int last>
constexpr std::array<StepRow, last - first + 1> dbm_steps(bool first_white) {
    std::array<StepRow, last - first + 1> t{};
    for (int x = first; x <= last; ++x) t[x - first] = {x, static_cast<double>(x), x + 91};
    if (first_white) t[0].i = 0;
    return t;
}

inline constexpr auto kType0 = dbm_steps<-86, -35>(true);
inline constexpr auto kType5 = dbm_steps<-89, -35>(true);
inline constexpr auto kType6 = dbm_steps<-91, -35>(false);

constexpr std::array<StepRow, 21> levels() {
    std::array<StepRow, 21> t{};
    for (int k = 0; k <= 20; ++k) t[k] = {k, static_cast<double>(k), k};
    return t;
}
inline constexpr auto kType1 = levels();

constexpr std::array<StepRow, 21> values() {
    constexpr int x[21] = {0, 40, 50, 55, 57, 59, 61, 63, 65, 67, 69, 71, 73, 75, 77, 79, 81, 83, 85, 90, 100};
    std::array<StepRow, 21> t{};
    for (int k = 0; k < 21; ++k) t[k] = {x[k], static_cast<double>(x[k]), k};
    return t;
}
inline constexpr auto kType13 = values();

inline constexpr StepRow kType2[] = {{-73, 0, 0},  {-72, 6, 5},   {-71, 9, 6},   {-70, 12, 7}, {-69, 18, 8},
                                     {-66, 24, 9}, {-63, 36, 10}, {-56, 48, 11}, {-53, 54, 12}};
inline constexpr StepRow kType3[] = {{-78, 0, 0}, {-77, 1, 1}, {-76, 2, 2}, {-75, 5.5, 3}, {-73, 11, 4}};
inline constexpr StepRow kType4[] = {{-78, 0, 0},   {-77, 1, 1},  {-76, 2, 2},   {-75, 5.5, 3},  {-73, 11, 4},
                                     {-72, 6, 5},   {-71, 9, 6},  {-70, 12, 7},  {-69, 18, 8},   {-66, 24, 9},
                                     {-63, 36, 10}, {-56, 48, 11}, {-53, 54, 12}};
inline constexpr StepRow kType7[] = {{-77, 0, 0},   {-76, 6.5, 5}, {-72, 13, 7},   {-68, 19.5, 8}, {-66, 26, 9},
                                     {-62, 39, 10}, {-56, 52, 11}, {-54, 58.5, 12}, {-50, 65, 13}};
inline constexpr StepRow kType8[] = {{-81, 0, 0},    {-80, 6.5, 5},  {-78, 13, 7},  {-74, 19.5, 8},
                                     {-72, 26, 9},   {-68, 39, 10},  {-66, 52, 11}, {-60, 58.5, 12},
                                     {-59, 65, 13},  {-58, 78, 14},  {-52, 104, 15}};
inline constexpr StepRow kType9[] = {{-81, 0, 0},    {-80, 6.5, 5},   {-79, 13, 7},   {-78, 19.5, 8},
                                     {-76, 26, 9},   {-74, 39, 10},   {-72, 52, 11},  {-66, 78, 14},
                                     {-62, 104, 15}, {-60, 117, 16},  {-58, 130, 17}};
inline constexpr StepRow kType10[] = {{-79, 0, 0},   {-78, 1, 1},    {-77, 2, 2},    {-76, 6.5, 5},
                                      {-72, 13, 7},  {-68, 19.5, 8}, {-66, 26, 9},   {-62, 39, 10},
                                      {-56, 52, 11}, {-54, 58.5, 12}, {-50, 65, 13}};
inline constexpr StepRow kType11[] = {{-83, 0, 0},    {-82, 1, 1},    {-81, 2, 2},   {-80, 6.5, 5}, {-78, 13, 7},
                                      {-74, 19.5, 8}, {-72, 26, 9},   {-68, 39, 10}, {-66, 52, 11},
                                      {-60, 58.5, 12}, {-59, 65, 13}, {-58, 78, 14}, {-52, 104, 15}};
inline constexpr StepRow kType12[] = {{-83, 0, 0},    {-82, 1, 1},   {-81, 2, 2},    {-80, 6.5, 5},  {-79, 13, 7},
                                      {-78, 19.5, 8}, {-76, 26, 9},  {-74, 39, 10},  {-72, 52, 11},
                                      {-66, 78, 14},  {-62, 104, 15}, {-60, 117, 16}, {-58, 130, 17}};
inline constexpr StepRow kType14[] = {{0, 0, 0}};

}  // namespace detail

// The tables of types 0 to 14, in type order.
inline constexpr std::array<std::span<const StepRow>, kDisplayTypeCount> map_xyi_list = {
    detail::kType0, detail::kType1, detail::kType2,  detail::kType3,  detail::kType4,
    detail::kType5, detail::kType6, detail::kType7,  detail::kType8,  detail::kType9,
    detail::kType10, detail::kType11, detail::kType12, detail::kType13, detail::kType14};

// [type, blank colour index] for types 0 to 14.
inline constexpr std::array<std::array<int, 2>, kDisplayTypeCount> blank_idx0_list = {{
    {0, 0}, {1, 20}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0},
    {8, 0}, {9, 0}, {10, 0}, {11, 0}, {12, 0}, {13, 0}, {14, 0},
}};

// White, then dark purple through blue, cyan, green, yellow and orange to dark red.
inline constexpr Rgb rssi_colormap[] = {
    {1, 1, 1},
    {0.1765, 0, 0.16474},
    {0.16473, 0, 0.22042},
    {0.15296, 0.01254, 0.2761},
    {0.14119, 0.05019, 0.33178},
    {0.12942, 0.08784, 0.38746},
    {0.11765, 0.12549, 0.44314},
    {0.10588, 0.16314, 0.49882},
    {0.094118, 0.20078, 0.55451},
    {0.082353, 0.23843, 0.6102},
    {0.070588, 0.27608, 0.66588},
    {0.058824, 0.31373, 0.72157},
    {0.047059, 0.35137, 0.77725},
    {0.035294, 0.38902, 0.83294},
    {0.023529, 0.42667, 0.88863},
    {0.011765, 0.46431, 0.94431},
    {0.010588, 0.51788, 0.94988},
    {0.0094118, 0.57145, 0.95545},
    {0.0082353, 0.62502, 0.96102},
    {0.0070588, 0.67859, 0.96659},
    {0.0058824, 0.73216, 0.97216},
    {0.0047059, 0.78573, 0.97773},
    {0.0035294, 0.83929, 0.98329},
    {0.0023529, 0.89286, 0.98886},
    {0.0011765, 0.94643, 0.99443},
    {0, 1, 1},
    {0, 1, 0.90637},
    {0, 1, 0.81275},
    {0, 1, 0.71912},
    {0, 1, 0.62549},
    {0, 1, 0.53186},
    {0, 1, 0.43824},
    {0, 1, 0.34461},
    {0, 1, 0.25098},
    {0.16667, 1, 0.20915},
    {0.33333, 1, 0.16732},
    {0.5, 1, 0.12549},
    {0.66667, 1, 0.08366},
    {0.83333, 1, 0.04183},
    {1, 1, 0},
    {1, 0.95472, 0},
    {1, 0.90945, 0},
    {1, 0.86417, 0},
    {1, 0.81889, 0},
    {1, 0.77362, 0},
    {1, 0.72834, 0},
    {1, 0.68307, 0},
    {1, 0.63779, 0},
    {1, 0.59251, 0},
    {1, 0.54724, 0},
    {1, 0.50196, 0},
    {0.91667, 0.4183, 0},
    {0.83333, 0.33464, 0},
    {0.75, 0.25098, 0},
    {0.66667, 0.16732, 0},
    {0.58333, 0.08366, 0},
    {0.5, 0, 0},
};

// Black, a dark-red ramp to red, red through orange to yellow, yellow to white.
inline constexpr Rgb level_colormap[] = {
    {0, 0, 0},           {0.251, 0.1255, 0.1255},  {0.502, 0.251, 0.251},   {0.6265, 0.198, 0.1931},
    {0.751, 0.1451, 0.1353}, {0.8755, 0.0921, 0.0774}, {1, 0.0392, 0.0196},  {1, 0.1765, 0.0168},
    {1, 0.3137, 0.014},  {1, 0.451, 0.0112},       {1, 0.5882, 0.0084},     {1, 0.7255, 0.0056},
    {1, 0.8627, 0.0028}, {1, 1, 0},                {1, 1, 0.1429},          {1, 1, 0.2857},
    {1, 1, 0.4286},      {1, 1, 0.5714},           {1, 1, 0.7143},          {1, 1, 0.8571},
    {1, 1, 1},
};

// One colour per rate class; index 0 white.
inline constexpr Rgb rate_colormap[] = {
    {1, 1, 1},       {0.25, 0, 0.25}, {0, 0, 0.5}, {0.5, 0, 0.25}, {0, 0.5, 0},     {0, 0, 1},
    {0.5, 0.5, 0.5}, {1, 0, 0.5},     {0, 1, 1},   {0, 1, 0},      {1, 0, 0},       {1, 0.5, 0.25},
    {1, 1, 0},       {0.5, 1, 1},     {0.5, 1, 0.5}, {1, 0.5, 0.5}, {1, 0.75, 0.75}, {1, 1, 0.5},
};

inline constexpr Rgb white_colormap[] = {{1, 1, 1}};

static_assert(std::size(rssi_colormap) == 57 && std::size(level_colormap) == 21 && std::size(rate_colormap) == 18);

// A colour map as the 256 x 3 double matrix the writer takes: its rows, then black.
runtime::Value padded_colormap(std::span<const Rgb> rows);

}  // namespace halqon::images
