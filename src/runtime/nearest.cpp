#include "runtime/nearest.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "runtime/error.hpp"

namespace halqon::runtime {
namespace {

struct Sample {
    double x, y, z;
    std::uint32_t id;     // position among the samples given
    std::uint32_t count;  // samples merged into this one
};

// A uniform bucket grid over the samples, holding them bucket by bucket with
// duplicates merged.
class Buckets {
public:
    Buckets(std::span<const double> x, std::span<const double> y, std::span<const double> z) {
        const std::size_t n = x.size();
        if (n >= std::numeric_limits<std::uint32_t>::max()) {
            raise(ids::memory, "Unexpected number of scattered samples: " + std::to_string(n));
        }
        constexpr std::uint32_t skip = std::numeric_limits<std::uint32_t>::max();
        double xlo = INFINITY, xhi = -INFINITY, ylo = INFINITY, yhi = -INFINITY;
        std::size_t used = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
            xlo = std::min(xlo, x[i]);
            xhi = std::max(xhi, x[i]);
            ylo = std::min(ylo, y[i]);
            yhi = std::max(yhi, y[i]);
            ++used;
        }
        if (used == 0) return;
        x0_ = xlo;
        y0_ = ylo;
        const double w = xhi - xlo, h = yhi - ylo;
        // About one sample per bucket, and at most 2n + 1 buckets along either
        // axis, so that a thin strip of samples does not pile into one bucket.
        const double count = static_cast<double>(used);
        cell_ = std::max(std::sqrt(w * h / count), std::max(w, h) / (2 * count));
        if (!(cell_ > 0)) cell_ = 1.0;
        nx_ = static_cast<std::size_t>(w / cell_) + 1;
        ny_ = static_cast<std::size_t>(h / cell_) + 1;

        std::vector<std::uint32_t> bucket(n), start(nx_ * ny_ + 1, 0);
        for (std::size_t i = 0; i < n; ++i) {
            if (!std::isfinite(x[i]) || !std::isfinite(y[i])) {
                bucket[i] = skip;
                continue;
            }
            bucket[i] = static_cast<std::uint32_t>(index(cx(x[i]), cy(y[i])));
            ++start[bucket[i] + 1];
        }
        for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
        std::vector<std::uint32_t> order(used);
        {
            std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
            for (std::size_t i = 0; i < n; ++i)
                if (bucket[i] != skip) order[fill[bucket[i]]++] = static_cast<std::uint32_t>(i);
        }
        // Each bucket's distinct positions, duplicates merged into the first-given
        // sample of their group, which takes the group's mean. The order within a
        // bucket does not matter: ties between samples are broken by position.
        start_.assign(start.size(), 0);
        samples_.reserve(used);
        for (std::size_t b = 0; b + 1 < start.size(); ++b) {
            start_[b] = static_cast<std::uint32_t>(samples_.size());
            const std::size_t first = samples_.size();
            const std::size_t size = start[b + 1] - start[b];
            if (size > 32) {
                // A crowded bucket: bring equal positions together, in the order given.
                std::sort(order.begin() + start[b], order.begin() + start[b + 1],
                          [&](std::uint32_t p, std::uint32_t q) {
                              if (x[p] != x[q]) return x[p] < x[q];
                              if (y[p] != y[q]) return y[p] < y[q];
                              return p < q;
                          });
            }
            for (std::size_t k = start[b]; k < start[b + 1]; ++k) {
                const std::uint32_t s = order[k];
                // Sorted, only the last group can match.
                std::size_t g = size > 32 && samples_.size() > first ? samples_.size() - 1 : first;
                while (g < samples_.size() && !(samples_[g].x == x[s] && samples_[g].y == y[s])) ++g;
                if (g == samples_.size()) {
                    samples_.push_back({x[s], y[s], z[s], s, 1});
                } else {
                    samples_[g].z += z[s];
                    ++samples_[g].count;
                }
            }
        }
        start_.back() = static_cast<std::uint32_t>(samples_.size());
        for (Sample& s : samples_)
            if (s.count > 1) s.z /= static_cast<double>(s.count);
    }

    bool empty() const { return samples_.empty(); }

    // The value of the sample nearest to (qx, qy).
    double nearest(double qx, double qy) const {
        const std::ptrdiff_t cx0 = static_cast<std::ptrdiff_t>(cx(qx));
        const std::ptrdiff_t cy0 = static_cast<std::ptrdiff_t>(cy(qy));
        const std::ptrdiff_t nx = static_cast<std::ptrdiff_t>(nx_), ny = static_cast<std::ptrdiff_t>(ny_);
        double best = INFINITY;
        const Sample* winner = nullptr;
        // A run of cells along one bucket row is one contiguous range of samples.
        auto visit = [&](std::ptrdiff_t i0, std::ptrdiff_t i1, std::ptrdiff_t j) {
            const Sample* s = samples_.data() + start_[index(static_cast<std::size_t>(i0), static_cast<std::size_t>(j))];
            const Sample* e =
                samples_.data() + start_[index(static_cast<std::size_t>(i1), static_cast<std::size_t>(j)) + 1];
            for (; s < e; ++s) {
                const double dx = s->x - qx, dy = s->y - qy;
                const double d = dx * dx + dy * dy;
                if (!winner || d < best || (d == best && s->id < winner->id)) {
                    best = d;
                    winner = s;
                }
            }
        };
        for (std::ptrdiff_t r = 0;; ++r) {
            const std::ptrdiff_t xa = cx0 - r, xb = cx0 + r, ya = cy0 - r, yb = cy0 + r;
            const std::ptrdiff_t i0 = std::max<std::ptrdiff_t>(xa, 0), i1 = std::min(xb, nx - 1);
            // The cells of ring r: whole top and bottom rows, the two ends of the others.
            for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(ya, 0); j <= std::min(yb, ny - 1); ++j) {
                if (j == ya || j == yb) {
                    visit(i0, i1, j);
                } else {
                    if (xa >= 0) visit(xa, xa, j);
                    if (xb < nx && xb != xa) visit(xb, xb, j);
                }
            }
            if (xa <= 0 && ya <= 0 && xb >= nx - 1 && yb >= ny - 1) break;
            // Every sample outside the searched block lies at least `bound` away;
            // the margin covers rounding in the bucket of a sample on a bucket edge.
            double bound = INFINITY;
            if (xa > 0) bound = std::min(bound, qx - (x0_ + static_cast<double>(xa) * cell_));
            if (xb < nx - 1) bound = std::min(bound, x0_ + static_cast<double>(xb + 1) * cell_ - qx);
            if (ya > 0) bound = std::min(bound, qy - (y0_ + static_cast<double>(ya) * cell_));
            if (yb < ny - 1) bound = std::min(bound, y0_ + static_cast<double>(yb + 1) * cell_ - qy);
            bound -= cell_ * 1e-9;
            if (winner && bound > 0 && best < bound * bound) break;
        }
        return winner ? winner->z : std::numeric_limits<double>::quiet_NaN();
    }

private:
    std::size_t cx(double v) const { return clamp_cell((v - x0_) / cell_, nx_); }
    std::size_t cy(double v) const { return clamp_cell((v - y0_) / cell_, ny_); }
    static std::size_t clamp_cell(double t, std::size_t n) {
        if (!(t > 0)) return 0;
        if (t >= static_cast<double>(n - 1)) return n - 1;
        return static_cast<std::size_t>(t);
    }
    std::size_t index(std::size_t i, std::size_t j) const { return i + j * nx_; }

    double x0_ = 0, y0_ = 0, cell_ = 1;
    std::size_t nx_ = 1, ny_ = 1;
    std::vector<std::uint32_t> start_;  // bucket b holds samples_[start_[b] .. start_[b + 1])
    std::vector<Sample> samples_;
};

}  // namespace

std::vector<double> griddata_nearest(std::span<const double> x, std::span<const double> y,
                                     std::span<const double> z, std::span<const double> grid_x,
                                     std::span<const double> grid_y) {
    if (x.size() != y.size() || x.size() != z.size()) {
        raise(ids::dims, "Unexpected scattered samples: x, y and z differ in length");
    }
    const std::size_t rows = grid_y.size(), cols = grid_x.size();
    std::vector<double> out(rows * cols, std::numeric_limits<double>::quiet_NaN());
    const Buckets buckets(x, y, z);
    if (buckets.empty()) return out;
    for (std::size_t j = 0; j < cols; ++j)
        for (std::size_t i = 0; i < rows; ++i) out[i + j * rows] = buckets.nearest(grid_x[j], grid_y[i]);
    return out;
}

}  // namespace halqon::runtime
