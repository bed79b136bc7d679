/*
 * Describes a value in one line for messages and prints debug lines by level. Only the debug part
 * reads the parameter table, so the table's own errors can use variable_disp without coming back
 * to it.
 */
#include "bridge/value_display.hpp"

#include <cstdio>

#include "bridge/parameter_table.hpp"
#include "runtime/format.hpp"

namespace halqon::bridge {

using runtime::Value;

std::string variable_disp(const Value& v) {
    std::string s(v.is_cellstr() ? std::string_view("cellstr") : v.class_name());
    s += v.dims().to_string();
    // Longer rows, columns and matrices show just class and size, which keeps messages short.
    if (v.is_numeric() && v.ndims() == 2 && v.rows() <= 1 && v.cols() <= 2) {
        s += " = [";
        s += runtime::num2str_row(v.to_doubles());
        s += ']';
    } else if (v.is_row_text() && v.cols() <= 80) {
        s += " = '";
        s += v.to_string();
        s += '\'';
    } else if (v.is_struct()) {
        s += " with fields ";
        const auto& names = v.field_names();
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (k) s += ", ";
            s += names[k];
        }
    }
    return s;
}

double disp_debug() { return parameter_get("verbosity_level").scalar_value(); }

void disp_debug(double err_level, std::string_view err_str) {
    if (disp_debug() >= err_level) {
        // The length is passed along because a string_view need not end in a null character.
        std::printf("%.*s\n", static_cast<int>(err_str.size()), err_str.data());
        std::fflush(stdout);
    }
}

}  // namespace halqon::bridge
