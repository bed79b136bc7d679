// The location's likelihood: the heat-map stack matched against the client's
// RSSI vector (a normal term per hearing AP, a censored term per silent one)
// at every transmit-power offset, summed over offsets and normalised; then
// the probability-weighted mean bin, snapped to the rails when it falls in an
// excluded bin.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "location/location_info_build_heatmap_all.hpp"
#include "location/location_info_validate.hpp"
#include "location/location_probability_kernel.hpp"
#include "runtime/value.hpp"

namespace halqon::location {

struct ExpectedLocation {
    std::array<double, 2> xy_ft{}, start_ft{};
    double bin_ft = 0;
    std::size_t nx = 0, ny = 0;
    std::vector<double> location_probability;  // nx x ny, column-major, summing to 1
    std::array<double, 2> xy_minvar_ft{};
};

// A likelihood ready for the kernel: its terms and the grid it fills.
struct LikelihoodJob {
    LikelihoodJob() = default;
    // `in` points into the job's own vectors: a move keeps them, a copy would not.
    LikelihoodJob(LikelihoodJob&&) = default;
    LikelihoodJob& operator=(LikelihoodJob&&) = default;
    LikelihoodJob(const LikelihoodJob&) = delete;
    LikelihoodJob& operator=(const LikelihoodJob&) = delete;

    kernel::Input in;  // points into the vectors below
    std::vector<double> offsets;
    std::vector<kernel::ApTerms> aps;
    std::vector<double> terms;
    std::vector<double> probability;  // bins; the result once run
};

// The location split where the kernel runs, so that a batch can run the
// kernels of several locations together: begin, run (alone or with others),
// finish. Together they give node_locate_expected_location.
struct ExpectedLocationJob {
    HeatmapStack stack;
    LikelihoodJob likelihood;
    runtime::Value rails;
};
ExpectedLocationJob node_locate_expected_location_begin(const NormalisedLocationInfo& location_info, double bin_ft,
                                                        const runtime::Value& search_rectangle_ft,
                                                        std::span<const double> sweep_list_db, double min_power_dbm,
                                                        const runtime::Value& rails_and_regions_line_info,
                                                        StackLayerCache* layer_cache);
// The likelihoods of one job or several; each gives what it gives alone.
void node_locate_expected_location_run(std::span<ExpectedLocationJob* const> jobs);
ExpectedLocation node_locate_expected_location_finish(ExpectedLocationJob& job);

// sweep_list_db: the offsets in dB, already chosen and checked; rails: the
// per-floor snap points or the empty value; layer_cache: a batch's layers.
ExpectedLocation node_locate_expected_location(const NormalisedLocationInfo& location_info, double bin_ft,
                                               const runtime::Value& search_rectangle_ft,
                                               std::span<const double> sweep_list_db, double min_power_dbm,
                                               const runtime::Value& rails_and_regions_line_info,
                                               StackLayerCache* layer_cache = nullptr);

// The normalised probability grid of a stack; sigma already floored. The
// kernel may be named (tests compare the instruction-set builds).
std::vector<double> heatmap_all_compute_location_probability(const HeatmapStack& heatmap_all,
                                                             std::span<const double> plmodel_stddev_db,
                                                             std::span<const double> ap_rssi_dbm,
                                                             std::span<const double> sweep_list_db,
                                                             double min_power_dbm, kernel::KernelFn fn = nullptr);

// The mean position in 0-based continuous bins.
std::array<double, 2> location_mean(std::span<const double> location_probability, std::size_t nx, std::size_t ny);

}  // namespace halqon::location
