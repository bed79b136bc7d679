// Batch location of every surveyed client of a data matrix against per-AP
// heat maps: for each client the floor and AP choice, then the location of one
// client. Clients run side by side on the runtime's workers; results, and the
// error of the first failing client, are those of running them in order. Used
// by the path-loss calibration to score models.
#pragma once

#include <span>
#include <vector>

#include "runtime/value.hpp"

namespace halqon::location {

struct NodeLocateAllResult {
    runtime::Value true_floor_id;          // Nc x 1 cell of texts
    runtime::Value true_xy_ft;             // Nc x 2
    runtime::Value estimated_floor_id;     // Nc x 1 cell of texts
    runtime::Value estimated_xy_ft;        // Nc x 2
    runtime::Value estimated_floor_xy_ft;  // Nc x 2, [Inf Inf] off the true floor
};

// heatmap_info: the column form, one row per AP column of the data matrix.
// rails_and_regions_line_info: snap points of any number of floors, or empty.
// Reads rssi_sensitivity_cutoff_dbm and node_locate_all_use_all_rssis once.
// Inputs are left unchanged; any client's error ends the batch unchanged.
// Called from an item of another parallel loop, the clients run in order on
// that item's thread, and that loop calls gaussian_cdf_sqrtlog_table_fill()
// before its items start (the table must not be filled while items run).
NodeLocateAllResult node_locate_all(const runtime::Value& heatmap_info, const runtime::Value& datamatrix,
                                    const runtime::Value& rails_and_regions_line_info);

// node_locate_all of each heat-map set in turn, against the same data matrix
// and snap points, with the clients of every set in one parallel loop. done
// receives the results in set order. When a set fails, done holds the results
// of the sets before it and the error of that set is raised, as running them
// one after another would.
void node_locate_all_batches(std::span<const runtime::Value> heatmap_infos, const runtime::Value& datamatrix,
                             const runtime::Value& rails_and_regions_line_info,
                             std::vector<NodeLocateAllResult>& done);

}  // namespace halqon::location
