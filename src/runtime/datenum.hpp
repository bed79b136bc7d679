// Calendar dates as serial numbers on the proleptic Gregorian calendar, where
// day 1 is 1 January of year 0 (the array language's day count).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace halqon::runtime {

// Serial day of a date. Month and day are taken arithmetically: day 0 is the
// last day of the month before, month 13 is January of the next year.
std::int64_t datenum_days(std::int64_t year, std::int64_t month, std::int64_t day);

// A date and time written "dd-MMM-yyyyHH:MM:SS" (month as its English
// three-letter abbreviation in any letter case, the day possibly led by a
// blank), as whole seconds since the start of day 0. Nothing when the text does
// not have that form.
std::optional<std::int64_t> datenum_seconds(std::string_view text);

}  // namespace halqon::runtime
