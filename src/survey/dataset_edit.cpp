/*
 * Edits datasets, which are struct arrays with one element per record: it finds the distinct AP
 * infos and client locations, appends records, and removes records by id or by exact location. The
 * two unique queries build a reduced struct array and share one grouping helper. The two deletions
 * first hash what dataset_new names, then flag matching records of dataset_in and gather the rest
 * in input order. Numbers are compared exactly by their bits after -0 is made 0, and NaN has to be
 * kept out of the hash sets, since equal NaN bits would match there.
 */
#include "survey/dataset_edit.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bridge/value_display.hpp"
#include "geometry/unique_rows.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"
#include "survey/dataset_impl.hpp"
#include "survey/dataset_records.hpp"

namespace halqon::survey {
namespace {

using runtime::Dims;
using runtime::raise;
using runtime::Value;

// Groups equal elements of whole but takes each group's representative from the second argument,
// which has to run parallel to the first. This lets a caller compare fewer fields than it returns.
DatasetUnique grouped(const Value& whole, const Value& records_of_groups_from) {
    geometry::UniqueRowsResult u = geometry::unique_rows(whole);
    // Converted before unique_idx is moved into the result.
    const std::vector<std::size_t> first = runtime::positions_from_value(u.unique_idx, whole.numel());
    return {runtime::select_rows(records_of_groups_from, first), std::move(u.unique_idx), std::move(u.reverse_idx)};
}

std::vector<std::size_t> all_but(std::size_t n, const std::vector<char>& removed) {
    std::vector<std::size_t> kept;
    for (std::size_t e = 0; e < n; ++e)
        if (!removed[e]) kept.push_back(e);
    return kept;
}

// The kept elements of a dataset in input order, as a column.
Value kept_column(const Value& dataset, const std::vector<char>& removed) {
    const std::vector<std::size_t> kept = all_but(dataset.numel(), removed);
    // Input with nothing removed is passed through only if it is already a column; a 1 x 5 dataset
    // still comes out as 5 x 1.
    if (kept.size() == dataset.numel() && dataset.ndims() == 2 && dataset.cols() == 1) return dataset;
    return runtime::gather(dataset, Dims(kept.size(), 1), kept);
}

// Exact equality as the array language's == gives it: -0 equals 0, NaN nothing.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x == 0 ? 0.0 : x); }

// Coordinates are stored as bits() gives them, so that equality and hash agree that -0 and 0 are
// the same place.
struct Location {
    std::u16string floor;
    std::array<std::uint64_t, 3> xyz;
    bool operator==(const Location&) const = default;
};
struct LocationHash {
    std::size_t operator()(const Location& l) const noexcept {
        std::size_t h = std::hash<std::u16string>{}(l.floor);
        // The running hash enters each step, so the order of the coordinates influences the result
        // as well as their values.
        for (std::uint64_t x : l.xyz) h ^= std::hash<std::uint64_t>{}(x) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};

}  // namespace

DatasetUnique dataset_get_ap_info_unique(const Value& dataset) {
    runtime::Frame frame("dataset_get_ap_info_unique");
    const Value ap_info = dataset_get_ap_info(dataset);
    // Returns before the fields are removed, so an empty ap_info comes back with the fields it
    // had.
    if (ap_info.numel() == 0) return {ap_info, Value::zeros(0, 1), Value::zeros(0, 1)};
    // Entries that differ only in MAC address or transmit power fall into one group; the full
    // ap_info then supplies the representative, those two fields included.
    Value identity = ap_info;
    identity.remove_field("mac_address");
    identity.remove_field("tx_power_dbm");
    return grouped(identity, ap_info);
}

DatasetUnique dataset_get_client_loc_unique(const Value& dataset) {
    runtime::Frame frame("dataset_get_client_loc_unique");
    const std::size_t n = dataset.numel();
    std::vector<std::string> fields = {"client_floor_id", "client_xyz_ft"};
    if (n > 0) {
        if (!dataset.is_struct()) {
            raise(runtime::ids::klass,
                  "Unexpected dataset: expected a struct array; observed " + bridge::variable_disp(dataset));
        }
        for (const std::string& f : fields)
            if (!dataset.has_field(f)) dataset.field(f);  // the runtime's missing-field error
        // Keeps the two fields in the order the dataset has them.
        if (dataset.field_index(fields[0]) > dataset.field_index(fields[1])) std::swap(fields[0], fields[1]);
    }
    Value locations = Value::struct_array(Dims(n, 1), fields);
    if (n == 0) return {locations, Value::zeros(0, 1), Value::zeros(0, 1)};
    const std::size_t p0 = static_cast<std::size_t>(dataset.field_index(fields[0]));
    const std::size_t p1 = static_cast<std::size_t>(dataset.field_index(fields[1]));
    for (std::size_t e = 0; e < n; ++e) {
        // Output field 0 is fields[0] after the possible swap, and p0 was looked up by that same
        // name, so values stay under their own field.
        locations.set_field_at(0, dataset.field_at(p0, e), e);
        locations.set_field_at(1, dataset.field_at(p1, e), e);
    }
    return grouped(locations, locations);
}

Value dataset_add(const Value& dataset_in, const Value& dataset_new) {
    runtime::Frame frame("dataset_add");
    const std::size_t new_numel = dataset_new.numel();
    // With nothing to add, dataset_in is returned as it is, with no class check and no fields
    // added.
    if (new_numel == 0) return dataset_in;
    const std::size_t old_numel = dataset_in.numel();
    if (old_numel > 0 && !dataset_in.is_struct()) {
        raise(runtime::ids::klass,
              "Unexpected dataset_in: expected a struct array; observed " + bridge::variable_disp(dataset_in));
    }
    if (!dataset_new.is_struct()) {
        raise(runtime::ids::klass,
              "Unexpected dataset_new: expected a struct array; observed " + bridge::variable_disp(dataset_new));
    }
    const std::vector<std::string> fifteen = dataset_init().field_names();
    // Existing fields come first in their own order, followed by those of the fifteen that are
    // lacking. A field of dataset_new outside the fifteen is not carried over unless dataset_in
    // has it, and even then its new values are not copied.
    std::vector<std::string> fields = dataset_in.is_struct() ? dataset_in.field_names() : std::vector<std::string>{};
    for (const std::string& f : fifteen)
        if (std::find(fields.begin(), fields.end(), f) == fields.end()) fields.push_back(f);
    // Resolved before the output is built, so a missing field fails before any record is copied.
    std::vector<std::size_t> from_new;  // position in dataset_new of each of the fifteen
    for (const std::string& f : fifteen) {
        const std::ptrdiff_t p = dataset_new.field_index(f);
        if (p < 0) dataset_new.field(f);  // the runtime's missing-field error
        from_new.push_back(static_cast<std::size_t>(p));
    }

    Value out = Value::struct_array(Dims(old_numel + new_numel, 1), fields);
    // Position k is the same on both sides because the output's field list begins with
    // dataset_in's names. The count test keeps an empty dataset_in of another class from being
    // read as a struct.
    for (std::size_t k = 0; old_numel > 0 && k < dataset_in.num_fields(); ++k)
        for (std::size_t e = 0; e < old_numel; ++e) out.set_field_at(k, dataset_in.field_at(k, e), e);
    for (std::size_t k = 0; k < fifteen.size(); ++k) {
        const auto to = static_cast<std::size_t>(out.field_index(fifteen[k]));
        // With 3 old and 2 new records, the new ones land in elements 3 and 4.
        for (std::size_t e = 0; e < new_numel; ++e)
            out.set_field_at(to, dataset_new.field_at(from_new[k], e), old_numel + e);
    }
    return out;
}

Value dataset_delete(const Value& dataset_in, const Value& dataset_new) {
    runtime::Frame frame("dataset_delete");
    // Filled before dataset_in is looked at, so an id of the wrong class in dataset_new raises
    // even when there is nothing to delete from.
    std::unordered_set<std::uint64_t> ids;
    if (dataset_new.numel() > 0) {
        const DatasetRecords records(dataset_new);
        const std::size_t pos = records.position("dataset_id");
        for (std::size_t e = 0; e < records.size(); ++e) {
            const Value& v = records.value(pos, e);
            if (!(v.is_numeric() || v.is_logical() || v.empty())) {
                runtime::detail::raise_class_mismatch(v.class_id(), "numeric dataset_id");
            }
            // A value may hold several numbers, each of which counts as an id; an empty one adds
            // none.
            for (std::size_t i = 0; i < v.numel(); ++i)
                if (!std::isnan(v.number_at(i))) ids.insert(bits(v.number_at(i)));
        }
    }
    const std::size_t n = dataset_in.numel();
    if (n == 0) return dataset_in;
    const DatasetRecords records(dataset_in);
    const std::size_t pos = records.position("dataset_id");
    std::vector<char> removed(n, 0);
    for (std::size_t e = 0; e < n; ++e) {
        double id;
        records.numbers_of(pos, e, 1, &id);
        // A record whose own id is NaN stays.
        removed[e] = !std::isnan(id) && ids.contains(bits(id));
    }
    return kept_column(dataset_in, removed);
}

Value dataset_delete_by_floor_id_xyz_ft(const Value& dataset_in, const Value& dataset_new) {
    runtime::Frame frame("dataset_delete_by_floor_id_xyz_ft");
    const std::size_t n = dataset_in.numel();
    // Returns before dataset_new is read, so unlike in dataset_delete its fields are not checked
    // in this case.
    if (n == 0) return dataset_in;
    // One hash of the exact locations of dataset_new; a location holding NaN
    // matches nothing and is left out.
    std::unordered_set<Location, LocationHash> gone;
    if (dataset_new.numel() > 0) {
        const DatasetRecords records(dataset_new);
        const std::size_t floor = records.position("client_floor_id"), xyz = records.position("client_xyz_ft");
        for (std::size_t e = 0; e < records.size(); ++e) {
            double p[3];
            records.numbers_of(xyz, e, 3, p);
            if (std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2])) continue;
            // The floor text is copied into the set. Floor and all three coordinates have to match
            // exactly: x = 10 and x = 10.001 are different locations.
            gone.insert({std::u16string(records.text_of(floor, e)), {bits(p[0]), bits(p[1]), bits(p[2])}});
        }
    }
    const DatasetRecords records(dataset_in);
    const std::size_t floor = records.position("client_floor_id"), xyz = records.position("client_xyz_ft");
    std::vector<char> removed(n, 0);
    // Declared outside the loop so that the floor string can reuse its buffer from record to
    // record.
    Location probe;
    // With no location to match, the loop does not run, the flags stay 0 and all records are kept.
    for (std::size_t e = 0; e < n && !gone.empty(); ++e) {
        double p[3];
        records.numbers_of(xyz, e, 3, p);
        probe.floor.assign(records.text_of(floor, e));
        // NaN needs no test here: gone holds no NaN coordinates, so such a probe finds nothing and
        // its record stays.
        probe.xyz = {bits(p[0]), bits(p[1]), bits(p[2])};
        removed[e] = gone.contains(probe);
    }
    return kept_column(dataset_in, removed);
}

}  // namespace halqon::survey
