// The heat maps and batch locations of one search run, computed once each.
// A run asks for the same maps and the same locations several times (each
// pass's first candidate is the model it starts from, the chosen candidate is
// recomputed, the statistics repeat the final scoring); the memo answers the
// repeats with the first result. Keys hold everything a result depends on
// besides the run's fixed inputs, so answers are those of a fresh computation.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "location/node_locate_all.hpp"
#include "runtime/value.hpp"
#include "survey/site_survey_heatmap_info.hpp"

namespace halqon::calibration {

// How much work a run did: heat maps computed, batches located and the time
// the batches took (seconds).
struct SearchCounts {
    std::size_t heatmaps = 0;
    std::size_t batches = 0;
    double batch_seconds = 0;
};

// What stays fixed for a run: the survey data matrix with its band parts, the
// map settings and the floor plan.
struct RunInputs {
    runtime::Value datamatrix, datamatrix_a, datamatrix_bg;
    runtime::Value bin_ft, rssi_heatmap_cutoff_dbm, heatmap_bin_num_max, floorplan_info, is_heatmap_location;
};

class SearchMemo {
public:
    // With enabled false every request is computed afresh (the reference the
    // memo must match). counts, when given, is the caller's tally.
    SearchMemo(RunInputs in, bool enabled, SearchCounts* counts);
    SearchMemo(SearchMemo&&) = default;

    struct Maps {
        runtime::Value heatmap_info, rails_and_regions_line_info;
    };
    // The maps of every survey AP column under plmodel_info, corrected by the
    // survey samples when site_survey is set, with their snap points.
    Maps all_maps(const runtime::Value& plmodel_info, bool site_survey);
    // The uncorrected maps of one band's AP columns (band 0: datamatrix_a,
    // band 1: datamatrix_bg), in their column order.
    runtime::Value band_maps(int band, const runtime::Value& plmodel_info);

    // Locates the clients of `located` with survey_maps (one row per survey AP
    // column, all computed under plmodel_info and site_survey): located column
    // j takes the row of the survey column with the same AP key, or an empty map.
    location::NodeLocateAllResult locate(const runtime::Value& survey_maps, const runtime::Value& located,
                                         const runtime::Value& rails_and_regions_line_info,
                                         const runtime::Value& plmodel_info, bool site_survey);

    // locate() of each set of survey maps in turn (plmodel_infos: the model of
    // each set), the sets not met before located together. done receives the
    // results in order; when one fails, done holds those before it and its
    // error is raised, as locating them one after another would.
    void locate_batches(std::span<const runtime::Value> survey_maps, const runtime::Value& located,
                        const runtime::Value& rails_and_regions_line_info,
                        std::span<const runtime::Value> plmodel_infos, bool site_survey,
                        std::vector<location::NodeLocateAllResult>& done);

    // Enters maps of every survey column under plmodel_info (uncorrected) that
    // the caller put together from band maps.
    void enter_all_maps(const runtime::Value& plmodel_info, const runtime::Value& heatmap_info);

    // Enters the uncorrected maps of one band's columns under plmodel_info.
    void enter_band_maps(int band, const runtime::Value& plmodel_info, const runtime::Value& heatmap_info);

    // Drops the maps of every model but plmodel_info (the passes move on).
    void keep_maps_of(const runtime::Value& plmodel_info);

    const RunInputs& inputs() const { return in_; }
    // Survey rows of band 0 and band 1 (0-based, column order).
    const std::vector<std::size_t>& rows_of_band(int band) const { return band == 0 ? rows_a_ : rows_bg_; }

private:
    Maps compute_all(const runtime::Value& plmodel_info, bool site_survey);
    runtime::Value assemble(const runtime::Value& plmodel_info);
    runtime::Value snap_points_of(const runtime::Value& heatmap_info);
    runtime::Value located_maps(const runtime::Value& survey_maps, const runtime::Value& located) const;

    struct MapEntry {
        int band;  // 0, 1, or -1 for every column
        bool site_survey;
        runtime::Value plmodel_info;
        Maps maps;
    };
    struct BatchEntry {
        runtime::Value located, snap, plmodel_info;
        bool site_survey;
        location::NodeLocateAllResult result;
    };
    const BatchEntry* find_batch(const runtime::Value& located, const runtime::Value& snap,
                                 const runtime::Value& plmodel_info, bool site_survey) const;
    const MapEntry* find_maps(int band, const runtime::Value& plmodel_info, bool site_survey) const;

    RunInputs in_;
    bool enabled_;
    SearchCounts* counts_;
    std::vector<std::size_t> rows_a_, rows_bg_;
    bool two_bands_only_ = true;  // every survey column is band 0 or 1
    // Prepared terms of the maps, one cache per data matrix the maps come from
    // (the run's floor plan is fixed).
    survey::HeatmapTermsCache terms_all_, terms_a_, terms_bg_;
    std::vector<MapEntry> maps_;
    std::vector<BatchEntry> batches_;
};

}  // namespace halqon::calibration
