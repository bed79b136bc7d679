/*
 * Turns a heat-map stack and one client's RSSI values into a probability grid over bins and a
 * position in feet. A job passes through three stages: begin builds the stack and the kernel
 * input, run fills the probability grid, and finish takes the mean bin, snaps it if rails were
 * given and converts it to feet. The order matters, because the kernel input points into the job's
 * own vectors and stack layers, and finish moves the grid out. Jobs with one offset go to the
 * kernel together; the others run one by one through scratch memory kept per thread.
 */
#include "location/node_locate_expected_location.hpp"

#include <cmath>

#include "location/heatmap_get_pdf_censored_log.hpp"
#include "location/rails_and_regions_line_apply.hpp"
#include "location/record_fields.hpp"
#include "runtime/error.hpp"

namespace halqon::location {

using runtime::Value;

namespace {
// Counts bins times offsets: with 4 offsets, grids of up to 524288 bins still use the kept
// scratch.
constexpr std::size_t kKeptScratch = std::size_t{1} << 21;  // doubles (16 MB)
}

namespace {

constexpr const char* kLikelihoodFrame = "heatmap_all_compute_location_probability";
constexpr const char* kExpectedFrame = "node_locate_expected_location";

// Entry k of sigma and of rssi belongs to layer k of the stack, so all three must have the same
// order and length. A NaN RSSI marks an AP that did not hear the client and selects the censored
// term.
LikelihoodJob likelihood_prepare(const HeatmapStack& st, std::span<const double> sigma, std::span<const double> rssi,
                                 std::span<const double> offsets, double min_power_dbm) {
    runtime::Frame frame(kLikelihoodFrame);
    const std::size_t n_ap = st.layers.size(), r = offsets.size();
    LikelihoodJob job;
    kernel::Input& in = job.in;
    in.bins = st.bins();
    in.row_bins = st.nx;
    // The offsets are copied into the job because the kernel reads them later, when the caller's
    // span may be gone.
    job.offsets.assign(offsets.begin(), offsets.end());
    in.offsets_db = job.offsets.data();
    in.offset_count = r;
    in.table = gaussian_cdf_sqrtlog_table();
    // An int8 layer has 256 possible stack values: its term is tabulated per
    // offset and code with the very arithmetic of the kernel's per-bin evaluation.
    std::vector<double>& terms = job.terms;
    std::size_t coded = 0;
    for (const StackLayer& l : st.layers) coded += l.coded ? 1 : 0;
    // Sized in full before the loop takes pointers into it: growing it later would leave the
    // earlier terms pointers dangling.
    terms.resize(coded * r * 256);
    std::vector<kernel::ApTerms>& aps = job.aps;
    aps.resize(n_ap);
    std::size_t next = 0;
    for (std::size_t k = 0; k < n_ap; ++k) {
        const StackLayer& l = st.layers[k].data();
        kernel::ApTerms& a = aps[k];
        a.heard = !std::isnan(rssi[k]);
        // The factor of the squared residual in a normal log-density. With sigma 2 it is -0.125,
        // so a residual of 4 dB contributes -2.
        a.weight = -1 / (2 * (sigma[k] * sigma[k]));
        a.rssi = rssi[k];
        a.level = min_power_dbm;
        a.inv_sigma = 1 / sigma[k];
        if (!l.coded) {
            a.values = l.double_values();
            continue;
        }
        double* t = terms.data() + next * r * 256;
        // Advances for coded layers only, so the blocks of 256 codes by r offsets lie without gaps
        // even when layers of both kinds are mixed.
        ++next;
        for (std::size_t o = 0; o < r; ++o) {
            const double d = offsets[o];
            for (std::size_t c = 0; c < 256; ++c) {
                const double h = l.code_value[c];
                if (a.heard) {
                    const double e = a.rssi - (h - d);
                    // The offsets of one code lie side by side: with r = 3, code 5 at offset 1 is
                    // entry 16.
                    t[c * r + o] = a.weight * (e * e);
                } else {
                    t[c * r + o] = censored_log_scaled(h - d, min_power_dbm, a.inv_sigma, in.table);
                }
            }
        }
        // The codes stay in the stack, which must therefore outlive the job, while the terms
        // belong to the job itself.
        a.codes = l.codes.data();
        a.terms = t;
    }
    in.aps = aps.data();
    in.ap_count = n_ap;
    job.probability = spare_grid(in.bins);  // every value is written by the kernel
    return job;
}

// The kernel of one job; the caller opens its frame.
void likelihood_run(LikelihoodJob& job, kernel::KernelFn fn) {
    // Both branches below leave the result in job.probability; only the place of the intermediate
    // sums differs.
    const kernel::Input& in = job.in;
    const std::size_t r = in.offset_count;
    double* p = job.probability.data();
    // With one offset the terms are summed where their probabilities go: one
    // grid less to pass through the caches. Otherwise the scratch is kept per
    // thread, so that a request does not fault in fresh pages for it on every
    // call; a huge one is not kept.
    thread_local std::vector<double> kept;
    std::vector<double> local;
    std::vector<double>& scratch = in.bins * r <= kKeptScratch ? kept : local;
    // The kept scratch only grows, so a smaller job reuses what a larger one left and must not
    // count on its contents.
    if (r != 1 && scratch.size() < in.bins * r) scratch.resize(in.bins * r);
    double* exp_arg = r == 1 ? p : scratch.data();
    if (fn) {
        fn(in, exp_arg, p);
    } else {
        kernel::compute_location_likelihood(in, exp_arg, p);
    }
}

}  // namespace

std::vector<double> heatmap_all_compute_location_probability(const HeatmapStack& st,
                                                             std::span<const double> sigma,
                                                             std::span<const double> rssi,
                                                             std::span<const double> offsets, double min_power_dbm,
                                                             kernel::KernelFn fn) {
    // The preparation opens and closes its own frame of the same name, so the one opened next is
    // not nested in it.
    LikelihoodJob job = likelihood_prepare(st, sigma, rssi, offsets, min_power_dbm);
    runtime::Frame frame(kLikelihoodFrame);
    likelihood_run(job, fn);
    return std::move(job.probability);
}

// Sums the grid along each axis, then weights the sums by bin index. There is no division by the
// total, so p must already sum to 1: column sums of 0.25 and 0.75 give y = 0.75.
std::array<double, 2> location_mean(std::span<const double> p, std::size_t nx, std::size_t ny) {
    std::vector<double> xm(nx, 0.0), ym(ny, 0.0);
    // Column by column: each row's sum still adds its columns in order.
    for (std::size_t j = 0; j < ny; ++j)
        for (std::size_t i = 0; i < nx; ++i) xm[i] += p[i + j * nx];
    std::size_t j = 0;
    for (; j + 4 <= ny; j += 4)  // four column sums side by side, each in row order
        for (std::size_t i = 0; i < nx; ++i)
            for (std::size_t q = 0; q < 4; ++q) ym[j + q] += p[i + (j + q) * nx];
    for (; j < ny; ++j)
        for (std::size_t i = 0; i < nx; ++i) ym[j] += p[i + j * nx];
    double x = 0, y = 0;
    for (std::size_t i = 0; i < nx; ++i) x += xm[i] * static_cast<double>(i);
    for (std::size_t k = 0; k < ny; ++k) y += ym[k] * static_cast<double>(k);
    return {x, y};
}

ExpectedLocationJob node_locate_expected_location_begin(const NormalisedLocationInfo& location_info, double bin_ft,
                                                        const Value& search_rectangle_ft,
                                                        std::span<const double> sweep_list_db, double min_power_dbm,
                                                        const Value& rails, StackLayerCache* layer_cache) {
    runtime::Frame frame(kExpectedFrame);
    const std::size_t n = location_info.aps.size();
    std::vector<double> rssi(n), sigma(n);
    for (std::size_t k = 0; k < n; ++k) {
        rssi[k] = location_info.aps[k].ap_rssi_dbm;
        // The floor of 0.5 dB keeps 1 / sigma finite. As fmax passes over a NaN, an AP with a NaN
        // deviation also gets 0.5.
        sigma[k] = std::fmax(detail::scalar_of(location_info.aps[k].plmodel_stddev_db, "plmodel_stddev_db"), 0.5);
    }
    const bool snapping = !rails.empty();
    ExpectedLocationJob job;
    job.stack = build_heatmap_stack(location_info, bin_ft, rectangle_on_grid(search_rectangle_ft, bin_ft), snapping,
                                    sweep_list_db.size(), layer_cache);
    // The stack must already sit in the job here, since the kernel input keeps pointers into its
    // layers.
    job.likelihood = likelihood_prepare(job.stack, sigma, rssi, sweep_list_db, min_power_dbm);
    job.rails = rails;
    return job;
}

void node_locate_expected_location_run(std::span<ExpectedLocationJob* const> jobs) {
    runtime::Frame frame(kExpectedFrame);
    runtime::Frame likelihood_frame(kLikelihoodFrame);
    // Those of one offset fill their own grids, together; the others take
    // the thread's scratch in turn.
    std::vector<const kernel::Input*> in;
    // Filled in step with the inputs, so that grid k belongs to input k.
    std::vector<double*> p;
    for (ExpectedLocationJob* job : jobs) {
        LikelihoodJob& l = job->likelihood;
        if (l.in.offset_count == 1) {
            in.push_back(&l.in);
            p.push_back(l.probability.data());
        } else {
            likelihood_run(l, nullptr);
        }
    }
    // The grids are passed twice, as scratch and as result, which is the one-offset arrangement of
    // likelihood_run.
    kernel::compute_location_likelihoods(in.data(), in.size(), p.data(), p.data());
}

// Can be called once per job, after its run, because the probability grid is moved into the
// result.
ExpectedLocation node_locate_expected_location_finish(ExpectedLocationJob& job) {
    runtime::Frame frame(kExpectedFrame);
    const HeatmapStack& st = job.stack;
    ExpectedLocation out;
    out.nx = st.nx;
    out.ny = st.ny;
    out.bin_ft = st.bin_ft;
    out.start_ft = st.start_ft;
    out.location_probability = std::move(job.likelihood.probability);
    std::array<double, 2> xy_idx0 = location_mean(out.location_probability, st.nx, st.ny);
    const double b = st.bin_ft;
    // Index 0 is the centre of the first bin, hence the half bin: start 10 ft, bin 4 ft and index
    // 2 give 10 + 2 + 8 = 20 ft.
    const auto to_ft = [&](const std::array<double, 2>& idx0) {
        return std::array<double, 2>{st.start_ft[0] + b / 2 + b * idx0[0], st.start_ft[1] + b / 2 + b * idx0[1]};
    };
    // Taken before any snapping, so it keeps the plain mean even when xy_ft is moved to the rails.
    out.xy_minvar_ft = to_ft(xy_idx0);
    if (!job.rails.empty()) {
        xy_idx0 = rails_and_regions_line_apply(job.rails, xy_idx0, st.is_exclusion, st.nx, st.ny, st.start_idx, b);
    }
    out.xy_ft = to_ft(xy_idx0);
    return out;
}

ExpectedLocation node_locate_expected_location(const NormalisedLocationInfo& location_info, double bin_ft,
                                               const Value& search_rectangle_ft, std::span<const double> sweep_list_db,
                                               double min_power_dbm, const Value& rails,
                                               StackLayerCache* layer_cache) {
    ExpectedLocationJob job = node_locate_expected_location_begin(location_info, bin_ft, search_rectangle_ft,
                                                                  sweep_list_db, min_power_dbm, rails, layer_cache);
    // A batch of one, so a single location takes the same path as several.
    ExpectedLocationJob* const one[] = {&job};
    node_locate_expected_location_run(one);
    return node_locate_expected_location_finish(job);
}

}  // namespace halqon::location
