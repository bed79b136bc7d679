/*
 * Builds the text keys that identify clients and APs, groups the records of a batch by key and
 * works out how a key table grows. A batch runs through KeyGroups, which numbers the distinct keys
 * as they appear, then through key_table_update, which matches them against the table, and last
 * through key_table_append, which writes the new ones behind the old. Existing table positions do
 * not move, so matrix rows and columns laid out by them stay valid. Keys are compared as text
 * after rounding, so positions that differ by less than the rounding step can share one.
 */
#include "survey/datamatrix_keys.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/error.hpp"
#include "runtime/format.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::survey {
namespace {

using runtime::Dims;
using runtime::raise;
using runtime::Value;

// "_" and the number as the runtime's %d writes it: whole numbers of long
// long range in plain decimal (-0 as 0), others (NaN, Inf, -Inf, fractions,
// huge values) through the runtime's formatter.
void append_number(Key& key, double x) {
    // Below the limit of 9.2e18 a number has at most 19 digits and a sign, so 24 characters are
    // enough.
    char buf[24];
    // digits may view this string after the branch has ended, so it is declared outside it.
    std::string formatted;
    std::string_view digits;
    // The limit lies just under the largest long long, about 9.22e18, which keeps the cast below
    // defined. NaN and the infinities fail the first test.
    if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 9.2e18) {
        const char* end = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(x)).ptr;
        digits = std::string_view(buf, static_cast<std::size_t>(end - buf));
    } else {
        formatted = runtime::sprintf("%d", {x});
        digits = formatted;
    }
    // Widened in place: a key's storage is reused from key to key.
    const std::size_t at = key.size();
    key.resize(at + 1 + digits.size());
    key[at] = u'_';
    for (std::size_t i = 0; i < digits.size(); ++i) key[at + 1 + i] = static_cast<unsigned char>(digits[i]);
}

// Positions that round to the same tenth give the same text: 12.34 becomes 123.4 and is written
// _123, and -0.04 becomes -0.4 and is written _0.
void append_tenths(Key& key, const double* xyz) {
    for (int i = 0; i < 3; ++i) append_number(key, runtime::round_half_away(10 * xyz[i]));
}

// Angles are not wrapped: 0 and a full turn give 0 and 360 and therefore different keys.
double degrees(double rad) { return runtime::round_half_away(rad * runtime::kDegPerRad); }

// The view borrows the storage of v and must not outlive it. An empty value has to be char as
// well, so an empty numeric one fails.
std::u16string_view text_view(const Value& v) {
    if (v.empty()) {
        if (!v.is_char()) runtime::detail::raise_class_mismatch(v.class_id(), "char");
        return {};
    }
    const auto t = v.view<char16_t>();
    return {t.data(), t.size()};
}

// An empty value of any class gives no keys; the class is checked only when there is something to
// read.
std::vector<Key> cell_to_keys(const Value& cell) {
    std::vector<Key> keys;
    if (cell.empty()) return keys;
    if (!cell.is_cell()) runtime::detail::raise_class_mismatch(cell.class_id(), "cell");
    keys.reserve(cell.numel());
    for (std::size_t i = 0; i < cell.numel(); ++i) keys.emplace_back(text_view(cell.cell_at(i)));
    return keys;
}

// The first eight code units of a text, packed so that comparing two packs
// compares the units in order (units past the end count as 0).
std::array<std::uint64_t, 2> prefix_of(std::u16string_view t) {
    std::array<std::uint64_t, 2> p{};
    for (std::size_t i = 0; i < 8; ++i) {
        const std::uint64_t u = i < t.size() ? std::uint64_t{static_cast<std::uint16_t>(t[i])} : 0;
        // The first unit goes to the highest 16 bits, so that comparing the integers compares the
        // units from the left. For "AB" the first word is 0x0041004200000000 and the second 0.
        p[i / 4] |= u << (16 * (3 - i % 4));
    }
    return p;
}

// Positions of the texts in ascending order. Comparing packed prefixes first
// keeps most comparisons off the scattered texts; equal prefixes (a unit 0
// within them included) fall back to the whole texts.
std::vector<std::size_t> ascending_order(const std::deque<Key>& texts) {
    struct Entry {
        std::array<std::uint64_t, 2> prefix;
        std::size_t pos;
    };
    std::vector<Entry> entries(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) entries[i] = {prefix_of(texts[i]), i};
    // The sort need not be stable, because the texts of a KeyGroups are distinct and no two
    // entries tie.
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        return texts[a.pos] < texts[b.pos];
    });
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) order[i] = entries[i].pos;
    return order;
}

// Adds 1 to go from 0-based to 1-based positions; no positions give a 0x1 column.
Value positions_column(std::span<const std::size_t> positions) {
    std::vector<double> v(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) v[i] = static_cast<double>(positions[i] + 1);
    const std::size_t n = v.size();
    return Value::from_vector(Dims(n, 1), std::move(v));
}

}  // namespace

// The parts have no rows but keep their classes and widths, such as 0x3 for xyz_ft. next_idx is 1
// because 0 in order stands for a pair without a sample.
Value datamatrix_empty() {
    const Value texts = Value::cell(0, 1);
    const Value column = Value::zeros(0, 1);
    const Value xyz = Value::zeros(0, 3);
    const Value none;
    return Value::make_struct({
        {"client_hash_table", texts},
        {"client_info", Value::make_struct({{"floor_id", texts}, {"xyz_ft", xyz}})},
        {"ap_hash_table", texts},
        {"ap_info", Value::make_struct({{"mac_address", texts},
                                        {"floor_id", texts},
                                        {"xyz_ft", xyz},
                                        {"azimuth_rad", column},
                                        {"elevation_rad", column},
                                        {"tx_power_dbm", column},
                                        {"band", column},
                                        {"antenna_name", texts}})},
        {"link_info", Value::make_struct({{"order", none},
                                          {"count", none},
                                          {"client_tx_power_dbm", none},
                                          {"ap_rssi_dbm", none},
                                          {"pair_id", none},
                                          {"ten_log10_distance_m", none},
                                          {"antenna_gain_db", none},
                                          {"pathgain_db", none}})},
        {"next_idx", Value::scalar(1)},
    });
}

const Value& datamatrix_matrix(const Value& part, std::string_view field, std::size_t rows, std::size_t cols) {
    const Value& m = part.field(field);
    // The class comes first, so an empty matrix of another class fails even where any empty size
    // would do.
    if (!m.is_double()) runtime::detail::raise_class_mismatch(m.class_id(), "double");
    const bool fits = m.ndims() == 2 && m.rows() == rows && m.cols() == cols;
    if (!fits && !(rows * cols == 0 && m.empty())) {
        raise(runtime::ids::dims, "Unexpected " + std::string(field) + ": expected " + std::to_string(rows) + "x" +
                                      std::to_string(cols) + "; observed " + m.dims().to_string());
    }
    return m;
}

Value take_field(Value& record, std::string_view field) {
    // The value is held here before the field is cleared, so it survives the record letting go of
    // it.
    Value v = record.field(field);
    record.set_field(field, Value());
    return v;
}

void client_key_into(Key& key, std::u16string_view floor, const double* xyz) {
    key.assign(floor);
    append_tenths(key, xyz);
}

// Floor F1, position (10, 20.04, 9), azimuth a quarter turn, elevation 0, band 1 and antenna omni
// give F1_100_200_90_90_0_1_omni. Two APs that differ only in MAC address or power share a key,
// since neither is passed in.
void ap_key_into(Key& key, std::u16string_view floor, const double* xyz, double azimuth_rad, double elevation_rad,
                 double band, std::u16string_view antenna_name) {
    key.assign(floor);
    append_tenths(key, xyz);
    append_number(key, degrees(azimuth_rad));
    append_number(key, degrees(elevation_rad));
    append_number(key, band);
    key.push_back(u'_');
    key.append(antenna_name);
}

// Groups are numbered from 0 in order of appearance. The lookup views the caller's key, and the
// text is copied only when it is new, so repeated keys cost no allocation for their text.
std::size_t KeyGroups::add(const Key& key, std::size_t record) {
    const auto [it, added] = index_.try_emplace(KeyRef{key}, distinct.size());
    // A new entry still views the caller's key, which is overwritten for the next record, so it
    // must be pointed at the stored copy before add returns.
    if (added) {
        // Point the entry at the stored copy (equal text, so its hash and
        // place stay): a deque never moves its elements.
        it->first.text = distinct.emplace_back(key);
        last.push_back(record);
    } else {
        // Overwriting leaves the highest record of the group here, provided records arrive in
        // ascending order.
        last[it->second] = record;
    }
    // The entry's place in this vector stands for the record number, so each record from 0 on must
    // be added exactly once, through add or add_to.
    record_group.push_back(it->second);
    return it->second;
}

// The group is not checked; a number that add has not given would write outside last.
void KeyGroups::add_to(std::size_t group, std::size_t record) {
    last[group] = record;
    record_group.push_back(group);
}

KeyGroups dataset_client_key_groups(const DatasetColumns& dataset) {
    KeyGroups groups(dataset.n);
    Key key;
    for (std::size_t r = 0; r < dataset.n; ++r) {
        client_key_into(key, dataset.client_floor_id[r], &dataset.client_xyz_ft[3 * r]);
        groups.add(key, r);
    }
    return groups;
}

namespace {

// The fields an AP key is made of, as a record holds them: the many records
// of one AP hold them bit for bit alike, so their key is written once.
struct ApKeyFields {
    // These view the texts of the dataset columns, which must outlive any map keyed by them.
    std::u16string_view floor, antenna_name;
    // Bit patterns rather than doubles, so that NaN equals itself and repeated records with NaN
    // are still recognised. 0 and -0 count as different here, which costs one more key text but
    // not a second group.
    std::array<std::uint64_t, 6> numbers;
    bool operator==(const ApKeyFields&) const = default;
};
struct ApKeyFieldsHash {
    std::size_t operator()(const ApKeyFields& f) const noexcept {
        std::size_t h = std::hash<std::u16string_view>{}(f.floor);
        // Each step depends on the h before it, so the same numbers in another order, such as x
        // and y swapped, generally hash differently.
        auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(std::hash<std::u16string_view>{}(f.antenna_name));
        for (std::uint64_t x : f.numbers) mix(std::hash<std::uint64_t>{}(x));
        return h;
    }
};

}  // namespace

// Uses two lookups: the raw fields first, and the key text only for a combination not met before.
// The result is the same as writing and adding the key of each record.
KeyGroups dataset_ap_key_groups(const DatasetColumns& dataset) {
    KeyGroups groups(dataset.n);
    std::unordered_map<ApKeyFields, std::size_t, ApKeyFieldsHash> group_of_fields;
    Key key;
    for (std::size_t r = 0; r < dataset.n; ++r) {
        const double* xyz = &dataset.ap_xyz_ft[3 * r];
        const double az = dataset.ap_azimuth_rad[r], el = dataset.ap_elevation_rad[r], band = dataset.ap_band[r];
        auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
        const ApKeyFields fields{dataset.ap_floor_id[r], dataset.ap_antenna_name[r],
                                 {bits(xyz[0]), bits(xyz[1]), bits(xyz[2]), bits(az), bits(el), bits(band)}};
        if (const auto it = group_of_fields.find(fields); it != group_of_fields.end()) {
            groups.add_to(it->second, r);
            continue;
        }
        ap_key_into(key, fields.floor, xyz, az, el, band, fields.antenna_name);
        // Different fields can round to one key: x of 10.01 and 10.02 both give 100. add then
        // returns the existing group, and both combinations lead to it.
        group_of_fields.emplace(fields, groups.add(key, r));
    }
    return groups;
}

namespace {

// The key of every record, in record order.
template <class Build>
Value keys_cell(std::size_t n, Build build) {
    std::vector<Value> cells;
    cells.reserve(n);
    Key key;
    for (std::size_t r = 0; r < n; ++r) {
        // key still holds the text of the record before, so build has to replace it and not append
        // to it.
        build(key, r);
        cells.push_back(Value::text16(key));
    }
    return Value::cell_col(std::move(cells));
}

}  // namespace

Value dataset_compute_client_hash_all(const Value& dataset) {
    runtime::Frame frame("dataset_compute_client_hash_all");
    // Only the columns a client key is made of are requested, so the lambda must not read others.
    const DatasetColumns c = dataset_columns(DatasetRecords(dataset), kClientKeyFields);
    return keys_cell(c.n, [&](Key& key, std::size_t r) {
        client_key_into(key, c.client_floor_id[r], &c.client_xyz_ft[3 * r]);
    });
}

Value dataset_compute_ap_hash_all(const Value& dataset) {
    runtime::Frame frame("dataset_compute_ap_hash_all");
    const DatasetColumns c = dataset_columns(DatasetRecords(dataset), kApKeyFields);
    return keys_cell(c.n, [&](Key& key, std::size_t r) {
        ap_key_into(key, c.ap_floor_id[r], &c.ap_xyz_ft[3 * r], c.ap_azimuth_rad[r], c.ap_elevation_rad[r],
                    c.ap_band[r], c.ap_antenna_name[r]);
    });
}

// Expects floor_id and antenna_name as plain text. A row cut from the column form has them in
// cells and must go through struct_convert_cell_field_to_string first.
Value ap_info_compute_ap_hash(const Value& ap_info) {
    runtime::Frame frame("ap_info_compute_ap_hash");
    if (ap_info.numel() != 1) {
        raise(runtime::ids::dims, "Unexpected ap_info: expected one AP record; observed " +
                                      std::to_string(ap_info.numel()) + " records");
    }
    const DatasetRecords record(ap_info);
    double xyz[3], azimuth, elevation, band;
    record.numbers_of(record.position("xyz_ft"), 0, 3, xyz);
    record.numbers_of(record.position("azimuth_rad"), 0, 1, &azimuth);
    record.numbers_of(record.position("elevation_rad"), 0, 1, &elevation);
    record.numbers_of(record.position("band"), 0, 1, &band);
    Key key;
    ap_key_into(key, record.text_of(record.position("floor_id"), 0), xyz, azimuth, elevation, band,
                record.text_of(record.position("antenna_name"), 0));
    return Value::cell_col({Value::text16(key)});
}

// Takes the batch by value because new keys are moved out of it. With the table A, C and the
// records D, C, B, D, the new keys are B and D: appended is B, D, tail_record is 2, 3 and
// record_slot is 3, 1, 2, 3.
KeyTableUpdate key_table_update(KeyGroups batch, const Value& hash_table) {
    std::deque<Key>& distinct = batch.distinct;
    // The order has to be settled before the loop below starts moving texts out of distinct.
    const std::vector<std::size_t> ascending = ascending_order(distinct);

    const std::size_t table_size = hash_table.numel();
    std::unordered_map<std::u16string_view, std::size_t> table_pos;
    // With no keys or an empty table there is nothing to match, and the class of the table is not
    // checked.
    if (!distinct.empty() && table_size > 0) {
        if (!hash_table.is_cell()) runtime::detail::raise_class_mismatch(hash_table.class_id(), "cell");
        table_pos.reserve(table_size);
        // try_emplace keeps the first position if the table holds a text twice. The map views the
        // texts of hash_table, which outlives it.
        for (std::size_t i = 0; i < table_size; ++i) table_pos.try_emplace(text_view(hash_table.cell_at(i)), i);
    }

    KeyTableUpdate u;
    std::vector<std::size_t> slot(distinct.size());
    for (std::size_t g : ascending) {
        const auto it = table_pos.find(distinct[g]);
        if (it != table_pos.end()) {
            slot[g] = it->second;
        } else {
            // The size is read before the push, so it is the place the key is about to take behind
            // the table.
            slot[g] = table_size + u.appended.size();
            // The index of batch views the moved text, so batch must not be asked for keys from
            // here on.
            u.appended.push_back(std::move(distinct[g]));
            u.tail_record.push_back(batch.last[g]);
        }
    }
    u.record_slot.resize(batch.record_group.size());
    // Goes from record to group to slot, so records with the same key get the same position.
    for (std::size_t r = 0; r < u.record_slot.size(); ++r) u.record_slot[r] = slot[batch.record_group[r]];
    return u;
}

Value key_table_append(const Value& hash_table, std::span<const Key> keys) {
    // Without new keys the table comes back as it is, whatever its class or shape; otherwise it is
    // rebuilt as a column.
    if (keys.empty()) return hash_table;
    const std::size_t n0 = hash_table.numel();
    if (n0 > 0 && !hash_table.is_cell()) runtime::detail::raise_class_mismatch(hash_table.class_id(), "cell");
    std::vector<Value> cells;
    cells.reserve(n0 + keys.size());
    for (std::size_t i = 0; i < n0; ++i) cells.push_back(hash_table.cell_at(i));
    for (const Key& k : keys) cells.push_back(Value::text16(k));
    return Value::cell_col(std::move(cells));
}

// Equal keys in dataset_hash_all form one group. The second result gives the last record of each
// new key, from which the details of the new rows can be taken.
FindUnique dataset_find_unique(const Value& dataset_hash_all, const Value& hash_table_in) {
    runtime::Frame frame("dataset_find_unique");
    const std::vector<Key> keys = cell_to_keys(dataset_hash_all);
    KeyGroups batch(keys.size());
    for (std::size_t r = 0; r < keys.size(); ++r) batch.add(keys[r], r);
    const KeyTableUpdate u = key_table_update(std::move(batch), hash_table_in);
    return {key_table_append(hash_table_in, u.appended), positions_column(u.tail_record),
            positions_column(u.record_slot)};
}

Value struct_convert_cell_field_to_string(const Value& ap_info_in) {
    Value out = ap_info_in;
    for (std::size_t k = 0; k < out.num_fields(); ++k) {
        const Value& v = out.field_at(k);
        // Only the first text survives, so this suits a record of one row. The text is copied into
        // a Value of its own because v refers to the field being replaced. Cells holding anything
        // but texts stay as they are.
        if (v.is_cell() && !v.empty() && v.is_cellstr()) out.set_field_at(k, Value(v.cell_at(0)));
    }
    return out;
}

}  // namespace halqon::survey
