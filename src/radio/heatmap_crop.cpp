#include "radio/heatmap_crop.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "runtime/error.hpp"
#include "runtime/ops.hpp"

namespace halqon::radio {

using runtime::Value;

namespace {

// Largest element skipping NaN (NaN only when all are NaN), as the runtime's max
// does. Written as a compare rather than fmax, which is a library call per bin;
// the maxima are only compared, so the sign of a zero does not matter.
inline double nanmax(double a, double b) { return std::isnan(a) || b > a ? b : a; }

// Whether the map holds neither NaN nor a zero of either sign. Then the larger
// of two values is a plain comparison (equal values have equal bits), which
// the compiler can vectorise.
bool no_nan_or_zero(const double* v, std::size_t n) {
    bool ok = true;
    for (std::size_t k = 0; k < n; ++k) ok &= (v[k] == v[k]) & (v[k] != 0);
    return ok;
}

inline double larger(double a, double b) { return b > a ? b : a; }

// Maxima and sums of every row and column of an nx x ny map without NaN or
// zeros, each sum in index order as the general loop adds it. Four column sums
// run side by side so that their additions overlap.
void line_statistics_fast(const double* m, std::size_t nx, std::size_t ny, std::vector<double>& xmax,
                          std::vector<double>& xsum, std::vector<double>& ymax, std::vector<double>& ysum) {
    double* xm = xmax.data();
    double* xs = xsum.data();
    for (std::size_t i = 0; i < nx; ++i) xm[i] = m[i];
    auto column = [&](std::size_t j) {
        const double* c = m + j * nx;
        double mx = c[0];
        for (std::size_t i = 0; i < nx; ++i) {
            mx = larger(mx, c[i]);
            xm[i] = larger(xm[i], c[i]);
            xs[i] += c[i];
        }
        ymax[j] = mx;
    };
    std::size_t j = 0;
    for (; j + 4 <= ny; j += 4) {
        for (std::size_t k = 0; k < 4; ++k) column(j + k);
        const double* c0 = m + j * nx;
        const double* c1 = c0 + nx;
        const double* c2 = c1 + nx;
        const double* c3 = c2 + nx;
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (std::size_t i = 0; i < nx; ++i) {
            s0 += c0[i];
            s1 += c1[i];
            s2 += c2[i];
            s3 += c3[i];
        }
        ysum[j] = s0;
        ysum[j + 1] = s1;
        ysum[j + 2] = s2;
        ysum[j + 3] = s3;
    }
    for (; j < ny; ++j) {
        column(j);
        const double* c = m + j * nx;
        double sum = 0.0;
        for (std::size_t i = 0; i < nx; ++i) sum += c[i];
        ysum[j] = sum;
    }
}

}  // namespace

HeatmapCropResult heatmap_crop(const Value& startbin, const Value& binsz, const Value& MAP, const Value& maxMapSize,
                               const Value& TrimRssiAvg, const Value& TrimRssiMax) {
    runtime::Frame frame("heatmap_crop");
    const Value map = runtime::to_double(MAP);
    const std::size_t nx = map.rows();
    const std::size_t ny = map.empty() ? 0 : map.numel() / nx;
    HeatmapCropResult out;
    if (nx == 0 || ny == 0) {
        out.startbin = Value::row({0, 0});
        out.MAP = Value();
        return out;
    }
    const double trim_avg = TrimRssiAvg.scalar_value();
    const double trim_max = TrimRssiMax.scalar_value();
    const double budget = maxMapSize.scalar_value();
    const auto m = map.view<double>();

    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> xmax(nx, kNaN), xsum(nx, 0.0), ymax(ny, kNaN), ysum(ny, 0.0);
    if (no_nan_or_zero(m.begin(), nx * ny)) {
        line_statistics_fast(m.begin(), nx, ny, xmax, xsum, ymax, ysum);
    } else {
        for (std::size_t j = 0; j < ny; ++j) {
            for (std::size_t i = 0; i < nx; ++i) {
                const double v = m(i, j);
                xmax[i] = nanmax(xmax[i], v);
                ymax[j] = nanmax(ymax[j], v);
                xsum[i] += v;
                ysum[j] += v;
            }
        }
    }
    // Means as sum / count; each line was summed in index order.
    std::vector<double> xavg(nx), yavg(ny);
    for (std::size_t i = 0; i < nx; ++i) xavg[i] = xsum[i] / static_cast<double>(ny);
    for (std::size_t j = 0; j < ny; ++j) yavg[j] = ysum[j] / static_cast<double>(nx);

    auto weak_x = [&](std::size_t i) { return xmax[i] < trim_max && xavg[i] < trim_avg; };
    auto weak_y = [&](std::size_t j) { return ymax[j] < trim_max && yavg[j] < trim_avg; };
    std::size_t xl = 0, xr = 0, yl = 0, yr = 0;
    while (xl < nx && weak_x(xl)) ++xl;
    while (xr < nx && weak_x(nx - 1 - xr)) ++xr;
    while (yl < ny && weak_y(yl)) ++yl;
    while (yr < ny && weak_y(ny - 1 - yr)) ++yr;

    // Budget loop on signed counts: after stage 1 both trims of an axis may
    // cover the whole axis, and the product is then zero or negative.
    auto left = [](std::size_t n, std::size_t a, std::size_t b) {
        return static_cast<double>(n) - static_cast<double>(a) - static_cast<double>(b);
    };
    while (left(nx, xl, xr) * left(ny, yl, yr) > budget) {
        if (static_cast<double>(xl + xr) >= static_cast<double>(nx) - 1) break;
        if (static_cast<double>(yl + yr) >= static_cast<double>(ny) - 1) break;
        const double maxes[4] = {xmax[xl], xmax[nx - 1 - xr], ymax[yl], ymax[ny - 1 - yr]};
        // First smallest; NaN entries are skipped unless all are NaN.
        int best = -1;
        for (int k = 0; k < 4; ++k) {
            if (!std::isnan(maxes[k]) && (best < 0 || maxes[k] < maxes[best])) best = k;
        }
        switch (best) {
            case 0: ++xl; break;
            case 1: ++xr; break;
            case 2: ++yl; break;
            default: ++yr; break;
        }
    }

    if (xl + xr >= nx || yl + yr >= ny) {
        out.startbin = Value::row({0, 0});
        out.MAP = Value();
        return out;
    }
    const double b = binsz.scalar_value();
    // Read with bounds: a start of fewer than two elements fails here.
    const double s1 = startbin.number_at(0), s2 = startbin.number_at(1);
    out.startbin = Value::row({s1 + b * static_cast<double>(xl), s2 + b * static_cast<double>(yl)});
    std::vector<std::size_t> rows(nx - xl - xr), cols(ny - yl - yr);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = xl + i;
    for (std::size_t j = 0; j < cols.size(); ++j) cols[j] = yl + j;
    if (map.is_complex()) {
        out.MAP = runtime::select_rows_cols(map.reshaped(runtime::Dims(nx, ny)), rows, cols);
    } else {
        // The kept block is contiguous in every kept column.
        Value kept = Value::zeros(rows.size(), cols.size());
        double* o = kept.mutable_view<double>().begin();
        for (std::size_t j = 0; j < cols.size(); ++j)
            std::copy_n(m.begin() + xl + (yl + j) * nx, rows.size(), o + j * rows.size());
        out.MAP = std::move(kept);
    }
    return out;
}

}  // namespace halqon::radio
