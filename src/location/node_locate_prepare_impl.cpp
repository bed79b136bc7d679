/*
 * Chooses the floor a client is on, the APs to locate it with and the rectangle to search. The
 * list is validated if checking is on, then PrepList reads it and choose does the work: APs with a
 * heat map are narrowed to one floor, sorted by RSSI, grouped by pair_id, and the groups that pass
 * a keep rule intersect their map rectangles. A list without maps is answered by its strongest AP
 * alone. Positions pass between these steps as indices into different lists (the input, the known
 * APs, the sorted APs, the groups), so each index must be mapped back before it is used on the
 * input.
 */
#include "location/node_locate_prepare_impl.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "geometry/unique_rows.hpp"
#include "location/record_fields.hpp"
#include "location/value_range_validate.hpp"
#include "runtime/error.hpp"
#include "runtime/scalar_math.hpp"
#include "runtime/sort.hpp"

namespace halqon::location {

using runtime::Value;
using namespace detail;

namespace {

// The order must match the Field enum below, whose values index the positions resolved from these
// names.
constexpr std::array<const char*, 8> kFields = {"ap_floor_id", "ap_xyz_ft",   "start_ft",            "heatmap_size",
                                                "bin_ft",      "ap_rssi_dbm", "client_tx_power_dbm", "pair_id"};
enum Field : std::size_t { kFloor, kXyz, kStart, kHeatmapSize, kBin, kRssi, kClientTx, kPair };

constexpr double kInf = std::numeric_limits<double>::infinity();

std::string disp(const Value& v) { return bridge::variable_disp(v); }

bool numeric_of_shape(const Value& v, std::size_t rows, std::size_t cols) {
    return v.is_numeric() && has_shape(v, rows, cols);
}

// The texts passed in start with a closing parenthesis because they continue the element subject.
// The value is formatted only on failure, so passing checks cost no string work.
void require(bool ok, const char* identifier, std::size_t e, const char* text, const Value& shown) {
    if (!ok) runtime::raise(identifier, element_subject("location_prep_info", e) + text + disp(shown));
}

// Position (in `candidates`) of the largest value: NaN passed over, the first
// of equal values kept, the first candidate when every value is NaN.
template <class Get>
std::size_t first_max(std::size_t count, Get&& value) {
    // For NaN, -60, -50, -50 the result is 2: the first number replaces the NaN start value, and
    // the strict comparison leaves the later equal one out. A count of 0 also returns 0, so
    // callers must pass at least one value.
    std::size_t best = 0;
    double best_v = std::nan("");
    for (std::size_t k = 0; k < count; ++k) {
        const double v = value(k);
        if (!std::isnan(v) && (std::isnan(best_v) || v > best_v)) {
            best = k;
            best_v = v;
        }
    }
    return best;
}

// 0-based positions from a column of 1-based ones (unique_rows' results).
std::vector<std::size_t> zero_based(const Value& positions) {
    const auto v = positions.view<double>();
    std::vector<std::size_t> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = static_cast<std::size_t>(v[i]) - 1;
    return out;
}

// One field's values of the given elements, as the one-field struct list
// that unique_rows groups.
Value one_field_list(const Value& info, std::size_t field_pos, const char* name,
                     const std::vector<std::size_t>& elems) {
    // Element k of the new list is element elems[k] of info, so the positions that unique_rows
    // returns refer to elems and not to info.
    Value list = Value::struct_array(runtime::Dims(elems.size(), 1), {name});
    for (std::size_t k = 0; k < elems.size(); ++k) list.set_field_at(0, info.field_at(field_pos, elems[k]), k);
    return list;
}

struct Params {
    double rssi_loc_list_len_min, rssi_location_cutoff_dbm, rssi_sensitivity_cutoff_dbm, rssi_is_same_floor_dbm;
};

// Expects each parameter to hold a scalar; the conversion is done here so that the choice works on
// plain doubles.
Params numbers_of(const PrepareParams& given) {
    Params p{};
    p.rssi_loc_list_len_min = given.rssi_loc_list_len_min.scalar_value();
    p.rssi_location_cutoff_dbm = given.rssi_location_cutoff_dbm.scalar_value();
    p.rssi_sensitivity_cutoff_dbm = given.rssi_sensitivity_cutoff_dbm.scalar_value();
    p.rssi_is_same_floor_dbm = given.rssi_is_same_floor_dbm.scalar_value();
    return p;
}

// A view of the input list with field positions resolved once and the RSSI and map flags read up
// front. It holds a reference to info, which must outlive it; the other fields are read on demand.
class PrepList {
public:
    explicit PrepList(const Value& info)
        : info_(info), pos_(field_positions(info, "location_prep_info", kFields)), n_(info.numel()) {
        // Checked here as well as in the validation, which can be switched off: the later steps
        // need at least one AP to pick from.
        if (n_ == 0) {
            runtime::raise(runtime::ids::index,
                           "Unexpected location_prep_info: expected at least one AP; observed " + disp(info));
        }
        rssi_.resize(n_);
        has_map_.resize(n_);
        for (std::size_t e = 0; e < n_; ++e) {
            rssi_[e] = scalar_of(field(kRssi, e), "ap_rssi_dbm");
            const auto size = pair_of(field(kHeatmapSize, e), "heatmap_size");
            // Only a size of 0 by 0 means that there is no map. A size of 0 by 5 counts as a map,
            // but its rectangle has no area and cannot join the search rectangle.
            has_map_[e] = size[0] != 0 || size[1] != 0;
        }
    }

    std::size_t size() const { return n_; }
    const Value& field(Field k, std::size_t e) const { return info_.field_at(pos_[k], e); }
    std::size_t position(Field k) const { return pos_[k]; }
    double rssi(std::size_t e) const { return rssi_[e]; }
    bool has_map(std::size_t e) const { return has_map_[e]; }
    std::array<double, 2> start(std::size_t e) const { return pair_of(field(kStart, e), "start_ft"); }
    // Given as x min, y min, x max, y max in feet: start (10, 20), size (5, 4) and bin 2 give {10,
    // 20, 20, 28}.
    std::array<double, 4> map_rectangle(std::size_t e) const {
        const auto s = start(e);
        const auto size = pair_of(field(kHeatmapSize, e), "heatmap_size");
        const double bin = scalar_of(field(kBin, e), "bin_ft");
        return {s[0], s[1], s[0] + bin * size[0], s[1] + bin * size[1]};
    }
    std::u16string floor(std::size_t e) const { return field(kFloor, e).to_u16string(); }

private:
    const Value& info_;
    std::array<std::size_t, 8> pos_;
    std::size_t n_;
    std::vector<double> rssi_;
    std::vector<char> has_map_;
};

// The strongest AP of a list without maps, alone, at its start point.
NodeLocatePrepareResult answer_without_maps(const PrepList& list) {
    // If no AP heard the client, every value is NaN and the first element of the list is taken.
    const std::size_t best = first_max(list.size(), [&](std::size_t e) { return list.rssi(e); });
    const auto s = list.start(best);
    // The position is 0-based, and the rectangle shrinks to a single point because both of its
    // corners are the start point.
    return {list.field(kFloor, best), Value::scalar(static_cast<double>(best)), Value::row({s[0], s[1], s[0], s[1]})};
}

// The known APs on the chosen floor, in list order, and the floor's text.
struct ChosenFloor {
    // Positions in the input list, already mapped back from positions among the known APs.
    std::vector<std::size_t> aps;
    Value floor_id;
};

// The floor of the strongest AP wins outright if that AP is above rssi_is_same_floor_dbm;
// otherwise the floors compete by a summed score. The known list must not be empty.
ChosenFloor choose_floor(const PrepList& list, const std::vector<std::size_t>& known, const Params& p) {
    std::vector<std::u16string> texts(known.size());
    for (std::size_t k = 0; k < known.size(); ++k) texts[k] = list.floor(known[k]);
    // Distinct floors in ascending character order; each known AP gets its floor's number.
    std::vector<std::size_t> order(known.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return texts[a] < texts[b]; });
    std::vector<std::size_t> floor_of(known.size());
    std::vector<std::size_t> floor_first;  // per floor, its first known AP (the sort is stable)
    // Equal texts are adjacent after the sort, so a change of text starts a new floor. Floors B,
    // A, B give order 1, 0, 2, then floor_first 1, 0 and floor_of 1, 0, 1.
    for (std::size_t r = 0; r < order.size(); ++r) {
        const std::size_t k = order[r];
        if (r == 0 || texts[k] != texts[order[r - 1]]) floor_first.push_back(k);
        floor_of[k] = floor_first.size() - 1;
    }

    const std::size_t strongest = first_max(known.size(), [&](std::size_t k) { return list.rssi(known[k]); });
    std::size_t chosen = floor_of[strongest];
    // Written as a negated comparison so that a NaN RSSI, when nobody heard the client, also goes
    // to the scoring.
    if (!(list.rssi(known[strongest]) > p.rssi_is_same_floor_dbm)) {
        // Only APs that heard the client count: an unheard one would make its
        // floor's score NaN. A floor that nobody heard the client on scores NaN.
        std::vector<double> score(floor_first.size(), std::nan(""));
        for (std::size_t k = 0; k < known.size(); ++k) {
            const double rssi = list.rssi(known[k]);
            if (std::isnan(rssi)) continue;
            double& s = score[floor_of[k]];
            // The score adds up margins over the sensitivity cutoff, so several fair APs can beat
            // one strong one: at a cutoff of -90, RSSIs of -70 and -80 score 30, a lone -65 scores
            // 25. An RSSI below the cutoff lowers its floor's score.
            const double term = rssi - p.rssi_sensitivity_cutoff_dbm;
            s = std::isnan(s) ? term : s + term;
        }
        // Equal scores go to the floor that comes first in character order, and so does the case
        // where every score is NaN.
        chosen = first_max(score.size(), [&](std::size_t f) { return score[f]; });
    }
    ChosenFloor out;
    out.floor_id = list.field(kFloor, known[floor_first[chosen]]);
    // APs on the chosen floor that did not hear the client are kept too; they sort last later on.
    for (std::size_t k = 0; k < known.size(); ++k)
        if (floor_of[k] == chosen) out.aps.push_back(known[k]);
    return out;
}

// The choice itself, once the list is checked and the parameters read.
NodeLocatePrepareResult choose(const Value& location_prep_info, const Params& p);

}  // namespace

void location_prep_info_validate(const Value& info) {
    location_prep_info_validate(info, bridge::input_checking_enabled());
}

void location_prep_info_validate(const Value& info, bool input_checking_enable) {
    runtime::Frame frame("location_prep_info_validate");
    // With checking off the list goes on as it is, and only the reads in PrepList still look at
    // its shape.
    if (!input_checking_enable) return;
    if (!has_exactly_fields(info, kFields) || info.ndims() != 2 || info.rows() < 1 || info.cols() != 1) {
        runtime::raise("node_locate_prepare_impl02:system",
                       "Unexpected location_prep_info: expected non-empty Nx1 struct array with fields ap_floor_id, "
                       "ap_xyz_ft, start_ft, heatmap_size, bin_ft, ap_rssi_dbm, client_tx_power_dbm, pair_id; "
                       "observed " +
                           disp(info));
    }
    // Resolved once for the whole array; the element checks below then go by position instead of
    // searching for names.
    const auto pos = field_positions(info, "location_prep_info", kFields);
    for (std::size_t e = 0; e < info.numel(); ++e) {
        const auto f = [&](Field k) -> const Value& { return info.field_at(pos[k], e); };
        const Value& floor = f(kFloor);
        // Each element's checks run in field order and the first failure raises, so the error
        // names the earliest bad element.
        require(floor.is_char() && floor.ndims() == 2 && floor.rows() == 1 && floor.cols() >= 1,
                "node_locate_prepare_impl04:system", e, ").ap_floor_id: expected non-empty 1xN char; observed ", floor);
        require(numeric_of_shape(f(kXyz), 1, 3), "node_locate_prepare_impl13:system", e,
                ").ap_xyz_ft: expected 1x3 numeric; observed ", f(kXyz));
        require(numeric_of_shape(f(kStart), 1, 2), "node_locate_prepare_impl05:system", e,
                ").start_ft: expected 1x2 numeric; observed ", f(kStart));
        require(numeric_of_shape(f(kHeatmapSize), 1, 2), "node_locate_prepare_impl06:system", e,
                ").heatmap_size: expected 1x2 numeric; observed ", f(kHeatmapSize));
        require(numeric_of_shape(f(kBin), 1, 1), "node_locate_prepare_impl07:system", e,
                ").bin_ft: expected 1x1 numeric; observed ", f(kBin));
        const Value& rssi = f(kRssi);
        require(numeric_of_shape(rssi, 1, 1), "node_locate_prepare_impl08:system", e,
                ").ap_rssi_dbm: expected 1x1 numeric; observed ", rssi);
        // NaN is the accepted mark of an AP that did not hear the client, so only real numbers go
        // through the range check.
        if (!std::isnan(rssi.number_at(0))) rssi_value_validate(rssi, "node_locate_prepare_impl10:system");
        const Value& client_tx = f(kClientTx);
        require(numeric_of_shape(client_tx, 1, 1), "node_locate_prepare_impl09:system", e,
                ").client_tx_power_dbm: expected 1x1 numeric; observed ", client_tx);
        // The power goes on to the location's map shift, where a NaN would spoil every bin.
        known_tx_power_validate(client_tx, "node_locate_prepare_impl11:system");
        require(numeric_of_shape(f(kPair), 1, 1), "node_locate_prepare_impl12:system", e,
                ").pair_id: expected 1x1 numeric; observed ", f(kPair));
    }
}

// Reads the checking switch and the four parameters in one go, so that a caller with many clients
// can do it once and pass the result to each call.
PrepareParams prepare_params_read() {
    PrepareParams p;
    p.input_checking_enable = bridge::input_checking_enabled();
    p.rssi_loc_list_len_min = bridge::parameter_get("rssi_loc_list_len_min");
    p.rssi_location_cutoff_dbm = bridge::parameter_get("rssi_location_cutoff_dbm");
    p.rssi_sensitivity_cutoff_dbm = bridge::parameter_get("rssi_sensitivity_cutoff_dbm");
    p.rssi_is_same_floor_dbm = bridge::parameter_get("rssi_is_same_floor_dbm");
    return p;
}

NodeLocatePrepareResult node_locate_prepare_impl(const Value& location_prep_info) {
    runtime::Frame frame("node_locate_prepare_impl");
    // The list is checked before the parameters are read, so a bad list is reported first.
    location_prep_info_validate(location_prep_info);
    const Params p = numbers_of(prepare_params_read());
    return choose(location_prep_info, p);
}

NodeLocatePrepareResult node_locate_prepare_impl(const Value& location_prep_info, const PrepareParams& params) {
    runtime::Frame frame("node_locate_prepare_impl");
    // Uses the switch stored in params rather than the current setting, so all calls that share
    // one params behave alike.
    location_prep_info_validate(location_prep_info, params.input_checking_enable);
    return choose(location_prep_info, numbers_of(params));
}

namespace {

// Expects a list that was validated or that the caller vouches for. The steps run from floor to
// order to groups to rectangle, each narrowing or reordering the result of the one before.
NodeLocatePrepareResult choose(const Value& location_prep_info, const Params& p) {
    const PrepList list(location_prep_info);

    std::vector<std::size_t> known;
    // Collected in list order, which decides later ties between APs of equal RSSI.
    for (std::size_t e = 0; e < list.size(); ++e)
        if (list.has_map(e)) known.push_back(e);
    if (known.empty()) return answer_without_maps(list);

    ChosenFloor floor = choose_floor(list, known, p);

    // Strongest first, stable, unheard APs last.
    std::vector<double> negated(floor.aps.size());
    // The sort is ascending, so the sign is flipped: RSSIs -70, NaN, -50 become 70, NaN, 50 and
    // sort as 2, 0, 1.
    for (std::size_t k = 0; k < negated.size(); ++k) negated[k] = -list.rssi(floor.aps[k]);
    std::vector<std::size_t> sorted = runtime::sort_index(negated);
    // Replaces positions on the floor by positions in the input list, which the list's reads below
    // need.
    for (std::size_t& s : sorted) s = floor.aps[s];

    // Groups of equal pair_id, numbered by first appearance: a group's leader is its strongest member.
    const geometry::UniqueRowsResult groups =
        geometry::unique_rows(one_field_list(location_prep_info, list.position(kPair), "pair_id", sorted));
    // Both are in terms of the sorted APs: leader[g] is a position in sorted, and group_of[j] is
    // the group of sorted[j].
    const std::vector<std::size_t> leader = zero_based(groups.unique_idx);
    const std::vector<std::size_t> group_of = zero_based(groups.reverse_idx);
    const std::size_t n_groups = leader.size();

    std::vector<char> keep(n_groups, 0);
    // Capped at the number of groups: a minimum of 3 with 5 groups keeps the 3 strongest whatever
    // their RSSI, and with 2 groups keeps both.
    const double always_kept = runtime::min_skip_nan(p.rssi_loc_list_len_min, static_cast<double>(n_groups));
    std::vector<std::size_t> leader_elems(n_groups);
    for (std::size_t g = 0; g < n_groups; ++g) {
        leader_elems[g] = sorted[leader[g]];
        if (static_cast<double>(g + 1) <= always_kept) keep[g] = 1;
        // The cutoff itself still passes. A leader with a NaN RSSI fails the comparison, so its
        // group can stay only through the count above or the position rule below.
        if (list.rssi(leader_elems[g]) >= p.rssi_location_cutoff_dbm) keep[g] = 1;
    }
    // The first three distinct leader positions keep their first group.
    const geometry::UniqueRowsResult places =
        geometry::unique_rows(one_field_list(location_prep_info, list.position(kXyz), "ap_xyz_ft", leader_elems));
    const std::vector<std::size_t> place_first = zero_based(places.unique_idx);
    // One entry per group went in, so these positions are group numbers. The rule only adds
    // groups: leaders at places A, A, B, C, D mark groups 0, 2 and 3 and leave the other marks as
    // they were.
    for (std::size_t k = 0; k < place_first.size() && k < 3; ++k) keep[place_first[k]] = 1;

    // The kept APs, strongest first, join the search rectangle while it keeps an area.
    std::array<double, 4> rect = {-kInf, -kInf, kInf, kInf};
    std::vector<double> members;
    for (std::size_t j = 0; j < sorted.size(); ++j) {
        // The mark belongs to the group, so all members of a kept group are tried here, not just
        // the leader.
        if (!keep[group_of[j]]) continue;
        const auto r = list.map_rectangle(sorted[j]);
        const std::array<double, 4> c = {runtime::max_skip_nan(rect[0], r[0]), runtime::max_skip_nan(rect[1], r[1]),
                                         runtime::min_skip_nan(rect[2], r[2]), runtime::min_skip_nan(rect[3], r[3])};
        // Strict comparisons turn away maps that merely touch: {0, 0, 10, 10} against {10, 0, 20,
        // 10} leaves zero width. A rejected AP leaves the rectangle unchanged and later ones are
        // still tried, so the order matters: stronger APs shape the area first.
        if (c[0] < c[2] && c[1] < c[3]) {
            rect = c;
            members.push_back(static_cast<double>(sorted[j]));
        }
    }
    const runtime::Dims column(members.size(), 1);
    // The members are 0-based positions in the input list, strongest first, as an N by 1 column.
    // Its dimensions are taken on the line above, before the vector is moved from.
    return {std::move(floor.floor_id), Value::from_vector<double>(column, std::move(members)), Value::row(rect)};
}

}  // namespace

}  // namespace halqon::location
