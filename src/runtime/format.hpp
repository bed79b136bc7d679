// Number-to-text conversion, printf-style formatting and clock texts, with the
// array language's spelling of non-finite numbers (NaN, Inf, -Inf).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace halqon::runtime {

// "%.<precision>g" with NaN, Inf and -Inf spelt as words.
std::string format_g(double x, int precision);

// The default conversion of one number to text: integer values in plain decimal,
// other values with five significant digits.
std::string num2str(double x);
// A row of numbers: each converted as above, right-aligned to a common width and
// separated by two blanks; leading blanks are trimmed.
std::string num2str_row(std::span<const double> x);

// One argument of sprintf.
using FormatArg = std::variant<double, long long, std::string>;

// printf-style formatting of %d %i %u %f %e %g %x %s %c and %% with flags, width
// and precision. Non-finite numbers print as NaN/Inf/-Inf in any numeric
// conversion; a non-integer given to %d prints as %e, as the array language does.
std::string sprintf(std::string_view fmt, std::initializer_list<FormatArg> args);

// Local date and time as "yyyy-mm-dd HH:MM:SS" (seconds truncated).
std::string local_time_string();
// Local date and time as a serial day number (days since year 0, with fraction).
double now_datenum();

}  // namespace halqon::runtime
