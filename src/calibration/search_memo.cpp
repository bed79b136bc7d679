/*
 * Remembers the heat maps and the client locations of one search run, so that a path-loss model
 * met again costs a lookup. Maps are filed under the model and either one band or the full AP set,
 * and the full set is assembled from the two bands where possible. Locations are filed under the
 * located data, the snap points, the model and the site-survey flag, which means callers must pass
 * maps that belong to the model they name. Switched off, the same methods compute afresh and store
 * nothing. Optional counters tally the work actually done, so lookups add nothing to them.
 */
#include "calibration/search_memo.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <unordered_map>

#include "bridge/row_table.hpp"
#include "geometry/heatmap_extent_to_rails_and_regions_line.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"
#include "survey/datamatrix_select.hpp"
#include "survey/heatmap_extent_info.hpp"
#include "survey/site_survey_heatmap_info.hpp"

namespace halqon::calibration {

using runtime::Value;

namespace {

std::size_t ap_columns(const Value& datamatrix) { return datamatrix.field("ap_hash_table").rows(); }

}  // namespace

// Sorts the survey's AP columns by band: bands 0, 1, 0 give rows_a_ {0, 2} and rows_bg_ {1}. The
// order within a list is the survey's column order, which assemble relies on when it lays the band
// maps back.
SearchMemo::SearchMemo(RunInputs in, bool enabled, SearchCounts* counts)
    : in_(std::move(in)), enabled_(enabled), counts_(counts) {
    const std::size_t na = ap_columns(in_.datamatrix);
    const Value& band = in_.datamatrix.field("ap_info").field("band");
    // With no usable band per AP the columns cannot be split; all_maps then computes the full set
    // directly.
    if (band.numel() < na || !band.is_numeric()) {
        two_bands_only_ = false;
        return;
    }
    for (std::size_t j = 0; j < na; ++j) {
        const double b = band.number_at(j);
        if (b == 0)
            rows_a_.push_back(j);
        else if (b == 1)
            rows_bg_.push_back(j);
        else
            two_bands_only_ = false;
    }
}

// Computes the full AP set without looking at the memo. terms_all_ goes with the full data matrix
// only; band_maps passes terms_a_ or terms_bg_ with the band matrices.
SearchMemo::Maps SearchMemo::compute_all(const Value& plmodel_info, bool site_survey) {
    if (counts_) counts_->heatmaps += ap_columns(in_.datamatrix);
    survey::HeatmapInfoResult r = survey::site_survey_datamatrix_compute_heatmap_info(
        plmodel_info, in_.datamatrix, in_.bin_ft, in_.rssi_heatmap_cutoff_dbm, in_.heatmap_bin_num_max,
        in_.floorplan_info, in_.is_heatmap_location, Value::scalar(site_survey ? 1 : 0), &terms_all_);
    return {std::move(r.heatmap_info), geometry::heatmap_extent_to_rails_and_regions_line(r.heatmap_extent_info)};
}

// Band is 0, 1, or -1 for the full set. The run inputs are not part of the key, so a memo serves
// just one set of them. The returned pointer leads into maps_ and must be used before maps_
// changes.
const SearchMemo::MapEntry* SearchMemo::find_maps(int band, const Value& plmodel_info, bool site_survey) const {
    for (const MapEntry& e : maps_)
        if (e.band == band && e.site_survey == site_survey && e.plmodel_info.identical(plmodel_info)) return &e;
    return nullptr;
}

Value SearchMemo::band_maps(int band, const Value& plmodel_info) {
    if (enabled_)
        if (const MapEntry* e = find_maps(band, plmodel_info, false)) return e->maps.heatmap_info;
    const Value& dm = band == 0 ? in_.datamatrix_a : in_.datamatrix_bg;
    if (counts_) counts_->heatmaps += ap_columns(dm);
    survey::HeatmapInfoResult r = survey::site_survey_datamatrix_compute_heatmap_info(
        plmodel_info, dm, in_.bin_ft, in_.rssi_heatmap_cutoff_dbm, in_.heatmap_bin_num_max, in_.floorplan_info,
        in_.is_heatmap_location, Value::scalar(0), band == 0 ? &terms_a_ : &terms_bg_);
    // Band entries carry an empty Value for the snap points, which are derived for full sets only.
    if (enabled_) maps_.push_back({band, false, plmodel_info, {r.heatmap_info, Value()}});
    return std::move(r.heatmap_info);
}

// The maps of both bands laid into survey column order, with the snap points
// the full computation would derive from them (floors in column order).
Value SearchMemo::assemble(const Value& plmodel_info) {
    const Value a = band_maps(0, plmodel_info);
    const Value bg = band_maps(1, plmodel_info);
    const std::size_t na = ap_columns(in_.datamatrix);
    // Repeats the first row of a band that has columns, to get a table with the right fields and
    // one row per AP. The two steps below overwrite all these rows, because assemble runs only
    // when the columns split fully into bands 0 and 1.
    Value full = bridge::struct_ridx(rows_a_.empty() ? bg : a, std::vector<std::size_t>(na, 0));
    if (!rows_a_.empty()) full = bridge::struct_set_ridx(full, rows_a_, a);
    if (!rows_bg_.empty()) full = bridge::struct_set_ridx(full, rows_bg_, bg);
    return full;
}

// The snap points that the full computation derives from the same maps: the
// floors' rectangles widened AP by AP in column order.
Value SearchMemo::snap_points_of(const Value& heatmap_info) {
    const std::size_t na = ap_columns(in_.datamatrix);
    const Value& hm = heatmap_info.field("heatmap");
    const Value& start = heatmap_info.field("start_ft");
    const Value& bin = heatmap_info.field("bin_ft");
    const Value& floors = in_.datamatrix.field("ap_info").field("floor_id");
    // start_ft is read as two columns of na rows, so the second coordinate of AP j sits at j + na
    // and 2 * na entries are needed.
    if (hm.numel() < na || start.numel() < 2 * na || bin.numel() < na)
        runtime::raise(runtime::ids::dims, "Unexpected heat-map rows: expected one per AP column");
    Value extent = survey::heatmap_extent_info_init();
    for (std::size_t j = 0; j < na; ++j) {
        const Value& map = hm.cell_at(j);
        // A floor list that is not a cell, or is too short, is replaced by asking the data matrix
        // for the AP; that index counts from 1, hence j + 1.
        const Value floor =
            floors.is_cell() && floors.numel() >= na
                ? floors.cell_at(j)
                : survey::datamatrix_select_ap_by_idx(in_.datamatrix, Value::scalar(static_cast<double>(j + 1)))
                      .ap_info.field("floor_id");
        extent = survey::heatmap_extent_info_update(
            extent, in_.floorplan_info, floor,
            Value::row({static_cast<double>(map.rows()), static_cast<double>(map.cols())}),
            Value::row({start.number_at(j), start.number_at(j + na)}), Value::scalar(bin.number_at(j)));
    }
    return geometry::heatmap_extent_to_rails_and_regions_line(extent);
}

// Files maps the caller already holds, so that the model in use is not computed again when it
// turns up among the candidates. An entry already present is kept.
void SearchMemo::enter_band_maps(int band, const Value& plmodel_info, const Value& heatmap_info) {
    if (!enabled_ || find_maps(band, plmodel_info, false)) return;
    maps_.push_back({band, false, plmodel_info, {heatmap_info, Value()}});
}

// Files a full set under -1 and derives its snap points from the maps handed in, which therefore
// need one row per survey AP.
void SearchMemo::enter_all_maps(const Value& plmodel_info, const Value& heatmap_info) {
    if (!enabled_ || find_maps(-1, plmodel_info, false)) return;
    maps_.push_back({-1, false, plmodel_info, {heatmap_info, snap_points_of(heatmap_info)}});
}

SearchMemo::Maps SearchMemo::all_maps(const Value& plmodel_info, bool site_survey) {
    if (!enabled_) return compute_all(plmodel_info, site_survey);
    if (const MapEntry* e = find_maps(-1, plmodel_info, site_survey)) return e->maps;
    const std::size_t na = ap_columns(in_.datamatrix);
    Maps m;
    // Assembly is ruled out for site-survey maps, since band_maps computes with that flag at 0,
    // for columns outside the two bands, and for a survey without APs, which has no row to build
    // the table from.
    if (site_survey || !two_bands_only_ || na == 0) {
        m = compute_all(plmodel_info, site_survey);
    } else {
        m.heatmap_info = assemble(plmodel_info);
        m.rails_and_regions_line_info = snap_points_of(m.heatmap_info);
    }
    maps_.push_back({-1, site_survey, plmodel_info, m});
    return m;
}

// Limits the stored maps to one model. Stored locations are left alone, so a model dropped here
// can still be answered by locate.
void SearchMemo::keep_maps_of(const Value& plmodel_info) {
    std::erase_if(maps_, [&](const MapEntry& e) { return !e.plmodel_info.identical(plmodel_info); });
}

// Located column j takes the map of the survey column with the same AP key;
// a column the survey lacks gets an empty map.
Value SearchMemo::located_maps(const Value& survey_maps, const Value& located) const {
    const Value& survey_keys = in_.datamatrix.field("ap_hash_table");
    const Value& located_keys = located.field("ap_hash_table");
    // With the same keys in the same order the maps already fit.
    if (survey_keys.identical(located_keys)) return survey_maps;
    const std::size_t ns = survey_keys.rows(), nl = located_keys.rows();
    constexpr std::size_t missing = static_cast<std::size_t>(-1);
    std::vector<std::size_t> idx(nl, missing);
    if (survey_keys.is_cell() && located_keys.is_cell()) {
        std::unordered_map<std::u16string, std::size_t> pos;
        // Walking backwards lets the first of several equal keys win: with the keys x, y, x, the
        // entry for x is set to 2 and then to 0.
        for (std::size_t j = ns; j-- > 0;) pos[survey_keys.cell_at(j).to_u16string()] = j;
        for (std::size_t j = 0; j < nl; ++j) {
            auto it = pos.find(located_keys.cell_at(j).to_u16string());
            if (it != pos.end()) idx[j] = it->second;
        }
    } else {
        // Keys that are not cells cannot be looked up as text, so columns are paired by position,
        // and those beyond the survey's count stay missing.
        for (std::size_t j = 0; j < nl && j < ns; ++j) idx[j] = j;
    }
    std::vector<std::size_t> rows(nl);
    bool any_missing = false;
    for (std::size_t j = 0; j < nl; ++j) {
        any_missing |= idx[j] == missing;
        // Row 0 stands in for a missing column, to keep the row count at nl; its map is emptied
        // further down.
        rows[j] = idx[j] == missing ? 0 : idx[j];
    }
    if (!any_missing) return bridge::struct_ridx(survey_maps, rows);
    Value out;
    if (ns > 0) {
        out = bridge::struct_ridx(survey_maps, rows);
    } else {
        // An empty survey has no row 0 to borrow, so the fields are built at nl rows: empty cells,
        // or zeros with at least one column.
        out = survey_maps;
        for (std::size_t f = 0; f < survey_maps.num_fields(); ++f) {
            const Value& field = survey_maps.field_at(f);
            out.set_field_at(f, field.is_cell() ? Value::cell(nl, 1)
                                                : Value::zeros(nl, std::max<std::size_t>(1, field.cols())));
        }
    }
    Value heatmap = out.field("heatmap");
    for (std::size_t j = 0; j < nl; ++j)
        if (idx[j] == missing) heatmap.set_cell(j, Value::zeros(0, 0));
    out.set_field("heatmap", std::move(heatmap));
    return out;
}

// The maps themselves are not compared; the model and the flag stand for them. The flag is tested
// first and the located data last, so most mismatches end before the larger values are compared.
const SearchMemo::BatchEntry* SearchMemo::find_batch(const Value& located, const Value& snap,
                                                    const Value& plmodel_info, bool site_survey) const {
    for (const BatchEntry& e : batches_)
        if (e.site_survey == site_survey && e.plmodel_info.identical(plmodel_info) && e.snap.identical(snap) &&
            e.located.identical(located))
            return &e;
    return nullptr;
}

// On a hit survey_maps is not looked at. If laying out or locating throws, nothing is stored or
// counted.
location::NodeLocateAllResult SearchMemo::locate(const Value& survey_maps, const Value& located,
                                                 const Value& rails_and_regions_line_info, const Value& plmodel_info,
                                                 bool site_survey) {
    if (enabled_)
        if (const BatchEntry* e = find_batch(located, rails_and_regions_line_info, plmodel_info, site_survey))
            return e->result;
    const auto started = std::chrono::steady_clock::now();
    location::NodeLocateAllResult r =
        location::node_locate_all(located_maps(survey_maps, located), located, rails_and_regions_line_info);
    if (counts_) {
        ++counts_->batches;
        counts_->batch_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    if (enabled_) batches_.push_back({located, rails_and_regions_line_info, plmodel_info, site_survey, r});
    return r;
}

// Answers done[k] for set k, in order. On an error done holds the results of the sets before the
// failing one, and the error is raised after done has been filled; plmodel_search reads the
// failing candidate from its size.
void SearchMemo::locate_batches(std::span<const Value> survey_maps, const Value& located,
                                const Value& rails_and_regions_line_info, std::span<const Value> plmodel_infos,
                                bool site_survey, std::vector<location::NodeLocateAllResult>& done) {
    done.clear();
    const std::size_t n = std::min(survey_maps.size(), plmodel_infos.size());
    // Without the memo each set is located alone: the reference the shared
    // loop must match.
    if (!enabled_) {
        // A throw from locate leaves done with the sets finished so far, which matches the shared
        // path below.
        for (std::size_t k = 0; k < n; ++k)
            done.push_back(locate(survey_maps[k], located, rails_and_regions_line_info, plmodel_infos[k], site_survey));
        return;
    }
    // The sets met before are answered from the memo; the others are located
    // together, up to the first whose maps cannot be laid out.
    std::vector<const location::NodeLocateAllResult*> known(n, nullptr);
    std::vector<Value> maps;
    std::vector<std::size_t> fresh;
    std::exception_ptr failed;
    std::vector<const char*> unwound;
    // The number of leading sets that can be answered; it shrinks to the index of the first
    // failing set.
    std::size_t usable = n;
    for (std::size_t k = 0; k < n; ++k) {
        if (const BatchEntry* e = find_batch(located, rails_and_regions_line_info, plmodel_infos[k], site_survey)) {
            known[k] = &e->result;
            continue;
        }
        // Equal models among the new ones are located once.
        bool repeat = false;
        // A repeat is left out of fresh, so that it takes no place in the shared loop; its answer
        // is copied from the first equal set further down.
        for (std::size_t f : fresh) repeat = repeat || plmodel_infos[f].identical(plmodel_infos[k]);
        if (repeat) continue;
        try {
            maps.push_back(located_maps(survey_maps[k], located));
        } catch (...) {
            failed = std::current_exception();
            unwound = runtime::detail::thread_unwound();
            // Later sets are not looked at, but the new ones gathered before k are still located,
            // because their results, or an earlier error, come first.
            usable = k;
            break;
        }
        fresh.push_back(k);
    }
    std::vector<location::NodeLocateAllResult> results;
    if (!fresh.empty()) {
        const auto started = std::chrono::steady_clock::now();
        try {
            location::node_locate_all_batches(maps, located, rails_and_regions_line_info, results);
        } catch (...) {
            failed = std::current_exception();
            unwound = runtime::detail::thread_unwound();
            // results holds the finished sets in order, so its size points at the one that failed.
            // With fresh {0, 2, 3} and one result, usable becomes 2 and sets 0 and 1 are answered.
            // This error comes before any layout error and so replaces it.
            usable = results.size() < fresh.size() ? fresh[results.size()] : usable;
        }
        if (counts_) {
            counts_->batches += results.size();
            counts_->batch_seconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        }
    }
    // The memo may grow below: results are copied out first.
    std::vector<location::NodeLocateAllResult> answers;
    answers.reserve(usable);
    std::size_t next = 0;
    // One answer is added per k, so answers[j] stays the answer of set j, which the copying of
    // repeats depends on.
    for (std::size_t k = 0; k < usable; ++k) {
        if (known[k]) {
            answers.push_back(*known[k]);
        } else if (next < fresh.size() && fresh[next] == k) {
            answers.push_back(results[next++]);
        } else {
            // Neither known nor fresh means a repeat of an earlier new set. That set lies before k
            // and has its answer already.
            for (std::size_t j = 0; j < k; ++j)
                if (!known[j] && plmodel_infos[j].identical(plmodel_infos[k])) {
                    answers.push_back(answers[j]);
                    break;
                }
        }
    }
    // Stored even when a later set failed, so finished work is not repeated. The pointers in known
    // are no longer used at this point.
    for (std::size_t f = 0; f < next; ++f)
        batches_.push_back(
            {located, rails_and_regions_line_info, plmodel_infos[fresh[f]], site_survey, results[f]});
    // Must come before the rethrow, or the caller would lose the finished results along with the
    // position of the failure.
    done = std::move(answers);
    if (failed) {
        runtime::detail::thread_unwound() = unwound;
        std::rethrow_exception(failed);
    }
}

}  // namespace halqon::calibration
