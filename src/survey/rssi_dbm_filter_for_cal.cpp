/*
 * Thins survey readings for calibration, column by column and request window by request window.
 * The main entry point looks at the best packet quality, empties unwanted samples, derives a
 * window phase from those left, and runs one of two keep rules through a shared window filter. The
 * phase has to follow the first thinning, because it comes from a histogram of the samples still
 * present. Tables are column-major and addressed by one cell index, and a dropped sample only has
 * its cell overwritten with the empty marker, so rows and columns stay where they were.
 */
#include "survey/rssi_dbm_filter_for_cal.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "bridge/value_display.hpp"
#include "runtime/error.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::survey {
namespace {

using runtime::Value;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double rssi_delta_thresh_db = 3;
// Exclusive and measured from a group's first sample: a reading exactly 2000 ms after it starts
// the next group.
constexpr double kGroupSpanMs = 2000;

// The filters index several tables with one cell number, so a mismatch would read the wrong cell
// or run past the end. With may_be_absent an empty table passes whatever the size of the other.
void require_size(const SurveyTable& t, const SurveyTable& like, bool may_be_absent) {
    if (may_be_absent && t.empty()) return;
    if (t.rows != like.rows || t.cols != like.cols || t.v.size() != like.v.size()) {
        runtime::raise(runtime::ids::dims, "Survey tables of different sizes");
    }
}

// The phase bins are hundredths of the period: a period whose hundredth is not
// a finite number above 0 cannot be binned, and its windows would be endless.
void check_period(double period_ms) {
    const double resolution_ms = 0.01 * period_ms;
    if (!(std::isfinite(resolution_ms) && resolution_ms > 0)) {
        runtime::raise("dataset_merge_with_site_survey_tables_impl13:system",
                       "Unexpected active_request_period_ms: expected finite numeric > 0; observed " +
                           bridge::variable_disp(Value::scalar(period_ms)));
    }
}

// The first position of the largest value, skipping NaN; 0 when all are NaN.
template <class It>
std::size_t first_max(It begin, It end) {
    std::size_t best = 0;
    double best_value = kNaN;
    std::size_t k = 0;
    for (It it = begin; it != end; ++it, ++k) {
        if (*it > best_value || (std::isnan(best_value) && !std::isnan(*it))) {
            best = k;
            best_value = *it;
        }
    }
    return best;
}

// Decides which sample of a window survives and how its count is formed; max also turns on the
// neighbour check after the windows are thinned.
enum class KeepRule { last, max };

// The window step of both window filters. Each column's sample cells of the
// windows 1..bin_num are grouped by window with a stable sort (a sweep when the
// times are in order), so the cost follows the samples, never the number of
// windows.
FilteredTables window_filter(SurveyTable rssi_dbm, const SurveyTable& time_elapsed_ms, double period_ms,
                             double boundary_ms, KeepRule rule) {
    require_size(time_elapsed_ms, rssi_dbm, false);
    const std::size_t m = rssi_dbm.rows, n = rssi_dbm.cols, cells = rssi_dbm.v.size();
    FilteredTables out{std::move(rssi_dbm), SurveyTable(m, n), SurveyTable(m, n)};
    double* r = out.rssi_dbm.v.data();
    // Recomputed where needed rather than kept: a table less to allocate.
    const auto bin_idx = [&](std::size_t i) { return std::floor((time_elapsed_ms.v[i] - boundary_ms) / period_ms) + 1; };
    double latest = kNaN;
    bool any_sample = false;
    for (std::size_t i = 0; i < cells; ++i) {
        // Each cell gets a window centre, sampled or not. With a period of 100 and a boundary of
        // 30, time 250 gives floor(2.2) + 1 = window 3, which runs from 230 to 330 and has its
        // centre at 2.5 * 100 + 30 = 280.
        const double bin = bin_idx(i);
        out.time_elapsed_ms.v[i] = (bin - 0.5) * period_ms + boundary_ms;
        if (!holds_sample(r[i])) continue;
        any_sample = true;
        // The latest window is found over all columns together, so a column that stops early is
        // not cut at its own last window.
        if (bin > latest || (std::isnan(latest) && !std::isnan(bin))) latest = bin;
    }
    if (any_sample) {
        const double bin_num = latest - 1;
        std::vector<std::pair<double, std::size_t>> f;  // (window, row) of one column
        for (std::size_t c = 0; c < n; ++c) {
            f.clear();
            for (std::size_t row = 0; row < m; ++row) {
                const std::size_t i = row + c * m;
                if (!holds_sample(r[i])) continue;
                const double bin = bin_idx(i);
                // If the latest window is 7, bin_num is 6: windows 0 and 7 are emptied and 1 to 6
                // go on to the thinning. With samples in windows 0 and 1 only, nothing survives.
                if (bin == 0 || bin == bin_num + 1) {
                    r[i] = kEmptyCell;
                } else if (bin >= 1 && bin <= bin_num) {
                    f.emplace_back(bin, row);
                }
            }
            const auto by_window = [](const auto& a, const auto& b) { return a.first < b.first; };
            // Stable, so rows of one window stay in row order, on which both rules rely: last
            // takes the final row, max the first of equals.
            if (!std::is_sorted(f.begin(), f.end(), by_window)) std::stable_sort(f.begin(), f.end(), by_window);
            for (std::size_t a = 0; a < f.size();) {
                std::size_t b = a + 1;
                while (b < f.size() && f[b].first == f[a].first) ++b;
                const double rows_in_window = static_cast<double>(b - a);
                std::size_t keep;
                double count;
                if (rule == KeepRule::last) {
                    keep = b - 1;
                    // A lone sample is counted as 2 here, while under the max rule it starts at 1
                    // and reaches 2 only through the neighbour check.
                    count = std::max(2.0, rows_in_window);
                } else {
                    keep = a;
                    double best = r[f[a].second + c * m];
                    for (std::size_t k = a + 1; k < b; ++k) {
                        const double x = r[f[k].second + c * m];
                        if (x > best || (std::isnan(best) && !std::isnan(x))) {
                            keep = k;
                            best = x;
                        }
                    }
                    count = rows_in_window;
                }
                for (std::size_t k = a; k < b; ++k)
                    if (k != keep) r[f[k].second + c * m] = kEmptyCell;
                out.count(f[keep].second, c) = count;
                a = b;
            }
        }
    }

    if (rule == KeepRule::max) {
        // A kept sample is consistent unless it is a peak or dip more than 3 dB
        // from both of its neighbouring kept samples in the column.
        std::vector<std::size_t> kept;
        for (std::size_t c = 0; c < n; ++c) {
            kept.clear();
            for (std::size_t row = 0; row < m; ++row)
                if (holds_sample(out.rssi_dbm(row, c))) kept.push_back(row);
            for (std::size_t k = 0; k < kept.size(); ++k) {
                const double x = out.rssi_dbm(kept[k], c);
                // At either end of the column the missing neighbour is replaced by the sample
                // itself, so the difference is 0 and that sample passes.
                const double prev = k > 0 ? out.rssi_dbm(kept[k - 1], c) : x;
                const double next = k + 1 < kept.size() ? out.rssi_dbm(kept[k + 1], c) : x;
                // With kept values -60, -50, -61 the middle one is a peak of 10 and 11 dB and
                // keeps its count; with -60, -50, -40 it lies on a rising run and passes despite
                // its 10 dB steps. A failing sample stays in the table and still serves as a
                // neighbour.
                const bool passes = std::fabs(x - prev) <= rssi_delta_thresh_db ||
                                    std::fabs(next - x) <= rssi_delta_thresh_db || (prev <= x && x <= next) ||
                                    (prev >= x && x >= next);
                if (passes) out.count(kept[k], c) = std::max(2.0, out.count(kept[k], c));
            }
        }
    }
    return out;
}

}  // namespace

// Folds all samples onto one period, finds the phase around which they gather, and returns the
// window start half a period before it. With no samples the histogram is all zero and the first
// bin wins, so a period of 200 gives 1 - 100, wrapped to 101.
double rssi_dbm_get_boundary(const SurveyTable& rssi_dbm, const SurveyTable& time_elapsed_ms,
                             const SurveyTable& packet_quality, double active_request_period_ms) {
    check_period(active_request_period_ms);
    require_size(time_elapsed_ms, rssi_dbm, false);
    require_size(packet_quality, rssi_dbm, false);
    const double period = active_request_period_ms;
    const double resolution_ms = 0.01 * period;
    // 100 bins for every period: ceil(T / (0.01 T)) rounds to 101 for some
    // periods, and the phase of such a histogram would drift by a bin a period.
    constexpr std::size_t kBins = 100;
    constexpr std::size_t b_triang_num = 99;
    constexpr std::size_t kHalf = (b_triang_num - 1) / 2;

    std::array<double, kBins> bin_metric{};
    for (std::size_t i = 0; i < rssi_dbm.v.size(); ++i) {
        const double r = rssi_dbm.v[i];
        if (!holds_sample(r)) continue;  // an empty cell adds 0
        // With a period of 200 a bin is 2 ms wide: time 437 gives q = 218 and phase bin 18.
        const double q = std::floor(time_elapsed_ms.v[i] / resolution_ms);
        if (!std::isfinite(q)) continue;
        // The remainder with the sign of q; exact in integers where q fits.
        const double rem = std::fabs(q) < 4e18 ? static_cast<double>(static_cast<std::int64_t>(q) % 100)
                                               : std::fmod(q, static_cast<double>(kBins));
        if (rem < 0) continue;  // before time 0, outside every bin (a remainder of 0 is bin 1)
        bin_metric[static_cast<std::size_t>(rem)] += packet_quality.v[i] + (r + 90) / 100;
    }

    std::array<double, b_triang_num> b_triang;
    for (std::size_t k = 1; k <= b_triang_num; ++k) {
        const double w = k <= (b_triang_num + 1) / 2 ? 2.0 * static_cast<double>(k) / (b_triang_num + 1)
                                                      : 2.0 * static_cast<double>(b_triang_num + 1 - k) / (b_triang_num + 1);
        b_triang[k - 1] = w * w;
    }
    std::array<double, kBins> bin_metric_triang;
    for (std::size_t j = 0; j < kBins; ++j) {
        double s = 0;
        for (std::size_t t = 0; t < b_triang_num; ++t) {  // t = kHalf + i, i = -kHalf..kHalf
            // Adding kBins before subtracting kHalf keeps the unsigned index from going below
            // zero: j = 0 with t = 0 reads bin 51, which is 49 bins before bin 0 on the circle.
            s += b_triang[t] * bin_metric[(j + kBins + t - kHalf) % kBins];
        }
        bin_metric_triang[j] = s;
    }
    const double max_idx = static_cast<double>(first_max(bin_metric_triang.begin(), bin_metric_triang.end()) + 1);
    // max_idx counts from 1, so max_idx - 0.5 is the middle of the winning bin. If bin 18 wins
    // with a period of 200, its middle is 2 * 18.5 = 37; less 100 that is -63, wrapped to 137. The
    // window from 137 to 337 is then centred on 237, one period after 37.
    return runtime::mod_floored(resolution_ms * (max_idx - 0.5) - period / 2, period);
}

FilteredTables rssi_dbm_filter_for_cal_by_window_last(const SurveyTable& rssi_dbm, const SurveyTable& time_elapsed_ms,
                                                      double active_request_period_ms, double boundary_ms) {
    return window_filter(rssi_dbm, time_elapsed_ms, active_request_period_ms, boundary_ms, KeepRule::last);
}

FilteredTables rssi_dbm_filter_for_cal_by_window_max(const SurveyTable& rssi_dbm, const SurveyTable& time_elapsed_ms,
                                                     double active_request_period_ms, double boundary_ms) {
    return window_filter(rssi_dbm, time_elapsed_ms, active_request_period_ms, boundary_ms, KeepRule::max);
}

// Samples are gathered across columns by sequence number and time, and a group with more than one
// channel keeps a single one. A new group starts at the first sample outside the previous one, so
// groups never overlap.
SurveyTable rssi_dbm_filter_for_cal_by_weighted_metric(const SurveyTable& rssi_dbm, const SurveyTable& time_elapsed_ms,
                                                       const SurveyTable& seq_num, const SurveyTable& channel) {
    require_size(time_elapsed_ms, rssi_dbm, false);
    require_size(seq_num, rssi_dbm, false);
    require_size(channel, rssi_dbm, false);
    SurveyTable out = rssi_dbm;
    const double* t = time_elapsed_ms.v.data();
    const double* s = seq_num.v.data();
    const double* ch = channel.v.data();
    // A time that is not finite never joins a group (an infinite start would
    // group nothing, pass after pass); a sequence number or channel that is not
    // a number matches no other.
    if (out.v.size() > std::numeric_limits<std::uint32_t>::max())
        runtime::raise(runtime::ids::dims, "Survey tables too large to group");
    // Samples in groups of one sequence number (a counting sort on the rank of
    // the number, which keeps cell order), each group sorted by time.
    std::vector<std::uint32_t> members(out.v.size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < out.v.size(); ++i) {  // without branches: samples lie scattered
        // Written unconditionally and kept only if count advances; a rejected cell is overwritten
        // by the next. count never exceeds i, so the write stays in bounds.
        members[count] = static_cast<std::uint32_t>(i);
        count += static_cast<std::size_t>(holds_sample(out.v[i])) & static_cast<std::size_t>(std::isfinite(t[i])) &
                 static_cast<std::size_t>(!std::isnan(s[i])) & static_cast<std::size_t>(!std::isnan(ch[i]));
    }
    members.resize(count);
    bool small_seq = true;  // whole numbers 0..4095, as status words give them
    for (std::uint32_t i : members) small_seq = small_seq && s[i] >= 0 && s[i] < 4096 && s[i] == std::floor(s[i]);
    std::vector<double> distinct;
    if (!small_seq) {
        for (std::uint32_t i : members) distinct.push_back(s[i]);
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    }
    const std::size_t buckets = small_seq ? 4096 : distinct.size();
    const auto bucket_of = [&](double x) {
        return small_seq ? static_cast<std::uint32_t>(x)
                         : static_cast<std::uint32_t>(std::lower_bound(distinct.begin(), distinct.end(), x) -
                                                      distinct.begin());
    };
    struct Sample {
        double time;
        std::uint32_t cell;
        std::uint32_t bucket;
    };
    std::vector<std::size_t> start(buckets + 1, 0);
    // Counts are put one place up so that the running sum turns them into start offsets: bucket
    // sizes 2, 0, 3 give 0, 2, 2, 5, and bucket k runs from start[k] up to start[k + 1].
    for (std::uint32_t i : members) ++start[bucket_of(s[i]) + 1];
    for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    std::vector<Sample> cells(members.size());
    {
        std::vector<std::size_t> next(start.begin(), start.end() - 1);
        for (std::uint32_t i : members) {
            const std::uint32_t b = bucket_of(s[i]);
            cells[next[b]++] = {t[i], i, b};
        }
    }
    for (std::size_t k = 0; k < buckets; ++k) {
        std::sort(cells.begin() + static_cast<std::ptrdiff_t>(start[k]),
                  cells.begin() + static_cast<std::ptrdiff_t>(start[k + 1]), [](const Sample& a, const Sample& b) {
                      return a.time < b.time || (a.time == b.time && a.cell < b.cell);
                  });
    }

    std::vector<std::size_t> group;
    std::vector<std::pair<double, double>> metrics;  // (channel, metric), in order of first appearance
    for (std::size_t a = 0; a < cells.size();) {
        // The span is fixed by the first sample and does not slide: times 0, 1500 and 2500 form
        // the groups {0, 1500} and {2500}. b starts at a + 1, so each pass consumes at least one
        // sample.
        const double group_end = cells[a].time + kGroupSpanMs;
        std::size_t b = a + 1;
        while (b < cells.size() && cells[b].bucket == cells[a].bucket && cells[b].time < group_end) ++b;
        bool one_channel = true;
        for (std::size_t k = a + 1; k < b && one_channel; ++k) one_channel = ch[cells[k].cell] == ch[cells[a].cell];
        if (!one_channel) {
            // Each channel's metric is summed in cell order.
            group.clear();
            for (std::size_t k = a; k < b; ++k) group.push_back(cells[k].cell);
            std::sort(group.begin(), group.end());
            metrics.clear();
            for (std::size_t i : group) {
                auto it = std::find_if(metrics.begin(), metrics.end(), [&](const auto& m) { return m.first == ch[i]; });
                if (it == metrics.end()) it = metrics.insert(metrics.end(), {ch[i], 0.0});
                // A sum, not a maximum, so several readings can outvote a stronger one: -60 and
                // -70 on channel 1 give 30 + 20 = 50 against 40 for a single -50 on channel 6. A
                // reading below -90 lowers its channel's sum.
                it->second += out.v[i] + 90;
            }
            // The largest metric (NaN only when all are), the lowest channel on ties.
            double winner = metrics.front().first, best = metrics.front().second;
            for (const auto& [chan, metric] : metrics) {
                const bool better = metric > best || (std::isnan(best) && !std::isnan(metric)) ||
                                    ((metric == best || (std::isnan(best) && std::isnan(metric))) && chan < winner);
                if (better) {
                    winner = chan;
                    best = metric;
                }
            }
            for (std::size_t i : group)
                if (ch[i] != winner) out.v[i] = kEmptyCell;
        }
        a = b;
    }
    return out;
}

// The best quality selects one of two routes, each finding the boundary from its filtered table
// before the window step uses it. The maximum covers the whole quality table, including cells
// whose rssi is empty, and skips NaN.
FilteredTables rssi_dbm_filter_for_cal(const SurveyTable& rssi_dbm, const SurveyTable& time_elapsed_ms,
                                       const SurveyTable& seq_num, const SurveyTable& is_11b,
                                       const SurveyTable& packet_quality, const SurveyTable& channel,
                                       double active_request_period_ms) {
    runtime::Frame frame("rssi_dbm_filter_for_cal");
    check_period(active_request_period_ms);
    require_size(time_elapsed_ms, rssi_dbm, false);
    require_size(packet_quality, rssi_dbm, false);
    require_size(seq_num, rssi_dbm, true);
    require_size(is_11b, rssi_dbm, true);
    require_size(channel, rssi_dbm, true);
    double packet_quality_max = kNaN;
    for (double q : packet_quality.v)
        if (q > packet_quality_max || (std::isnan(packet_quality_max) && !std::isnan(q))) packet_quality_max = q;

    if (packet_quality_max == 4 || packet_quality_max == 5) {
        SurveyTable thinned = rssi_dbm;
        for (std::size_t i = 0; i < thinned.v.size(); ++i)
            if (packet_quality.v[i] < 4) thinned.v[i] = kEmptyCell;
        const double boundary_ms =
            rssi_dbm_get_boundary(thinned, time_elapsed_ms, packet_quality, active_request_period_ms);
        return window_filter(std::move(thinned), time_elapsed_ms, active_request_period_ms, boundary_ms,
                             KeepRule::last);
    }
    if (packet_quality_max == 2 || packet_quality_max == 3) {
        const bool weighted = !seq_num.empty() && !channel.empty();
        SurveyTable filtered =
            weighted ? rssi_dbm_filter_for_cal_by_weighted_metric(rssi_dbm, time_elapsed_ms, seq_num, channel)
                     : rssi_dbm;
        const double boundary_ms =
            rssi_dbm_get_boundary(filtered, time_elapsed_ms, packet_quality, active_request_period_ms);
        return window_filter(std::move(filtered), time_elapsed_ms, active_request_period_ms, boundary_ms,
                             KeepRule::max);
    }
    // An empty or all-NaN quality table also ends here, as NaN equals none of the accepted values;
    // the empty one is reported as an empty value.
    runtime::raise("calibration_convert_to_dataset12:system",
                   "Unexpected maximum packet quality: expected 2-5; observed " +
                       bridge::variable_disp(packet_quality.v.empty() ? Value() : Value::scalar(packet_quality_max)));
}

}  // namespace halqon::survey
