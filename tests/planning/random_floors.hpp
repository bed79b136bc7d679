// Random floors long enough for the prepared outline: wavy sides, concave
// stars, notched rectangles and combs, and sites laid on them as the planner
// lays its APs.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "geometry/polygon_validate.hpp"
#include "planning/outline.hpp"
#include "planning/point_xy.hpp"

namespace halqon::planning::testing {

// Doubles from the generator's integers, the same on every platform.
class Draw {
public:
    explicit Draw(std::uint32_t seed) : rng_(seed) {}
    double unit() { return static_cast<double>(rng_() >> 5) / 134217728.0; }
    double in(double lo, double hi) { return lo + (hi - lo) * unit(); }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

private:
    std::mt19937 rng_;
};

// A closed clockwise ring through the validation the layout engine runs.
inline PointList validated(const PointList& open_ring) {
    return points_from_value(geometry::polygon_xy_ft_validate(to_value(open_ring)).polygon_xy_ft);
}

// W x H with its top side a wave of n vertices.
inline PointList wavy(Draw& d, std::size_t n) {
    const double w = d.in(80, 300), h = d.in(50, 200), amp = d.in(0.5, 8), period = d.in(3.1, 40);
    PointList ring{{0, 0}, {0, h}};
    for (std::size_t k = 1; k <= n; ++k) {
        const double x = w * static_cast<double>(k) / static_cast<double>(n + 1);
        ring.push_back({x, h + amp * std::sin(2 * M_PI * static_cast<double>(k) / period)});
    }
    ring.push_back({w, h});
    ring.push_back({w, 0});
    return ring;
}

// A star of n vertices with random radii, clockwise.
inline PointList star(Draw& d, std::size_t n) {
    const double r = d.in(40, 200), cx = d.in(-500, 500), cy = d.in(-500, 500);
    PointList ring;
    for (std::size_t k = 0; k < n; ++k) {
        const double a = -2 * M_PI * static_cast<double>(k) / static_cast<double>(n);
        const double rk = r * d.in(0.55, 1.0);
        ring.push_back({cx + rk * std::cos(a), cy + rk * std::sin(a)});
    }
    return ring;
}

// A rectangle with m notches 10 ft wide along its top and bottom, on whole feet.
inline PointList notched(Draw& d, std::size_t m) {
    const double depth = std::round(d.in(3, 12));
    const double w = 20.0 * static_cast<double>(m) + 10, h = std::round(d.in(60, 150));
    PointList ring{{0, 0}, {0, h}};
    for (std::size_t k = 0; k < m; ++k) {
        const double x = 20.0 * static_cast<double>(k) + 10;
        ring.push_back({x, h});
        ring.push_back({x, h - depth});
        ring.push_back({x + 10, h - depth});
        ring.push_back({x + 10, h});
    }
    ring.push_back({w, h});
    ring.push_back({w, 0});
    for (std::size_t k = m; k-- > 0;) {
        const double x = 20.0 * static_cast<double>(k) + 10;
        ring.push_back({x + 10, 0});
        ring.push_back({x + 10, depth});
        ring.push_back({x, depth});
        ring.push_back({x, 0});
    }
    return ring;
}

// A comb of m teeth pointing up: every scan line across the teeth meets them all.
inline PointList comb(Draw& d, std::size_t m) {
    const double tooth = d.in(1, 4), gap = d.in(1, 4), len = d.in(20, 80), base = d.in(5, 20);
    PointList ring{{0, 0}, {0, base + len}};
    double x = 0;
    for (std::size_t k = 0; k < m; ++k) {
        ring.push_back({x + tooth, base + len});
        ring.push_back({x + tooth, base});
        x += tooth + gap;
        ring.push_back({x, base});
        ring.push_back({x, base + len});
    }
    ring.push_back({x + tooth, base + len});
    ring.push_back({x + tooth, 0});
    return ring;
}

// Sites as the planner lays them: the outline's vertices (some), a jittered
// lattice inside the box, and a few anywhere.
inline PointList sites_for(Draw& d, const Outline& outline) {
    PointList sites;
    const PointList& ring = outline.points();
    double xmin = ring[0].x, xmax = xmin, ymin = ring[0].y, ymax = ymin;
    for (PointXY p : ring) {
        xmin = std::min(xmin, p.x);
        xmax = std::max(xmax, p.x);
        ymin = std::min(ymin, p.y);
        ymax = std::max(ymax, p.y);
    }
    const std::size_t step = 1 + d.below(4);
    for (std::size_t k = 0; k + 1 < ring.size(); k += step) sites.push_back(ring[k]);
    const double s = std::max(xmax - xmin, ymax - ymin) / d.in(3, 8);
    const double jitter = d.unit() < 0.3 ? 0 : d.in(0, 0.3) * s;
    for (double y = ymin + s / 3; y < ymax; y += s * std::sqrt(3.0) / 2)
        for (double x = xmin + s / 4; x < xmax; x += s) sites.push_back({x + d.in(-jitter, jitter), y + d.in(-jitter, jitter)});
    for (int k = 0; k < 3; ++k) sites.push_back({d.in(xmin, xmax), d.in(ymin, ymax)});
    return sites;
}

// One of the four kinds by seed % 4, of a size that is prepared.
inline PointList random_floor(Draw& d, std::uint32_t seed) {
    switch (seed % 4) {
        case 0: return wavy(d, 100 + d.below(600));
        case 1: return star(d, 100 + d.below(300));
        case 2: return notched(d, 12 + d.below(20));
        default: return comb(d, 24 + d.below(30));
    }
}

}  // namespace halqon::planning::testing
