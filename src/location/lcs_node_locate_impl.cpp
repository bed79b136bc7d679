/*
 * Locates one client in three stages, so that the costly middle stage can be shared by several
 * clients. The first stage checks and normalises the inputs and either settles the answer at once,
 * when no AP has a map or the rectangle has no area, or prepares a likelihood job. The second runs
 * the prepared jobs together and skips the settled ones. The third turns a job into its result by
 * moving data out of it, so it may be called once per job and only after the run. The
 * single-client call goes through the same three stages with one job.
 */
#include "location/lcs_node_locate_impl.hpp"

#include <array>
#include <cmath>

#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "location/location_info_validate.hpp"
#include "location/location_inputs_validate.hpp"
#include "location/location_probability_kernel.hpp"
#include "location/node_locate_expected_location.hpp"
#include "location/rails_and_regions_line_apply.hpp"
#include "location/record_fields.hpp"
#include "runtime/error.hpp"

namespace halqon::location {

using runtime::Value;
using namespace detail;

namespace {

Value row2(const std::array<double, 2>& v) { return Value::row({v[0], v[1]}); }

// The one point stands in for the position, the grid start and the minimum-variance position, and
// the image is the empty value.
LcsNodeLocateResult without_grid(const std::array<double, 2>& xy, double err, double bin_ft) {
    return {row2(xy), Value::scalar(err), row2(xy), Value::scalar(bin_ft), Value(), row2(xy)};
}

// No AP has a map: the centre of the strongest AP's (empty) map rectangle,
// from the given records; NaN RSSI passed over, the first AP when all are NaN.
std::array<double, 2> strongest_ap_start(const Value& location_info) {
    // The order here fixes the indices into pos used below: 0 is start_ft, 1 bin_ft, 2 heatmap and
    // 3 ap_rssi_dbm.
    static constexpr std::array<const char*, 4> kFields = {"start_ft", "bin_ft", "heatmap", "ap_rssi_dbm"};
    const auto pos = field_positions(location_info, "location_info", kFields);
    const std::size_t n = location_info.numel();
    if (n == 0) {
        runtime::raise(runtime::ids::index,
                       "Unexpected location_info: expected at least one AP; observed " +
                           bridge::variable_disp(location_info));
    }
    std::size_t best = 0;
    double best_v = std::nan("");
    for (std::size_t e = 0; e < n; ++e) {
        const double v = scalar_of(location_info.field_at(pos[3], e), "ap_rssi_dbm");
        // The strict comparison keeps the earliest AP among equals, and the first number found
        // replaces the NaN start.
        if (!std::isnan(v) && (std::isnan(best_v) || v > best_v)) {
            best = e;
            best_v = v;
        }
    }
    const auto start = pair_of(location_info.field_at(pos[0], best), "start_ft");
    const double bin = scalar_of(location_info.field_at(pos[1], best), "bin_ft");
    const Value& h = location_info.field_at(pos[2], best);
    // Half the map's extent is added to its start: 10 rows of 4 ft from 100 ft give 120 ft. A map
    // with 0 rows gives the start itself.
    return {start[0] + bin * static_cast<double>(h.rows()) / 2, start[1] + bin * static_cast<double>(h.cols()) / 2};
}

}  // namespace

std::vector<double> sweep_offsets(const Value& sweep) {
    std::vector<double> out;
    if (sweep.is_numeric() && !sweep.is_complex() && sweep.numel() > 0) {
        // The count is the number of rows, so a 1x3 row vector contributes just its first element
        // while a 3x1 column contributes all three.
        const std::size_t r = sweep.rows();
        out.reserve(r);
        for (std::size_t t = 0; t < r; ++t) out.push_back(sweep.number_at(t));
    }
    // Infinite offsets are accepted as long as a finite one stands beside them; a single NaN
    // rejects the sweep.
    bool any_nan = false, any_finite = false;
    for (double d : out) {
        any_nan = any_nan || std::isnan(d);
        any_finite = any_finite || std::isfinite(d);
    }
    // No offset gives 0/0 probabilities and a NaN offset NaN ones: either way
    // the estimate would be NaN with no error.
    if (out.empty() || any_nan || !any_finite) {
        runtime::raise(ids::sweep,
                       "Unexpected node_locate_client_tx_power_dbm_sweep_db: expected at least one finite offset; "
                       "observed " +
                           bridge::variable_disp(sweep));
    }
    return out;
}

// Reads the same switch and parameter row that the begin step reads for itself when it is given no
// params, so both ways see the same settings.
LocateParams locate_params_read() { return {bridge::input_checking_enabled(), bridge::parameter_row(3)}; }

LcsNodeLocateResult lcs_node_locate_impl(const Value& location_info, const Value& search_rectangle_ft,
                                         const Value& min_power_dbm, const Value& rails_in) {
    return lcs_node_locate_impl(location_info, search_rectangle_ft, min_power_dbm, rails_in, LocateOptions{});
}

namespace {
constexpr const char* kFrame = "lcs_node_locate_impl";
}

LocateJob lcs_node_locate_begin(const Value& location_info, const Value& search_rectangle_ft,
                                const Value& min_power_dbm, const Value& rails_in, const LocateOptions& options) {
    runtime::Frame frame(kFrame);
    LocateJob job;
    job.xy_only = options.xy_only;
    // An empty value of whatever shape or class becomes the plain empty value, so the later steps
    // meet one form of "no rails".
    const Value rails = rails_in.empty() ? Value() : rails_in;
    const bool checks = options.params ? options.params->input_checking_enable : bridge::input_checking_enabled();
    if (checks) rails_and_regions_line_info_validate(rails);
    // Runs even with the checks off, because the steps below work on its normalised APs and common
    // bin. The rectangle check has to follow it, since it needs both.
    const NormalisedLocationInfo info = location_info_validate(checks, location_info, rails);
    if (checks) {
        search_rectangle_ft_validate(search_rectangle_ft, info.bin_ft, info);
        min_power_dbm_validate(min_power_dbm);
    }
    // Moves the local job out, so the caller must return the outcome at once and not touch job
    // again.
    const auto answer = [&](LcsNodeLocateResult r) {
        job.answered = true;
        job.result = std::move(r);
        return std::move(job);
    };
    // The given records are passed rather than the normalised ones, whose AP list is empty here.
    if (info.aps.empty()) return answer(without_grid(strongest_ap_start(location_info), 300, info.bin_ft));

    std::array<double, 4> rect{};
    for (std::size_t k = 0; k < 4; ++k) rect[k] = number_of(search_rectangle_ft, k, 4, "search_rectangle_ft");
    // A rectangle without width or height has no bins to score, so its centre is the answer. The
    // error is half the longer side but at least 150: corners (0, 0) and (400, 0) give the point
    // (200, 0) and an error of 200.
    if (rect[0] == rect[2] || rect[1] == rect[3]) {
        const double err = std::fmax(std::fmax(150, (rect[2] - rect[0]) / 2), (rect[3] - rect[1]) / 2);
        return answer(without_grid({(rect[0] + rect[2]) / 2, (rect[1] + rect[3]) / 2}, err, info.bin_ft));
    }

    // The first AP's flag decides for the whole list. Without a sweep the single offset 0 leaves
    // the powers as they are.
    const std::vector<double> sweep = info.aps.front().client_tx_power_dbm_is_swept != 0
                                          ? sweep_offsets(options.params ? options.params->sweep_db
                                                                         : bridge::parameter_row(3))
                                          : std::vector<double>{0.0};
    const double min_power = scalar_of(min_power_dbm, "min_power_dbm");
    job.expected = node_locate_expected_location_begin(info, info.bin_ft, search_rectangle_ft, sweep, min_power, rails,
                                                       options.layer_cache);
    return job;
}

void lcs_node_locate_run(std::span<LocateJob* const> jobs) {
    runtime::Frame frame(kFrame);
    // Holds pointers into the callers' jobs, so these must stay in place until the run returns. A
    // batch of settled jobs alone never starts the kernel.
    std::vector<ExpectedLocationJob*> pending;
    for (LocateJob* job : jobs)
        if (!job->answered) pending.push_back(&job->expected);
    if (!pending.empty()) node_locate_expected_location_run(pending);
}

LcsNodeLocateResult lcs_node_locate_finish(LocateJob& job) {
    runtime::Frame frame(kFrame);
    if (job.answered) return std::move(job.result);
    ExpectedLocation loc = node_locate_expected_location_finish(job.expected);
    if (job.xy_only) {
        // The grid's memory goes back to this thread's spares, where the next layer or grid can
        // reuse it without a new allocation.
        keep_spare_grid(std::move(loc.location_probability));
        return {row2(loc.xy_ft), Value(), row2(loc.start_ft), Value::scalar(loc.bin_ft), Value(), Value()};
    }
    // Has to be computed before the image, which overwrites the probabilities in place.
    const double err = location_probability_compute_err(loc.xy_ft, loc.start_ft, loc.bin_ft,
                                                        loc.location_probability, loc.nx, loc.ny);
    // The image takes the probability grid's place: nothing reads the grid after this.
    std::vector<double> image = std::move(loc.location_probability);
    kernel::heat_image(image.data(), image.size());
    return {row2(loc.xy_ft),
            Value::scalar(err),
            row2(loc.start_ft),
            Value::scalar(loc.bin_ft),
            Value::from_vector<double>(runtime::Dims(loc.nx, loc.ny), std::move(image)),
            row2(loc.xy_minvar_ft)};
}

LcsNodeLocateResult lcs_node_locate_impl(const Value& location_info, const Value& search_rectangle_ft,
                                         const Value& min_power_dbm, const Value& rails_in,
                                         const LocateOptions& options) {
    LocateJob job = lcs_node_locate_begin(location_info, search_rectangle_ft, min_power_dbm, rails_in, options);
    LocateJob* const one[] = {&job};
    lcs_node_locate_run(one);
    return lcs_node_locate_finish(job);
}

}  // namespace halqon::location
