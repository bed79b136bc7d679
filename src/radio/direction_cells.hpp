// Antenna-pattern cells of the directions from an AP toward grid points,
// without a library atan2 per point.
//
// The cell of a direction is a step function of its two angles: column
// round(deg(mod(azimuth - ap_azimuth, 2 pi))) and row round(deg(elevation +
// pi/2)) on the pattern's one-degree grids, with azimuth = atan2(dy, dx) and
// elevation = atan2(-down, h). Per AP the angle ranges where each step is
// certain are found once, with the exact formula evaluated at their ends; a
// direction is then placed by two cross products against its range's edges.
// Directions within a hair of a step edge, at the AP itself, straight above or
// below, or not finite take the exact formula with std::atan2, so every cell
// is the one the exact formula gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace halqon::radio {

// The exact formula, as the antenna service computes a cell from two angles:
// the 1-based column and row before they are checked against the grids.
double direction_col(double azimuth_rad, double ap_azimuth_rad) noexcept;
double direction_row(double elevation_rad) noexcept;

class DirectionCells {
public:
    // rows x cols: the pattern's elevation and azimuth grids (181 x 361 for
    // one-degree grids). Any ap_azimuth_rad and down are accepted; where the
    // fast placement cannot be set up (non-finite values) every direction
    // takes the exact formula.
    DirectionCells(std::size_t rows, std::size_t cols, double ap_azimuth_rad, double down);

    std::size_t rows() const noexcept { return rows_; }
    std::size_t cols() const noexcept { return cols_; }

    // For each j the direction (dx, dy[j]) horizontally and (h[j], -down)
    // vertically (h the horizontal distance, sqrt(dx^2 + dy[j]^2)):
    // cells[j] = (row - 1) + (col - 1) * rows. A direction whose exact column
    // or row falls outside the grids is reported by its index in bad, with
    // its two angles as std::atan2 gives them, and ends the call; bad < 0
    // when every cell was written.
    struct Bad {
        std::ptrdiff_t index = -1;
        bool column = false;  // the column was out of range (checked first), else the row
        double azimuth_rad = 0, elevation_rad = 0;
    };
    Bad cells(double dx, std::span<const double> dy, std::span<const double> h, std::span<std::uint32_t> cells) const;

    // One direction, as cells() places it: the fast placement alone (false
    // when it leaves the direction to the exact formula). For tests.
    bool fast_cell(double dx, double dy, double h, std::uint32_t& cell) const;

    // The search hints of one row.
    struct Hints {
        std::size_t az = static_cast<std::size_t>(-1), el = static_cast<std::size_t>(-1);
    };
    bool place(double dx, double dy, double h, Hints& hints, std::uint32_t& cell) const noexcept;

private:
    // An angle range of one step value: the open wedge between two unit
    // vectors (counter-clockwise from lo to hi, less than a half-turn apart).
    struct Sector {
        double lo_x, lo_y, hi_x, hi_y;
        double lo_angle, hi_angle;
        std::uint32_t value;  // 0-based column or row
    };
    struct Sectors {
        std::vector<Sector> sectors;          // in angle order
        std::vector<std::uint16_t> bucket;    // first sector ending at or after a bucket's start
        double start = 0, scale = 0;          // bucket of an angle: (angle - start) * scale
        static constexpr std::size_t npos = static_cast<std::size_t>(-1);
        bool inside(std::size_t s, double x, double y) const noexcept {
            const Sector& w = sectors[s];
            return w.lo_x * y - w.lo_y * x > 0 && w.hi_x * y - w.hi_y * x < 0;
        }
        // The sector holding (x, y), or npos: first the hint and its
        // neighbours (a row of bins moves through the sectors in order), then
        // the search from the approximate angle.
        std::size_t find(double x, double y, std::size_t hint) const noexcept;
        std::size_t search(double x, double y, double approx_angle) const noexcept;
    };

    std::size_t rows_, cols_;
    double ap_az_, down_;
    Sectors az_, el_;
};

}  // namespace halqon::radio
