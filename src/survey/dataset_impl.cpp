#include "survey/dataset_impl.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "radio/antenna.hpp"
#include "radio/ap_info_validate.hpp"
#include "runtime/error.hpp"
#include "runtime/memory_hints.hpp"
#include "runtime/ops.hpp"
#include "survey/dataset_edit.hpp"

namespace halqon::survey {
namespace {

using runtime::Dims;
using runtime::raise;
using runtime::Value;

constexpr std::array<const char*, 15> kDatasetFields = {
    "dataset_id",      "ap_mac_address", "ap_floor_id",     "ap_xyz_ft",      "ap_azimuth_rad",
    "ap_elevation_rad", "ap_antenna_name", "ap_tx_power_dbm", "ap_band",        "ap_rssi_dbm",
    "client_floor_id", "client_xyz_ft",  "client_tx_power_dbm", "pair_id",    "count"};
constexpr std::size_t kRequiredFields = 14;

// AP record field, dataset field, whether it is gathered as numbers.
struct ApField {
    const char* record;
    const char* dataset;
    bool numeric;
};
constexpr std::array<ApField, 8> kApFields = {{
    {"mac_address", "ap_mac_address", false},
    {"floor_id", "ap_floor_id", false},
    {"xyz_ft", "ap_xyz_ft", true},
    {"azimuth_rad", "ap_azimuth_rad", true},
    {"elevation_rad", "ap_elevation_rad", true},
    {"antenna_name", "ap_antenna_name", false},
    {"tx_power_dbm", "ap_tx_power_dbm", true},
    {"band", "ap_band", true},
}};

std::string disp(const Value& v) { return bridge::variable_disp(v); }

std::vector<std::string> names(std::span<const char* const> fields) { return {fields.begin(), fields.end()}; }

// --- validate ----------------------------------------------------------------

bool shape_ok(const Value& dataset) {
    if (!dataset.is_struct() || dataset.ndims() != 2 || !(dataset.empty() || dataset.cols() == 1)) return false;
    for (std::size_t k = 0; k < kRequiredFields; ++k)
        if (!dataset.has_field(kDatasetFields[k])) return false;
    return true;
}

// Whether the values of one field, stacked vertically, form a numeric array
// of `rows` x `cols`. Stacking skips 0x0 values; one text makes the stack
// text, and logical values stay logical unless a number joins them. Fed one
// record at a time, so that all fields are checked in one pass.
class NumericStack {
public:
    explicit NumericStack(std::size_t cols) : cols_(cols) {}
    void add(const Value& v) {
        if (!ok_) return;
        if (v.is_struct() || v.is_cell()) {
            ok_ = false;
            return;
        }
        text_ = text_ || v.is_char();
        number_ = number_ || v.is_numeric();
        if (v.ndims() == 2 && v.rows() == 0 && v.cols() == 0) return;
        if (v.ndims() != 2 || v.cols() != cols_) {
            ok_ = false;
            return;
        }
        stacked_ += v.rows();
    }
    bool stacks(std::size_t rows) const { return ok_ && !text_ && number_ && stacked_ == rows; }

private:
    std::size_t cols_;
    bool ok_ = true, text_ = false, number_ = false;
    std::size_t stacked_ = 0;
};

// Whether every number of one field is finite.
bool finite_numbers(const Value& dataset, const char* field) {
    const std::size_t pos = static_cast<std::size_t>(dataset.field_index(field));
    for (std::size_t e = 0; e < dataset.numel(); ++e) {
        const Value& v = dataset.field_at(pos, e);
        for (std::size_t i = 0; i < v.numel(); ++i)
            if (!std::isfinite(v.number_at(i))) return false;
    }
    return true;
}

std::vector<Value> stacked_field(const Value& dataset, const char* field) {
    const std::size_t pos = static_cast<std::size_t>(dataset.field_index(field));
    std::vector<Value> v;
    v.reserve(dataset.numel());
    for (std::size_t e = 0; e < dataset.numel(); ++e) v.push_back(dataset.field_at(pos, e));
    return v;
}

bool same_text(const Value& a, const Value& b) {
    if (!a.is_char() || !b.is_char() || !(a.dims() == b.dims())) return false;
    if (a.empty()) return true;
    const auto x = a.view<char16_t>(), y = b.view<char16_t>();
    return std::equal(x.begin(), x.end(), y.begin());
}

// Absent, or at least one element and all of them zero.
bool filters_floors(const std::optional<Value>& keep_different_floor) {
    if (!keep_different_floor) return true;
    const Value& k = *keep_different_floor;
    if (k.empty() || !(k.is_numeric() || k.is_logical() || k.is_char())) return false;
    for (std::size_t i = 0; i < k.numel(); ++i)
        if (k.number_at(i) != 0) return false;
    return true;
}


// Real double of the given shape.
bool real_double(const Value& v, std::size_t cols) {
    return v.is_double() && !v.is_complex() && v.ndims() == 2 && v.rows() == 1 && v.cols() == cols;
}

// What one pass over the records finds. The values of one record lie
// together, those of one field across records do not, so every check that
// reads records reads them here, record by record; nothing here raises.
struct RecordScan {
    // The types of the client and sample fields, and finite client powers: a
    // transmit power that is not a finite number would pass the range checks
    // and poison every path gain computed from it. Read with checks on only.
    bool types_ok = true;
    // Whether every record's AP values are ones the AP check accepts as they
    // stand (texts, real double rows of the right width, numbers in range).
    // Then building the per-record AP set and checking it field by field
    // would raise nothing, and its known positions follow from the distinct
    // (antenna, band) pairs alone.
    bool ap_clean = true;
    std::vector<double> query_band;
    std::vector<Value> query_name;
    std::vector<std::uint32_t> query_of;  // per record; UINT32_MAX for a name the table cannot hold
    // Per record, whether its AP and client floors are the same text; empty
    // when either field is missing.
    std::vector<std::uint8_t> same_floor;
};

// With a collector, every record is also handed to it, right after its values
// were asked for, while they are in the cache.
RecordScan scan_records(const Value& dataset, bool checking, DatasetColumnsCollector* collector) {
    RecordScan scan;
    const std::size_t n = dataset.numel();
    const auto pos = [&](const char* f) { return static_cast<std::size_t>(dataset.field_index(f)); };

    // Present whenever the checks run (the shape check saw to it).
    std::size_t id = 0, client_floor = 0, client_xyz = 0, client_power = 0, pair = 0, count = 0;
    if (checking) {
        id = pos("dataset_id"), client_floor = pos("client_floor_id"), client_xyz = pos("client_xyz_ft"),
        client_power = pos("client_tx_power_dbm"), pair = pos("pair_id"), count = pos("count");
    }
    NumericStack ids(1), xyzs(3), powers(1), pairs(1), counts(1);
    bool floors_text = true, finite = true;

    std::array<std::size_t, kApFields.size()> ap{};
    for (std::size_t k = 0; k < kApFields.size(); ++k) {
        const std::ptrdiff_t p = dataset.field_index(kApFields[k].dataset);
        scan.ap_clean = scan.ap_clean && p >= 0;
        ap[k] = static_cast<std::size_t>(p);
    }
    // The queries of each antenna text, at band 0 and band 1.
    constexpr std::uint32_t kNone = UINT32_MAX;
    std::unordered_map<std::u16string_view, std::array<std::uint32_t, 2>> queries;
    if (scan.ap_clean) scan.query_of.reserve(n);

    const std::ptrdiff_t ap_floor = dataset.field_index("ap_floor_id"),
                         floor_of_client = dataset.field_index("client_floor_id");
    const bool floors = ap_floor >= 0 && floor_of_client >= 0;
    if (floors) scan.same_floor.reserve(n);

    // Each value sits behind two loads, its buffer and then its elements;
    // asking for them a few records ahead lets the loads of several records
    // overlap instead of waiting one after another.
    constexpr std::size_t kAhead = 4;
    const std::size_t nf = dataset.num_fields();
    for (std::size_t e = 0; e < n; ++e) {
        if (e + kAhead < n) {
            const Value* ahead = record_values(dataset, e + kAhead);
            for (std::size_t f = 0; f < nf; ++f) runtime::prefetch_storage(ahead[f]);
        }
        const Value* rec = record_values(dataset, e);
        if (collector) collector->add(e);
        if (checking) {
            floors_text = floors_text && rec[client_floor].is_char();
            ids.add(rec[id]);
            xyzs.add(rec[client_xyz]);
            const Value& p = rec[client_power];
            powers.add(p);
            // Other classes fail the stack above.
            if (p.is_numeric() || p.is_logical())
                for (std::size_t i = 0; finite && i < p.numel(); ++i) finite = std::isfinite(p.number_at(i));
            pairs.add(rec[pair]);
            counts.add(rec[count]);
        }
        if (floors) {
            scan.same_floor.push_back(same_text(rec[static_cast<std::size_t>(ap_floor)],
                                                rec[static_cast<std::size_t>(floor_of_client)]));
        }
        if (!scan.ap_clean) continue;
        const Value& mac = rec[ap[0]];
        const Value& floor = rec[ap[1]];
        const Value& xyz = rec[ap[2]];
        const Value& az = rec[ap[3]];
        const Value& el = rec[ap[4]];
        const Value& name = rec[ap[5]];
        const Value& power = rec[ap[6]];
        const Value& band = rec[ap[7]];
        bool clean = mac.is_char() && floor.is_char() && name.is_char() && real_double(xyz, 3) &&
                     real_double(az, 1) && real_double(el, 1) && real_double(power, 1) && real_double(band, 1);
        if (clean) {
            // The ranges as the AP check tests them: a NaN angle passes, a NaN power does not.
            const double a = az.view<double>()[0], t = el.view<double>()[0], w = power.view<double>()[0],
                         b = band.view<double>()[0];
            clean = !(a < 0 || a > 6.283185307179586 || t < -3.141592653589793 || t > 3.141592653589793) &&
                    w >= -10 && w <= 30 && (b == 0 || b == 1);
        }
        if (!clean) {
            scan.ap_clean = false;
            continue;
        }
        // The table knows names of one row only.
        if (!name.is_row_text()) {
            scan.query_of.push_back(kNone);
            continue;
        }
        const double b = band.view<double>()[0];
        const auto text = name.view<char16_t>();
        std::uint32_t& q = queries.try_emplace(std::u16string_view(text.data(), text.size()),
                                               std::array<std::uint32_t, 2>{kNone, kNone})
                               .first->second[b == 1];
        if (q == kNone) {
            q = static_cast<std::uint32_t>(scan.query_band.size());
            scan.query_band.push_back(b);
            scan.query_name.push_back(name);
        }
        scan.query_of.push_back(q);
    }
    scan.types_ok = floors_text && ids.stacks(n) && xyzs.stacks(n) && powers.stacks(n) && pairs.stacks(n) &&
                    counts.stacks(n) && finite;
    return scan;
}

// The 1-based positions of the records whose (antenna, band) pair the antenna
// table knows, from a clean scan.
Value known_ap_positions(const RecordScan& scan) {
    const std::size_t q = scan.query_band.size();
    const Value known_queries = radio::antenna_call::known_idx(
        Value::from_vector(Dims(q, 1), std::vector<double>(scan.query_band)), Value::cell_col(scan.query_name));
    std::vector<std::uint8_t> known(q, 0);
    for (std::size_t i : runtime::positions_from_value(known_queries, q)) known[i] = 1;
    std::vector<double> idx;
    for (std::size_t e = 0; e < scan.query_of.size(); ++e)
        if (scan.query_of[e] != UINT32_MAX && known[scan.query_of[e]]) idx.push_back(static_cast<double>(e + 1));
    return Value::col(idx);
}

// --- the entry ---------------------------------------------------------------

enum class Method {
    init,
    validate,
    get_ap_info,
    get_ap_info_unique,
    get_client_loc_unique,
    add,
    delete_,
    delete_by_floor_id_xyz_ft,
    upgrade_cd,
    downgrade_cd,
};

struct MethodInfo {
    const char16_t* text;
    Method method;
    std::size_t inputs;   // required after the method
    std::size_t results;  // at most
};

constexpr std::array<MethodInfo, 10> kMethods = {{
    {u"init", Method::init, 0, 1},
    {u"validate", Method::validate, 1, 2},
    {u"get_ap_info", Method::get_ap_info, 1, 1},
    {u"get_ap_info_unique", Method::get_ap_info_unique, 1, 3},
    {u"get_client_loc_unique", Method::get_client_loc_unique, 1, 3},
    {u"add", Method::add, 2, 1},
    {u"delete", Method::delete_, 2, 1},
    {u"delete_by_floor_id_xyz_ft", Method::delete_by_floor_id_xyz_ft, 2, 1},
    {u"upgrade_cd", Method::upgrade_cd, 1, 1},
    {u"downgrade_cd", Method::downgrade_cd, 1, 1},
}};

const MethodInfo& find_method(const Value& method_str) {
    if (method_str.is_row_text()) {
        const std::u16string text = method_str.to_u16string();
        for (const MethodInfo& m : kMethods)
            if (text == m.text) return m;
    }
    raise("dataset_impl02:system",
          "Unexpected dataset_impl method_str: expected known string; observed " + disp(method_str));
}

DatasetOutputs unique_outputs(DatasetUnique u) {
    return {std::move(u.records), std::move(u.first_idx), std::move(u.group_idx)};
}

}  // namespace

Value dataset_init() {
    return Value::struct_array(Dims(0, 1), names(kDatasetFields));
}

Value dataset_upgrade_cd(const Value& dataset) {
    runtime::Frame frame("dataset_upgrade_cd");
    Value out = dataset;
    if (out.empty()) return out;
    out.set_field("count", Value::scalar(1), 0);
    const auto pos = static_cast<std::size_t>(out.field_index("count"));
    const Value one = out.field_at(pos, 0);
    for (std::size_t e = 1; e < out.numel(); ++e) out.set_field_at(pos, one, e);
    return out;
}

Value dataset_downgrade_cd(const Value& dataset) {
    runtime::Frame frame("dataset_downgrade_cd");
    Value out = dataset;
    out.remove_field("count");
    return out;
}

Value dataset_get_ap_info(const Value& dataset) {
    runtime::Frame frame("dataset_get_ap_info");
    const std::size_t n = dataset.numel();
    std::vector<std::string> fields;
    for (const ApField& f : kApFields) fields.emplace_back(f.record);
    Value ap_info = Value::struct_array(Dims(n, 1), std::move(fields));
    if (n == 0) return ap_info;
    if (!dataset.is_struct()) {
        raise(runtime::ids::klass, "Unexpected dataset: expected a struct array; observed " + disp(dataset));
    }
    for (std::size_t k = 0; k < kApFields.size(); ++k) {
        const ApField& f = kApFields[k];
        const std::ptrdiff_t p = dataset.field_index(f.dataset);
        if (p < 0) dataset.field(f.dataset);  // the runtime's missing-field error
        const auto pos = static_cast<std::size_t>(p);
        // Stacking the numbers and splitting the stack into rows again gives
        // every sample its own value back when each is one row of one width.
        bool rows_of_one = true;
        std::size_t width = 0;
        for (std::size_t e = 0; f.numeric && rows_of_one && e < n; ++e) {
            const Value& v = dataset.field_at(pos, e);
            rows_of_one = v.ndims() == 2 && v.rows() == 1 && !v.is_struct() && !v.is_cell() &&
                          (e == 0 || v.cols() == width);
            width = v.cols();
        }
        if (rows_of_one) {
            for (std::size_t e = 0; e < n; ++e) ap_info.set_field_at(k, dataset.field_at(pos, e), e);
            continue;
        }
        std::vector<Value> column;
        column.reserve(n);
        for (std::size_t e = 0; e < n; ++e) column.push_back(dataset.field_at(pos, e));
        Value stacked;
        bool stacks = true;
        try {
            stacked = runtime::vertcat(column);
        } catch (const runtime::EngineError&) {
            stacks = false;
        }
        if (!stacks || stacked.ndims() != 2 || stacked.rows() != n) {
            raise("dataset_impl03:system",
                  "Unexpected dataset: expected AP fields of one row per sample; observed " + disp(dataset));
        }
        for (std::size_t e = 0; e < n; ++e) {
            const std::size_t row[] = {e};
            ap_info.set_field_at(k, runtime::select_rows(stacked, row), e);
        }
    }
    return ap_info;
}

namespace {

DatasetValidation validate(const Value& dataset_in, const std::optional<Value>& keep_different_floor,
                           std::optional<DatasetColumns>* columns) {
    const bool checking = bridge::input_checking_enabled();
    if (checking && !shape_ok(dataset_in)) {
        raise("dataset_validate02:system",
              "Unexpected dataset: expected empty or Nx1 struct array with defined fields; observed " +
                  disp(dataset_in));
    }
    if (!dataset_in.empty()) {
        // Unchecked input must still be a column of records before elements are selected.
        if (!dataset_in.is_struct()) {
            raise(runtime::ids::klass,
                  "Unexpected dataset: expected a struct array; observed " + disp(dataset_in));
        }
        if (dataset_in.ndims() != 2 || dataset_in.cols() != 1) {
            raise(runtime::ids::dims,
                  "Unexpected dataset: expected an Nx1 struct array; observed " + disp(dataset_in));
        }
    }
    const Value dataset = dataset_in.has_field("count") ? dataset_in : dataset_upgrade_cd(dataset_in);
    if (dataset.empty()) {
        if (columns) *columns = DatasetColumns{};
        return {dataset_init(), Value::zeros(0, 1)};
    }
    std::optional<DatasetColumnsCollector> collector;
    if (columns) collector.emplace(dataset);
    const RecordScan scan = scan_records(dataset, checking, collector ? &*collector : nullptr);
    if (checking && !scan.types_ok) {
        raise("dataset_validate02:system",
              "Unexpected dataset: expected empty or Nx1 struct array with defined types; observed " + disp(dataset));
    }

    Value known_idx;
    if (scan.ap_clean) {
        known_idx = known_ap_positions(scan);
    } else {
        const Value ap_info = dataset_get_ap_info(dataset);
        known_idx = radio::ap_info_validate(ap_info, Value::scalar(0)).valid_idx;
        if (checking && !finite_numbers(dataset, "ap_tx_power_dbm")) {
            // The AP check's own failure: its range does not hold a NaN either.
            raise("ap_info_validate07:system",
                  "Unexpected tx_power_dbm; expected numeric Nx1 between -10 and 30 inclusive; observed " +
                      disp(runtime::vertcat(stacked_field(dataset, "ap_tx_power_dbm"))));
        }
    }
    std::vector<std::size_t> kept = runtime::positions_from_value(known_idx, dataset.numel());

    if (filters_floors(keep_different_floor)) {
        if (scan.same_floor.empty()) {
            // A missing floor field fails as the runtime reports it.
            dataset.field("ap_floor_id");
            dataset.field("client_floor_id");
        }
        std::erase_if(kept, [&](std::size_t e) { return !scan.same_floor[e]; });
    }

    std::vector<double> idx(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) idx[i] = static_cast<double>(kept[i] + 1);
    Value valid_idx = Value::from_vector(Dims(kept.size(), 1), std::move(idx));
    const bool all_kept = kept.size() == dataset.numel();
    if (collector) {
        std::optional<DatasetColumns> read = std::move(*collector).take();
        if (read) *columns = all_kept ? std::move(*read) : select_columns(*read, kept);
    }
    if (all_kept) return {dataset, std::move(valid_idx)};
    return {runtime::select_rows(dataset, kept), std::move(valid_idx)};
}

}  // namespace

DatasetValidation dataset_validate(const Value& dataset, const std::optional<Value>& keep_different_floor) {
    runtime::Frame frame("dataset_validate");
    return validate(dataset, keep_different_floor, nullptr);
}

DatasetValidationForAdd dataset_validate_for_add(const Value& dataset, const std::optional<Value>& keep_different_floor) {
    runtime::Frame frame("dataset_validate");
    DatasetValidationForAdd out;
    out.validation = validate(dataset, keep_different_floor, &out.columns);
    return out;
}

DatasetOutputs dataset_impl(const Value& method_str, std::span<const Value> inputs, std::size_t nargout) {
    runtime::Frame frame("dataset_impl");
    if (inputs.size() > 2) raise(runtime::ids::args, "Too many input arguments: dataset_impl takes at most 3");
    const MethodInfo& m = find_method(method_str);
    if (nargout > m.results) {
        raise(runtime::ids::args, "Too many output arguments: dataset_impl " + method_str.to_string() + " gives " +
                                      std::to_string(m.results));
    }
    if (inputs.size() < m.inputs) {
        raise(runtime::ids::args, "Not enough input arguments: dataset_impl " + method_str.to_string() + " takes " +
                                      std::to_string(m.inputs) + " after the method");
    }
    switch (m.method) {
        case Method::init: return {dataset_init(), {}, {}};
        case Method::validate: {
            DatasetValidation v =
                dataset_validate(inputs[0], inputs.size() > 1 ? std::optional<Value>(inputs[1]) : std::nullopt);
            return {std::move(v.dataset_valid), std::move(v.valid_idx), {}};
        }
        case Method::get_ap_info: return {dataset_get_ap_info(inputs[0]), {}, {}};
        case Method::upgrade_cd: return {dataset_upgrade_cd(inputs[0]), {}, {}};
        case Method::downgrade_cd: return {dataset_downgrade_cd(inputs[0]), {}, {}};
        case Method::get_ap_info_unique: return unique_outputs(dataset_get_ap_info_unique(inputs[0]));
        case Method::get_client_loc_unique: return unique_outputs(dataset_get_client_loc_unique(inputs[0]));
        case Method::add: return {dataset_add(inputs[0], inputs[1]), {}, {}};
        case Method::delete_: return {dataset_delete(inputs[0], inputs[1]), {}, {}};
        case Method::delete_by_floor_id_xyz_ft: return {dataset_delete_by_floor_id_xyz_ft(inputs[0], inputs[1]), {}, {}};
    }
    return {};
}

}  // namespace halqon::survey
