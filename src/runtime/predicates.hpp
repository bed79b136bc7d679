// Exact geometric predicates on double coordinates.
#pragma once

namespace halqon::runtime {

// Sign of the orientation of the triangle (a, b, c): +1 when counterclockwise,
// -1 when clockwise, 0 when the three points are collinear, decided exactly
// (a floating-point filter first, an exact expansion where it cannot decide).
int orient2d(double ax, double ay, double bx, double by, double cx, double cy);

}  // namespace halqon::runtime
