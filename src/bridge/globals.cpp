/*
 * Keeps the process-wide values in one array, indexed by enumerator, and gives each enumerator its
 * text name.
 */
#include "bridge/globals.hpp"

namespace halqon::bridge {
namespace {

std::array<runtime::Value, kGlobalCount>& slots() {
    // Built on the first call, so start-up code in other source files can already use a slot.
    static std::array<runtime::Value, kGlobalCount> values;
    return values;
}

}  // namespace

std::string_view global_name(Global g) {
    switch (g) {
        case Global::site_survey_list: return "site_survey_list";
        case Global::site_survey_handle: return "site_survey_handle";
        case Global::calmodel_list: return "calmodel_list";
        case Global::calmodel_handle: return "calmodel_handle";
        case Global::parameter_list: return "parameter_list";
        case Global::pattern_table: return "pattern_table";
        case Global::pattern_table_smoothed_cache: return "pattern_table_smoothed_cache";
        case Global::gaussian_cdf_sqrtlog_map: return "gaussian_cdf_sqrtlog_map";
        case Global::globalRfProperties: return "globalRfProperties";
    }
    return "";
}

// The enumerator is the index and no range check follows, so kGlobalCount must cover each
// enumerator.
runtime::Value& global(Global g) { return slots()[static_cast<std::size_t>(g)]; }

}  // namespace halqon::bridge
