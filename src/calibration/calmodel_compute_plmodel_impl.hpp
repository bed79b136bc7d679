// Path-loss models of one calibration model's survey data: the per-band
// least-squares fit alone (modes 1 and 2), or that fit as the start of the
// location-scored search, with and without walls (mode 0). The record is only
// read.
#pragma once

#include "runtime/value.hpp"

namespace halqon::calibration {

struct CalmodelComputePlmodelResult {
    // Modes 1 and 2: plmodel a, plmodel bg, err_a, err_bg, z_tobin.
    // Mode 0: plmodel_extended_with_wall_info, plmodel_extended_without_wall_info,
    // use_wall_for_location_is_recommended; out4 and out5 empty.
    runtime::Value out1, out2, out3, out4, out5;
};

CalmodelComputePlmodelResult calmodel_compute_plmodel_impl(const runtime::Value& calmodel,
                                                           const runtime::Value& is_mmse_plmodel);

}  // namespace halqon::calibration
