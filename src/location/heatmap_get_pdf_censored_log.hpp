// The censored-normal term of an AP that did not hear the client: ln Phi(z)
// read from a process-wide table of sqrt(-ln Phi) on a fixed grid of z,
// interpolated linearly, clamped at its ends and squared back.
#pragma once

#include <cmath>
#include <cstddef>

#include "runtime/value.hpp"

namespace halqon::location {

// The filled table (512 x 2 doubles, column-major) as the kernels read it.
struct CensoredTable {
    const double* sqrtlog = nullptr;  // column 2
    double start = 0;                 // column 1, first value
    double step = 0;                  // column 1, second value minus the first
    std::size_t n = 0;                // rows
    double inv_step = 0;              // 1 / step, for the likelihood kernels
};

// The table's slot, filled on first use and then left alone.
CensoredTable gaussian_cdf_sqrtlog_table();
// Fills the slot if it is empty, and nothing else: a batch run across the
// cores fills it before its items start, so they only read it.
void gaussian_cdf_sqrtlog_table_fill();

// Internal linkage: the kernel's instruction-set builds each keep their own copy.
// The 0-based table position of z: rows clamp at both ends, NaN reads row 1.
static inline double map_position_one(double z, const CensoredTable& t) noexcept {
    double q = (z - t.start) / t.step;
    q = q > 0 ? q : 0;  // NaN fails the test and clamps to row 1
    const double last = static_cast<double>(t.n - 1);
    return q < last ? q : last;
}

// Column 2 interpolated at a position from map_position_one.
static inline double map_interp_at(double q, const CensoredTable& t) noexcept {
    const double p = q + 1;
    const double fl = std::floor(p);
    const double ce = std::ceil(p);
    const double rho = 1 - (p - fl);
    const double lo = t.sqrtlog[static_cast<std::size_t>(fl) - 1];
    const double hi = t.sqrtlog[static_cast<std::size_t>(ce) - 1];
    return rho * lo + (1 - rho) * hi;
}

// The interpolated column 2 at z.
static inline double map_interp_one(double z, const CensoredTable& t) noexcept {
    return map_interp_at(map_position_one(z, t), t);
}

// ln Phi((level - predicted) / sigma) for one bin.
static inline double censored_log_one(double predicted, double level, double sigma, const CensoredTable& t) noexcept {
    const double v = map_interp_one((level - predicted) / sigma, t);
    return -(v * v);
}

// The likelihood kernels' form of the term: the divisions by sigma and by
// the table's step become products with reciprocals taken once (inv_sigma =
// 1 / sigma, t.inv_step), so that a vector unit needs no division per bin.
// Within an ulp or two of the position above, so the term moves only in its
// last bits; NaN still reads row 1.
static inline double map_position_scaled(double a, double inv_sigma, const CensoredTable& t) noexcept {
    double q = (a * inv_sigma - t.start) * t.inv_step;
    q = q > 0 ? q : 0;
    const double last = static_cast<double>(t.n - 1);
    return q < last ? q : last;
}

static inline double censored_log_scaled(double predicted, double level, double inv_sigma,
                                         const CensoredTable& t) noexcept {
    const double v = map_interp_at(map_position_scaled(level - predicted, inv_sigma, t), t);
    return -(v * v);
}

// The second column of map_xy (first column ascending in equal steps)
// interpolated at every element of z, in the shape of z.
runtime::Value map_interp(const runtime::Value& z, const runtime::Value& map_xy);

// ln Phi((rssi_censorship_dbm - heatmap) / plmodel_stddev_db) per element, in
// the shape of heatmap (double).
runtime::Value heatmap_get_pdf_censored_log(const runtime::Value& heatmap, const runtime::Value& rssi_censorship_dbm,
                                            const runtime::Value& plmodel_stddev_db);

}  // namespace halqon::location
