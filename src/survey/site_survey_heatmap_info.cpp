/*
 * Computes one heat map per AP and gathers them into a struct with a row for each AP, plus the
 * summary of map extents by floor. One entry point takes a list of APs and selects their survey
 * data from a dataset; the other takes a ready datamatrix and treats each of its columns as an AP.
 * Both run a parallel loop whose items compute a map into their own slot, store the slots in AP
 * order, and then finish the builder. The terms cache lets the second route reuse prepared work
 * for an AP record seen before.
 */
#include "survey/site_survey_heatmap_info.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "radio/heatmap_parallel.hpp"
#include "radio/plmodel_compute_heatmap_impl.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"
#include "survey/datamatrix_add.hpp"
#include "survey/datamatrix_keys.hpp"
#include "survey/datamatrix_select.hpp"
#include "survey/heatmap_extent_info.hpp"
#include "survey/site_survey_validate.hpp"

namespace halqon::survey {
namespace {

using runtime::Value;

// The rows of heatmap_info, filled AP by AP.
class HeatmapInfoBuilder {
public:
    // All arrays get their final size here, so parallel items can fill their slots without a
    // vector growing under them.
    HeatmapInfoBuilder(std::size_t na, const Value& plmodel_info, Value heatmap_tx_power_dbm)
        : na_(na),
          heatmap_(Value::cell(na, 1)),
          start_ft_(na * 2, 0.0),
          bin_ft_(na, 0.0),
          stddev_(na, 0.0),
          tx_power_(std::move(heatmap_tx_power_dbm)),
          swept_(repeat(plmodel_info.field("client_tx_power_dbm_is_swept"), na)),
          extent_(heatmap_extent_info_init()),
          maps_(na) {
        for (std::size_t i = 0; i < na; ++i) heatmap_.set_cell(i, Value());
    }

    // One AP's map with the model of its band. Items of a parallel loop: it
    // writes only the AP's own slot.
    void compute(std::size_t i, const Value& plmodel_info, double band, const Value& ap, const Value& bin_ft,
                 const Value& cutoff, const Value& bin_num_max, const Value& floorplan_info,
                 const Value& is_heatmap_location, const Value& is_heatmap_site_survey, const Value& datamatrix_ap,
                 radio::HeatmapTerms* terms = nullptr) {
        // Band 0 takes the "a" model and any other value the "bg" model, including the 1 that
        // stands for an empty band.
        const Value& plmodel = plmodel_info.field(band == 0 ? "a" : "bg");
        radio::PlmodelComputeHeatmapResult r =
            radio::plmodel_compute_heatmap_impl(plmodel, ap, bin_ft, cutoff, bin_num_max, floorplan_info,
                                                is_heatmap_location, is_heatmap_site_survey, datamatrix_ap, terms);
        // Checked before the slot is filled, because store reads these elements without looking at
        // the sizes.
        if (r.start_ft.numel() < 2 || r.bin_ft.numel() < 1 || r.plmodel_stddev_db.numel() < 1)
            runtime::raise(runtime::ids::dims, "Unexpected heat-map corner or bin: expected 1x2 and scalars");
        // The floor id is kept with the map, so store does not need the AP record, which may be
        // released by then.
        maps_[i] = {std::move(r), ap.field("floor_id")};
    }

    // In AP order: the AP's floor widens the extents, and its map takes its row.
    void store(std::size_t i, const Value& floorplan_info) {
        Computed& c = maps_[i];
        const radio::PlmodelComputeHeatmapResult& r = c.result;
        start_ft_[i] = r.start_ft.number_at(0);
        // start_ft_ is laid out by column for the na x 2 matrix: with three APs, index 1 puts its
        // first coordinate in slot 1 and its second in slot 4.
        start_ft_[i + na_] = r.start_ft.number_at(1);
        bin_ft_[i] = r.bin_ft.number_at(0);
        stddev_[i] = r.plmodel_stddev_db.number_at(0);
        // The size is read and the extent updated before the heat map is moved out of the slot.
        // Floors are listed by first appearance, so storing out of AP order could reorder the
        // extent records.
        const Value size = Value::row({static_cast<double>(r.heatmap.rows()), static_cast<double>(r.heatmap.cols())});
        extent_ = heatmap_extent_info_update(extent_, floorplan_info, c.floor_id, size, r.start_ft, r.bin_ft);
        heatmap_.set_cell(i, std::move(c.result.heatmap));
        c = {};
    }

    // Moves the members into the result, so it may run only once, after the last store.
    HeatmapInfoResult finish() {
        Value info = Value::make_struct({
            {"heatmap", std::move(heatmap_)},
            {"start_ft", Value::matrix(na_, 2, start_ft_)},
            {"bin_ft", Value::col(bin_ft_)},
            {"plmodel_stddev_db", Value::col(stddev_)},
            {"heatmap_tx_power_dbm", std::move(tx_power_)},
            {"client_tx_power_dbm_is_swept", std::move(swept_)},
        });
        return {std::move(info), std::move(extent_)};
    }

private:
    // A numeric scalar becomes an n x 1 column; anything else is stacked n times, so a 1 x 3 row
    // gives n x 3. With no APs the result is 0 x 1.
    static Value repeat(const Value& v, std::size_t n) {
        if (v.is_numeric() && v.is_scalar()) return Value::filled(runtime::Dims(n, 1), v.number_at(0));
        std::vector<Value> copies(n, v);
        return n == 0 ? Value::zeros(0, 1) : runtime::vertcat(std::span<const Value>(copies));
    }

    struct Computed {
        radio::PlmodelComputeHeatmapResult result;
        Value floor_id;
    };

    std::size_t na_;
    Value heatmap_;
    std::vector<double> start_ft_, bin_ft_, stddev_;
    Value tx_power_, swept_, extent_;
    std::vector<Computed> maps_;  // computed, not yet stored
};

// MATLAB-style "band == 0" on a possibly empty value: empty is not 0.
double band_of(const Value& band) { return band.numel() >= 1 ? band.number_at(0) : 1; }

}  // namespace

// A linear search for an identical AP record, so a record with a changed field counts as a new AP.
// Entries are held by pointer, so a returned reference stays valid while the list grows.
radio::HeatmapTerms& HeatmapTermsCache::for_ap(const Value& ap_info) {
    for (auto& e : entries_) {
        if (e->ap_info.identical(ap_info)) return e->terms;
    }
    if (entries_.size() < kMaxAps) {
        entries_.push_back(std::make_unique<Entry>(Entry{ap_info, radio::HeatmapTerms()}));
        return entries_.back()->terms;
    }
    // Once the cache is full, slots are reused in turn, and a hit does not change the turn. The
    // old terms must be cleared, as they were prepared for a different AP.
    Entry& e = *entries_[next_];
    next_ = (next_ + 1) % kMaxAps;
    e.ap_info = ap_info;
    e.terms.clear();
    return e.terms;
}

HeatmapInfoResult site_survey_ap_info_compute_heatmap_info(const Value& plmodel_info, const Value& ap_info,
                                                           const Value& bin_ft, const Value& rssi_heatmap_cutoff_dbm,
                                                           const Value& heatmap_bin_num_max,
                                                           const Value& floorplan_info,
                                                           const Value& is_heatmap_location,
                                                           const Value& is_heatmap_site_survey,
                                                           const Value& dataset,
                                                           const DatasetColumns* dataset_columns) {
    runtime::Frame frame("site_survey_ap_info_compute_heatmap_info");
    const bool site_survey = flag_is_true(is_heatmap_site_survey);
    Value datamatrix;
    // Built once before the loop and shared by the items, which each select their own AP's part;
    // without a site survey each item gets an empty value instead.
    if (site_survey) {
        datamatrix = dataset_columns ? datamatrix_add(datamatrix_empty(), dataset, *dataset_columns)
                                     : datamatrix_add(datamatrix_empty(), dataset);
    }

    // Every element is an AP, whatever the list's shape.
    const std::size_t na = ap_info.is_struct() ? ap_info.numel() : 0;
    std::vector<Value> powers;
    powers.reserve(na);
    for (std::size_t i = 0; i < na; ++i) powers.push_back(ap_info.field("tx_power_dbm", i));
    Value tx_power = na == 0 ? Value::zeros(0, 1) : runtime::vertcat(std::span<const Value>(powers));

    HeatmapInfoBuilder out(na, plmodel_info, std::move(tx_power));
    radio::parallel_for_heatmaps(
        na,
        [&](std::size_t i) {
            const Value ap = ap_info.element(i);
            const Value datamatrix_ap =
                site_survey ? datamatrix_select_ap_by_ap_info(datamatrix, ap).datamatrix : Value();
            out.compute(i, plmodel_info, band_of(ap.field("band")), ap, bin_ft, rssi_heatmap_cutoff_dbm,
                        heatmap_bin_num_max, floorplan_info, is_heatmap_location, is_heatmap_site_survey,
                        datamatrix_ap);
        },
        [&](std::size_t i) { out.store(i, floorplan_info); });
    return out.finish();
}

HeatmapInfoResult site_survey_datamatrix_compute_heatmap_info(const Value& plmodel_info, const Value& datamatrix,
                                                              const Value& bin_ft,
                                                              const Value& rssi_heatmap_cutoff_dbm,
                                                              const Value& heatmap_bin_num_max,
                                                              const Value& floorplan_info,
                                                              const Value& is_heatmap_location,
                                                              const Value& is_heatmap_site_survey,
                                                              HeatmapTermsCache* terms) {
    runtime::Frame frame("site_survey_datamatrix_compute_heatmap_info");
    const std::size_t na = datamatrix.field("ap_hash_table").rows();
    const Value& dm_ap_info = datamatrix.field("ap_info");
    const Value& bands = dm_ap_info.field("band");
    // The items read bands by position, so a short list is refused before any map is started.
    if (bands.numel() < na) runtime::raise(runtime::ids::index, "Unexpected ap_info.band: expected one per column");

    // Each AP's prepared terms are found before the maps run side by side: an
    // item grows only its own. A record met again (or past the cache's size)
    // gets none; its map is the same without them.
    // A column that cannot be selected is left to its item, which then fails in its place.
    auto select = [&](std::size_t i) {
        return datamatrix_select_ap_by_idx(datamatrix, Value::scalar(static_cast<double>(i + 1)));
    };
    std::vector<ApSelection> columns(na);
    std::vector<radio::HeatmapTerms*> column_terms(na, nullptr);
    std::size_t selected = 0;
    // The first failure ends the loop, even if later columns would succeed: with six columns and a
    // failure at index 3, selected stays 3 and items 3 to 5 select for themselves.
    for (; selected < na; ++selected) {
        const std::size_t i = selected;
        try {
            columns[i] = select(i);
        } catch (const runtime::EngineError&) {
            break;
        }
        if (!terms || i >= HeatmapTermsCache::kMaxAps) continue;
        radio::HeatmapTerms* t = &terms->for_ap(columns[i].ap_info);
        // Two columns with the same record get the same pointer from the cache; only the first
        // keeps it, since two items growing one set of terms at once would be a data race.
        if (std::find(column_terms.begin(), column_terms.begin() + i, t) == column_terms.begin() + i)
            column_terms[i] = t;
    }
    HeatmapInfoBuilder out(na, plmodel_info, dm_ap_info.field("tx_power_dbm"));
    radio::parallel_for_heatmaps(
        na,
        [&](std::size_t i) {
            if (i >= selected) columns[i] = select(i);
            out.compute(i, plmodel_info, bands.number_at(i), columns[i].ap_info, bin_ft, rssi_heatmap_cutoff_dbm,
                        heatmap_bin_num_max, floorplan_info, is_heatmap_location, is_heatmap_site_survey,
                        columns[i].datamatrix, column_terms[i]);
        },
        [&](std::size_t i) {
            // The column's data is released as soon as its map exists; store works from the
            // builder's slot and needs nothing from it.
            columns[i] = {};
            out.store(i, floorplan_info);
        },
        [&](std::size_t i) {
            if (column_terms[i]) column_terms[i]->clear();
        });
    return out.finish();
}

}  // namespace halqon::survey
