// Losses of the walls crossed by the straight line from an AP to grid points.
//
// A wall is charged when the AP-to-point segment and the wall cross properly:
// the AP and the point strictly on opposite sides of the wall's line, and the
// wall's endpoints strictly on opposite sides of the AP-to-point line. Heights
// take no part.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "runtime/value.hpp"

namespace halqon::radio {

// Normal form of each wall's line: unit normal (nx, ny) and offset d, N x 3
// (0x0 for no walls). A zero-length wall gives NaN.
runtime::Value wall_build_pn(const runtime::Value& Walls);

// Everything about the walls of one AP that does not depend on the grid point.
struct WallPrep {
    std::size_t WallCnt = 0;
    std::vector<double> WallLoss;      // dB per wall, in wall order
    std::vector<double> x1, y1, x2, y2;  // pw1, pw2
    std::vector<double> nx, ny, d;     // pnvw, pndw
    std::vector<double> tap;           // the AP's signed distance from each wall's line
    double ax = 0, ay = 0;             // apPt
    std::vector<unsigned char> plain;  // walls that the row search leaves to the full test
};

// Walls is N x 5 (x1, x2, y1, y2, type) with N >= 1; losses are looked up at
// FreqForCalc GHz in the process-wide material table.
WallPrep wall_init(const runtime::Value& Walls, double ax, double ay, double FreqForCalc);

// shadow[j] = minus the sum of the losses of the walls crossed between the AP
// and (px[j], py[j]); every wall is tested against every point.
void wall_get_loss(const WallPrep& prep, std::span<const double> px, std::span<const double> py,
                   std::span<double> shadow);

// The same result for one grid row: the points (X, Y[j]) with Y non-decreasing.
// Per wall it finds the bins the wall shadows from error bounds of the test's
// rounding: where the outcome is certain the loss is added directly, and the
// test itself runs only in the narrow bands where rounding could decide.
class WallRowLoss {
public:
    explicit WallRowLoss(const WallPrep& prep);
    void operator()(double X, std::span<const double> Y, std::span<double> shadow);

private:
    // Per wall, the line of sight's slopes toward its endpoints seen from the
    // AP, so that a row the wall cannot shadow is passed over in a few steps.
    struct Cone {
        double s[2], g[2];  // slope (y - Ay) / (x - Ax), and the scale of its error bound
        int kind = 0;       // 0: no quick test; 1: endpoints on one side of the AP in x; 2: on both
    };
    const WallPrep& prep_;
    std::vector<Cone> cones_;
    std::vector<double> rise_;
};

}  // namespace halqon::radio
