/*
 * Keeps the tunable parameters in a cell table that is built with its defaults on first use. Named
 * access looks up the row, checks it and then reads or writes the value column; numeric access
 * goes straight to the row. The two eval_str methods add a text layer on top: parse_literal turns
 * text into a value before the ordinary set, and evalinv turns the stored value back into text. No
 * expression is evaluated, since parse_literal accepts a single number or quoted text.
 */
#include "bridge/parameter_table.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "bridge/globals.hpp"
#include "bridge/value_display.hpp"
#include "runtime/error.hpp"
#include "runtime/format.hpp"

namespace halqon::bridge {
namespace {

using runtime::ClassId;
using runtime::Dims;
using runtime::raise;
using runtime::Value;

constexpr std::size_t kRows = 14;
// Zero-based columns of a cell stored column by column: row r of column c is element r + c *
// kRows, so the class of row 2 is element 2 + 3 * 14 = 44.
enum Column : std::size_t { kName = 0, kValue = 1, kWritable = 2, kClass = 3, kFastIndex = 4 };

// One default; cls is the class name that later values for this parameter must have.
struct DefaultRow {
    const char* name;
    Value value;
    const char* cls;
};

// The table is a 14x5 cell (name, value, writable, class, fast index), held in
// the process-wide slot so that the crash dump saves it as it stands.
Value& table() {
    Value& t = global(Global::parameter_list);
    // An empty slot means the table is not built yet. Emptying the slot therefore brings all
    // defaults back at the next access.
    if (!t.empty()) return t;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const DefaultRow rows[kRows] = {
        {"input_checking_enable", Value::scalar(1), "double"},
        {"node_locate_use_expected_location", Value::scalar(1), "double"},
        {"node_locate_client_tx_power_dbm_sweep_db", Value::col({-2, 0, 2, 4}), "double"},
        {"working_directory", Value::empty_of(ClassId::Char), "char"},
        {"rssi_is_same_floor_dbm", Value::scalar(0), "double"},
        {"rssi_sensitivity_cutoff_dbm", Value::scalar(-90), "double"},
        {"rssi_location_cutoff_dbm", Value::scalar(-75), "double"},
        {"rssi_loc_list_len_min", Value::scalar(4), "double"},
        {"verbosity_level", Value::scalar(0), "double"},
        {"calmodel_measurement_num_required", Value::scalar(150), "double"},
        {"calmodel_location_num_required", Value::scalar(50), "double"},
        {"antenna_is_zero_elevation_pattern", Value::scalar(0), "double"},
        {"calmodel_compute_plmodel_mmse_includes_intercept", Value::scalar(0), "double"},
        {"node_locate_all_use_all_rssis", Value::scalar(0), "double"},
    };
    Value fresh = Value::cell(kRows, 5);
    for (std::size_t r = 0; r < kRows; ++r) {
        fresh.set_cell(r + kName * kRows, Value::text(rows[r].name));
        fresh.set_cell(r + kValue * kRows, rows[r].value);
        fresh.set_cell(r + kWritable * kRows, Value::scalar(1));
        fresh.set_cell(r + kClass * kRows, Value::text(rows[r].cls));
        // Rows 1 to 3 carry their own number as fast index, the rest NaN. The code here reads rows
        // by position and does not consult this column.
        fresh.set_cell(r + kFastIndex * kRows, Value::scalar(r < 3 ? double(r + 1) : nan));
    }
    // The table is filled apart and moved in whole, so an error while building leaves the slot
    // empty and the next call starts again.
    t = std::move(fresh);
    return t;
}

const Value& cell(std::size_t row0, Column c) { return table().cell_at(row0 + c * kRows); }

std::string disp(const Value& v) { return variable_disp(v); }

// Compares the whole name, case included, and returns the 0-based row. An unknown name raises, so
// callers need no not-found case.
std::size_t parameter_name_find(const Value& parameter_name) {
    const std::u16string wanted = parameter_name.to_u16string();
    for (std::size_t r = 0; r < kRows; ++r) {
        if (cell(r, kName).to_u16string() == wanted) return r;
    }
    raise("parameter_get_set_impl05:system",
          "Unexpected parameter_name; expected known string; observed " + disp(parameter_name));
}

// Gives working_directory a closing slash: "/data" is stored as "/data/", and "/data/" stays as it
// is. Other parameters pass through unchanged.
Value parameter_sanitize(std::size_t row0, Value value) {
    if (cell(row0, kName).to_string() != "working_directory") return value;
    // An empty directory stays empty; a slash added here would turn it into the root directory.
    // The test also keeps units.size() - 1 below from wrapping.
    if (value.empty()) return value;
    const auto units = value.view<char16_t>();
    if (units[units.size() - 1] == u'/') return value;
    std::u16string s = value.to_u16string();
    s.push_back(u'/');
    return Value::text16(s);
}

// Checks the name, then the writable flag, then the class, and changes the table only when all
// three pass. The result is the value as stored, which for working_directory may be one slash
// longer than the input.
Value set_value(const Value& method_str, const Value& parameter_name, const Value& parameter_value) {
    const std::size_t r = parameter_name_find(parameter_name);
    if (cell(r, kWritable).scalar_value() == 0) {
        raise("parameter_get_set_impl06:system",
              "Unexpected attempt to set a read-only parameter_name combination; observed " + disp(method_str) + " " +
                  disp(parameter_name));
    }
    const std::string cls = cell(r, kClass).to_string();
    // Only the class is compared, not the size: an empty double or a column passes for a parameter
    // whose default is a scalar, so readers must expect both. A logical value is refused where
    // "double" is required.
    if (parameter_value.class_name() != cls) {
        raise("parameter_get_set_impl08:system", "Unexpected parameter_value; expected its evaluated type to be " +
                                                     cls + " ; observed " + disp(parameter_value));
    }
    Value stored = parameter_sanitize(r, parameter_value);
    table().set_cell(r + kValue * kRows, stored);
    return stored;
}

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

// One number literal: sign, digits with an optional point and fraction, an
// optional exponent; or Inf/inf/NaN/nan with an optional sign.
std::optional<double> parse_number(std::u16string_view s) {
    std::size_t i = 0;
    bool negative = false;
    // Reads the sign and steps past it in one expression; i stays 0 when there is none, and the
    // sign is copied into the text for strtod below.
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    const std::u16string_view rest = s.substr(i);
    if (rest == u"Inf" || rest == u"inf") {
        const double inf = std::numeric_limits<double>::infinity();
        return negative ? -inf : inf;
    }
    if (rest == u"NaN" || rest == u"nan") return std::numeric_limits<double>::quiet_NaN();
    std::size_t digits = 0;
    std::string ascii(s.substr(0, i).begin(), s.substr(0, i).end());
    auto take_digits = [&] {
        while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
            ascii += static_cast<char>(s[i++]);
            ++digits;
        }
    };
    take_digits();
    if (i < s.size() && s[i] == u'.') {
        ascii += '.';
        ++i;
        take_digits();
    }
    // digits counts both sides of the point, so "5." and ".5" are numbers, while "." or a lone
    // sign is not.
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        ascii += 'e';
        ++i;
        if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ascii += static_cast<char>(s[i++]);
        // The count so far is kept to see whether the exponent adds digits: "1e5" passes, "1e" and
        // "1e+" do not.
        const std::size_t before = digits;
        take_digits();
        if (digits == before) return std::nullopt;
    }
    // Anything left over refuses the whole text, so "1 2" and "1+1" are not read as 1.
    if (i != s.size()) return std::nullopt;
    // strtod reads exactly the decimal syntax checked above; overflow gives +-Inf.
    return std::strtod(ascii.c_str(), nullptr);
}

// A quoted text: '...' with '' standing for one quote; nothing may follow.
std::optional<std::u16string> parse_text(std::u16string_view s) {
    if (s.size() < 2 || s.front() != u'\'') return std::nullopt;
    std::u16string out;
    std::size_t i = 1;
    while (i < s.size()) {
        if (s[i] == u'\'') {
            // The doubled quote must be tested before the closing one. In '''' the middle two
            // quotes give one quote character; in ''' they are taken as a pair and no closing
            // quote remains, so the text is refused.
            if (i + 1 < s.size() && s[i + 1] == u'\'') {
                out.push_back(u'\'');
                i += 2;
                continue;
            }
            if (i + 1 != s.size()) return std::nullopt;  // a lone quote ends the literal
            return out;
        }
        out.push_back(s[i++]);
    }
    return std::nullopt;  // no closing quote
}

// Trims spaces and tabs, then lets the first character choose between quoted text and number. The
// view s points into all, which must stay alive while it is parsed.
std::optional<Value> parse_literal(const Value& text) {
    const std::u16string all = text.to_u16string();
    std::size_t b = 0, e = all.size();
    while (b < e && is_blank(all[b])) ++b;
    while (e > b && is_blank(all[e - 1])) --e;
    const std::u16string_view s(all.data() + b, e - b);
    // Blank input is no literal; an empty text has to be written as two quotes.
    if (s.empty()) return std::nullopt;
    if (s.front() == u'\'') {
        if (auto t = parse_text(s)) return Value::text16(*t);
        return std::nullopt;
    }
    if (auto x = parse_number(s)) return Value::scalar(*x);
    return std::nullopt;
}

}  // namespace

std::string evalinv(const Value& value) {
    if (value.is_double() && value.numel() == 1 && !value.is_complex()) {
        // Twenty significant digits are more than the 17 a double needs to be read back unchanged.
        return runtime::sprintf("%.20g", {value.scalar_value()});
    }
    if (value.is_text_or_empty()) {
        // Appended piece by piece: GCC's -Wrestrict misreads "literal" + string&& at -O2.
        std::string quoted(1, '\'');
        quoted += value.to_string();
        quoted += '\'';
        return quoted;
    }
    // Other shapes have no text form here. The default of
    // node_locate_client_tx_power_dbm_sweep_db, a column of four, ends here on "get_eval_str".
    raise("parameter_get_set_impl10:system",
          "Unexpected value; expected scalar double or string; observed " + disp(value));
}

Value parameter_get_set_impl(const Value& method_str, const Value& parameter_name, const Value& parameter_value) {
    runtime::Frame frame("parameter_get_set_impl");
    // Builds the table before any check, so it exists in its slot even when this call raises.
    table();
    if (method_str.is_numeric()) {
        const double k = method_str.scalar_value();
        // The negated comparison also refuses NaN, which fails both bounds; the floor test refuses
        // fractions such as 2.5.
        if (!(k >= 1 && k <= double(kRows)) || k != std::floor(k)) {
            raise(runtime::ids::index, "Unexpected parameter row: expected 1 to 14; observed " + disp(method_str));
        }
        return parameter_row(static_cast<std::size_t>(k));
    }
    if (!method_str.is_row_text()) {
        raise("parameter_get_set_impl02:system", "Unexpected method_str; expected string; observed " + disp(method_str));
    }
    if (!parameter_name.is_row_text()) {
        raise("parameter_get_set_impl03:system",
              "Unexpected parameter_name; expected string; observed " + disp(parameter_name));
    }
    const std::u16string method16 = method_str.to_u16string();
    if (method16 == u"get") return cell(parameter_name_find(parameter_name), kValue);
    if (method16 == u"set") return set_value(method_str, parameter_name, parameter_value);
    if (method16 == u"get_eval_str") return Value::text(evalinv(cell(parameter_name_find(parameter_name), kValue)));
    if (method16 == u"set_eval_str") {
        if (!parameter_value.is_text_or_empty()) {
            raise("parameter_get_set_impl04:system",
                  "Unexpected parameter_value; expected string; observed " + disp(parameter_value));
        }
        // Parsing comes before set_value, so the class check sees the parsed value: the text 5
        // arrives as a double, the text '5' as a char.
        const std::optional<Value> literal = parse_literal(parameter_value);
        if (!literal) {
            raise("parameter_get_set_impl07:system",
                  "Unexpected parameter_value; expected valid input to eval; observed " + disp(parameter_value));
        }
        // Returns the text of what was stored, not of the input: setting working_directory to
        // '/data' answers '/data/'.
        return Value::text(evalinv(set_value(method_str, parameter_name, *literal)));
    }
    raise("parameter_get_set_impl09:system",
          "Unexpected method_str; expected get, get_eval_str, set, set_eval_str; observed " + disp(method_str));
}

const Value& parameter_row(std::size_t k) {
    if (k < 1 || k > kRows) {
        raise(runtime::ids::index, "Unexpected parameter row: expected 1 to 14; observed " + std::to_string(k));
    }
    return cell(k - 1, kValue);
}

bool input_checking_enabled() {
    const Value& v = parameter_row(1);
    // Class checking alone lets an empty double be set, and it counts as enabled; testing empty
    // first keeps scalar_value from being asked for a missing element.
    return v.empty() || v.scalar_value() != 0;
}

Value parameter_get(std::string_view name) {
    return parameter_get_set_impl(Value::text("get"), Value::text(name));
}

}  // namespace halqon::bridge
