// The nine process-wide values. Each is the empty double until its owner sets
// it; the crash dump saves some of them whole, so owners keep them as Values.
#pragma once

#include <array>
#include <string_view>

#include "runtime/value.hpp"

namespace halqon::bridge {

enum class Global {
    site_survey_list,
    site_survey_handle,
    calmodel_list,
    calmodel_handle,
    parameter_list,
    pattern_table,
    pattern_table_smoothed_cache,
    gaussian_cdf_sqrtlog_map,
    globalRfProperties,
};
inline constexpr std::size_t kGlobalCount = 9;

std::string_view global_name(Global g);
// The slot of a process-wide value, for its owner to read and replace.
runtime::Value& global(Global g);

}  // namespace halqon::bridge
