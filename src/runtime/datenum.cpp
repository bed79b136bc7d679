/*
 * Turns calendar dates and fixed-width date texts into serial counts with integer arithmetic.
 * datenum_seconds checks the separators and cuts out the fields, datenum_days folds the month into
 * its year, and days_from_civil counts the days.
 */
#include "runtime/datenum.hpp"

#include <array>
#include <cctype>

namespace halqon::runtime {
namespace {

// Days from 1 March of year 0 to the given civil date (H. Hinnant's method),
// for any proleptic Gregorian year.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // The year starts in March here, so January and February belong to the year before and a leap
    // day falls last.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first: y = -1 gives era -1 and
    // yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // The month term is the days before that month, counted from March: 0 for March, 31 for April,
    // 306 for January.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe;
}

// An empty text gives 0. The callers pass at most four characters, so v cannot overflow.
std::optional<int> digits(std::string_view s) {
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Reads s[0] to s[2] without a length check, so the caller must pass three characters.
std::optional<int> month_number(std::string_view s) {
    static constexpr std::array<const char*, 12> names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    for (std::size_t m = 0; m < names.size(); ++m) {
        bool same = true;
        for (std::size_t k = 0; k < 3; ++k) {
            if (std::tolower(static_cast<unsigned char>(s[k])) != names[m][k]) same = false;
        }
        if (same) return static_cast<int>(m) + 1;
    }
    return std::nullopt;
}

}  // namespace

std::int64_t datenum_days(std::int64_t year, std::int64_t month, std::int64_t day) {
    // Fold the month into 1..12 first, carrying whole years.
    std::int64_t m0 = month - 1;
    // Rounds down for negative months too: month 0 has m0 = -1, so carry is -1 and m0 becomes 11,
    // December of the year before.
    std::int64_t carry = m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
    year += carry;
    m0 -= carry * 12;
    // 1 January of year 0 is day 1.
    return days_from_civil(year, m0 + 1, 1) - days_from_civil(0, 1, 1) + day;
}

std::optional<std::int64_t> datenum_seconds(std::string_view text) {
    // dd-MMM-yyyyHH:MM:SS
    if (text.size() != 19 || text[2] != '-' || text[6] != '-' || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    std::string_view day_text = text.substr(0, 2);
    if (day_text[0] == ' ') day_text.remove_prefix(1);
    const auto day = digits(day_text);
    const auto month = month_number(text.substr(3, 3));
    const auto year = digits(text.substr(7, 4));
    const auto hh = digits(text.substr(11, 2));
    const auto mm = digits(text.substr(14, 2));
    const auto ss = digits(text.substr(17, 2));
    if (day_text.empty() || !day || !month || !year || !hh || !mm || !ss) return std::nullopt;
    const std::int64_t days = datenum_days(*year, *month, *day);
    // For "01-Jan-000000:00:01" days is 1, so the result is 86401.
    return days * 86400 + std::int64_t{*hh} * 3600 + std::int64_t{*mm} * 60 + *ss;
}

}  // namespace halqon::runtime
