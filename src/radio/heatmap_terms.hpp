// The parts of one AP's heat map that do not depend on the path-loss slope and
// one-metre gain, kept for a caller that computes many maps of the same AP on
// the same floor plan with different models.
//
// Per bin of a lattice in absolute bin indices it holds shadow + EIRP (walls,
// antenna pattern, transmit power) and 10*log10(max(d_m, 1)). A map from the
// terms is (shadow + tx) + (slope * L + gain), the same operations in the same
// order as a map computed from scratch, so the two agree bit for bit. The
// lattice grows to cover every grid asked of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/value.hpp"

namespace halqon::radio {

// Filled and read by plmodel_compute_heatmap_impl; a caller only owns it.
// Default-constructed terms are empty; any AP, bin size or wall set other than
// the one they were prepared for makes them start afresh.
class HeatmapTerms {
public:
    // What the values depend on besides slope, gain and the grid.
    struct Key {
        runtime::Value band, antenna_name, xyz, azimuth, elevation, tx_power;
        // Bit patterns of x, y, z, azimuth, elevation, tx power and bin size, so
        // that -0 and 0 stay apart.
        std::uint64_t bits[7] = {};
        bool same_as(const Key& o) const;
    };

    bool matches_ap(const Key& k) const { return valid_ && key_.same_as(k); }
    bool matches_walls(const runtime::Value& walls) const { return valid_ && walls_.identical(walls); }
    const runtime::Value& azimuth_pattern() const { return azimuth_pattern_; }

    // Bin indices: the lattice covers [i0, i0 + nx) x [j0, j0 + ny).
    bool covers(double i0, double j0, std::size_t nx, std::size_t ny) const;

    // The lattice after a successful fill, and its key.
    void assign(Key key, runtime::Value azimuth_pattern, runtime::Value walls, double i0, double j0,
                std::size_t nx, std::size_t ny, std::vector<double> shadow_tx, std::vector<double> log_distance);
    void clear() noexcept;

    bool valid() const noexcept { return valid_; }
    double i0() const noexcept { return i0_; }
    double j0() const noexcept { return j0_; }
    std::size_t nx() const noexcept { return nx_; }
    std::size_t ny() const noexcept { return ny_; }
    // Column-major nx x ny, bin (i, j) at i + j * nx.
    const std::vector<double>& shadow_tx() const noexcept { return shadow_tx_; }
    const std::vector<double>& log_distance() const noexcept { return log_distance_; }

private:
    bool valid_ = false;
    Key key_;
    runtime::Value azimuth_pattern_, walls_;
    double i0_ = 0, j0_ = 0;
    std::size_t nx_ = 0, ny_ = 0;
    std::vector<double> shadow_tx_, log_distance_;
};

}  // namespace halqon::radio
