// How far the survey of each band has come: measurements and distinct client
// locations per band, [band a, band bg], and the smaller of their ratios to the
// required numbers.
#pragma once

#include <array>

#include "runtime/value.hpp"

namespace halqon::calibration {

struct Progress {
    std::array<double, 2> relative, measurements, locations;
};

// in1 is a dataset (it has client_xyz_ft: validated, every sample counts,
// locations compared exactly across floors) or a data matrix (present links,
// client rows with a present link; every band other than 0 is bg).
Progress calmodel_get_progress_impl(const runtime::Value& in1);

runtime::Value row_of(const std::array<double, 2>& v);

}  // namespace halqon::calibration
