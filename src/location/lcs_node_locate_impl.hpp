// The location of one client on one floor: checks and normalisation of the
// inputs, the two answers given without a grid, the transmit-power sweep, the
// likelihood, the error radius and the probability image.
#pragma once

#include <span>
#include <vector>

#include "location/location_info_build_heatmap_all.hpp"
#include "location/node_locate_expected_location.hpp"
#include "runtime/value.hpp"

namespace halqon::location {

namespace ids {
inline constexpr const char* sweep = "lcs_node_locate_impl12:system";
}

struct LcsNodeLocateResult {
    runtime::Value xy_ft, err_ft, start_ft, bin_ft, heatimage_location, xy_minvar_ft;
};

// rails_and_regions_line_info: one floor's snap points, or the empty value.
LcsNodeLocateResult lcs_node_locate_impl(const runtime::Value& location_info, const runtime::Value& search_rectangle_ft,
                                         const runtime::Value& min_power_dbm,
                                         const runtime::Value& rails_and_regions_line_info = {});

// The parameters a location reads, taken from the table once for a batch.
struct LocateParams {
    bool input_checking_enable = true;
    runtime::Value sweep_db;  // node_locate_client_tx_power_dbm_sweep_db, as stored
};
LocateParams locate_params_read();

// What a batch of locations gives each of its clients' locations.
struct LocateOptions {
    StackLayerCache* layer_cache = nullptr;  // heat-map layers shared by the batch's clients
    bool xy_only = false;  // only xy_ft is read: err_ft, heatimage_location and xy_minvar_ft are left empty
    const LocateParams* params = nullptr;  // null: read from the table
};
// The same location; checks, errors and xy_ft as above.
LcsNodeLocateResult lcs_node_locate_impl(const runtime::Value& location_info, const runtime::Value& search_rectangle_ft,
                                         const runtime::Value& min_power_dbm,
                                         const runtime::Value& rails_and_regions_line_info,
                                         const LocateOptions& options);

// The same location split where its kernel runs, so that a batch can run the
// kernels of several clients together: begin, then run (one job or several),
// then finish; errors and results are those of lcs_node_locate_impl, whose
// steps these are.
struct LocateJob {
    bool answered = false;  // without a grid: `result` holds the answer
    LcsNodeLocateResult result;
    bool xy_only = false;
    ExpectedLocationJob expected;
};
LocateJob lcs_node_locate_begin(const runtime::Value& location_info, const runtime::Value& search_rectangle_ft,
                                const runtime::Value& min_power_dbm, const runtime::Value& rails_and_regions_line_info,
                                const LocateOptions& options);
void lcs_node_locate_run(std::span<LocateJob* const> jobs);
LcsNodeLocateResult lcs_node_locate_finish(LocateJob& job);

// The offsets of a sweep value: its first rows() entries in column-major
// order. Fails with error 12 unless there is at least one, none is NaN and
// one is finite.
std::vector<double> sweep_offsets(const runtime::Value& sweep_list_db);

}  // namespace halqon::location
