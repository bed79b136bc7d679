/*
 * Formats numbers and times as text, and gives the current local time as a serial day number.
 * Finite doubles mostly go through c_format, which sizes its result to fit, while NaN and
 * infinities are spelled by nonfinite so that the C library's own spelling does not appear.
 * sprintf walks its format once, takes one argument per conversion and picks the C conversion from
 * both the letter and the type the argument holds.
 */
#include "runtime/format.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "runtime/error.hpp"

namespace halqon::runtime {
namespace {

// Callers have already ruled out finite values; a finite one would come out as an infinity.
std::string nonfinite(double x) {
    if (std::isnan(x)) return "NaN";
    return x < 0 ? "-Inf" : "Inf";
}

// spec must hold exactly one conversion that takes a double.
std::string c_format(const char* spec, double x) {
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, spec, x);
    if (n < 0) return {};
    // snprintf returns the full length even when it cuts the text. A longer result, such as
    // "%.600f" needs, is printed again into a string with room for the terminator, which is then
    // trimmed off.
    if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
    std::string s(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(s.data(), s.size(), spec, x);
    s.resize(static_cast<std::size_t>(n));
    return s;
}

}  // namespace

std::string format_g(double x, int precision) {
    if (!std::isfinite(x)) return nonfinite(x);
    char spec[16];
    std::snprintf(spec, sizeof spec, "%%.%dg", precision);
    return c_format(spec, x);
}

std::string num2str(double x) {
    if (!std::isfinite(x)) return nonfinite(x);
    // Whole numbers keep all their digits: 123456 stays "123456", while 123456.5 becomes
    // "1.2346e+05". Replacing a zero by 0.0 keeps negative zero from printing as "-0".
    if (x == std::floor(x) && std::fabs(x) < 1e15) return c_format("%.0f", x == 0 ? 0.0 : x);
    return format_g(x, 5);
}

std::string num2str_row(std::span<const double> x) {
    std::vector<std::string> parts;
    std::size_t width = 0;
    for (double v : x) {
        parts.push_back(num2str(v));
        width = std::max(width, parts.back().size());
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += "  ";
        // Right-aligns each number to the widest one. For 1, 10, 100 the width is 3, and once the
        // leading blanks are cut the row reads "1   10  100".
        out.append(width - parts[i].size(), ' ');
        out += parts[i];
    }
    // An empty row finds no character and gives an empty string.
    const auto first = out.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : out.substr(first);
}

std::string sprintf(std::string_view fmt, std::initializer_list<FormatArg> args) {
    std::string out;
    auto next = args.begin();
    // Hands out the arguments in order, then null once they run out. Arguments left over after the
    // format ends are ignored.
    auto take = [&]() -> const FormatArg* { return next == args.end() ? nullptr : &*next++; };
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        const char ch = fmt[i];
        if (ch != '%') {
            out += ch;
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // %[flags][width][.precision]conversion
        std::size_t j = i + 1;
        while (j < fmt.size() && std::string_view("-+ #0").find(fmt[j]) != std::string_view::npos) ++j;
        while (j < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[j]))) ++j;
        if (j < fmt.size() && fmt[j] == '.') {
            ++j;
            while (j < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[j]))) ++j;
        }
        // No conversion letter follows, so the rest is copied as it stands: "50%" stays "50%".
        if (j >= fmt.size()) {
            out.append(fmt.substr(i));
            break;
        }
        const char conv = fmt[j];
        std::string spec(fmt.substr(i, j - i));  // without the conversion letter
        i = j;
        const FormatArg* arg = take();
        if (!arg) break;  // like the array language: output stops at the first unfilled conversion
        if (conv == 's' || conv == 'c') {
            std::string text;
            if (const auto* s = std::get_if<std::string>(arg)) {
                text = *s;
            } else if (const auto* d = std::get_if<double>(arg)) {
                text = num2str(*d);
            } else {
                text = std::to_string(std::get<long long>(*arg));
            }
            // Both letters print as a string, so %c with a text argument writes the whole text,
            // not one character.
            std::string sp = spec + "s";
            std::vector<char> buf(text.size() + 256);
            const int n = std::snprintf(buf.data(), buf.size(), sp.c_str(), text.c_str());
            // n is the length wanted, which a large width can push past the buffer; the minimum
            // keeps the append within what was written.
            if (n > 0) out.append(buf.data(), std::min(static_cast<std::size_t>(n), buf.size() - 1));
            continue;
        }
        double x;
        if (const auto* d = std::get_if<double>(arg)) {
            x = *d;
        } else if (const auto* k = std::get_if<long long>(arg)) {
            x = static_cast<double>(*k);
            // Integer conversions print the long long itself, because a double cannot hold every
            // integer beyond 2^53. Other letters use the converted x.
            if (conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x') {
                char buf[64];
                std::string sp = spec + "ll" + conv;
                std::snprintf(buf, sizeof buf, sp.c_str(), *k);
                out += buf;
                continue;
            }
        } else {
            // Text given to a numeric conversion is copied whole, without flags, width or
            // precision.
            out += std::get<std::string>(*arg);
            continue;
        }
        // A precision would cut the word, since "%.2s" turns "Inf" into "In"; "%8.3f" therefore
        // becomes "%8s".
        if (!std::isfinite(x)) {
            // Keep flags and width, drop the precision.
            std::string sp = spec.substr(0, spec.find('.')) + "s";
            char buf[64];
            std::snprintf(buf, sizeof buf, sp.c_str(), nonfinite(x).c_str());
            out += buf;
            continue;
        }
        switch (conv) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
                // The bound lies just below 2^63, so the cast to long long stays in range.
                if (x == std::floor(x) && std::fabs(x) < 9.2e18) {
                    char buf[64];
                    std::string sp = spec + "ll" + (conv == 'i' ? 'd' : conv);
                    std::snprintf(buf, sizeof buf, sp.c_str(), static_cast<long long>(x));
                    out += buf;
                } else {
                    // A value with a fraction is not rounded: 2.5 under "%d" prints as
                    // "2.500000e+00".
                    out += c_format((spec + "e").c_str(), x);
                }
                break;
            case 'f':
            case 'e':
            case 'g':
            case 'E':
            case 'G': out += c_format((spec + conv).c_str(), x); break;
            // An unknown letter is written out as it appeared, though its argument has been used
            // up.
            default: out += spec + conv; break;
        }
    }
    return out;
}

std::string local_time_string() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Day numbers agree with datenum_days, which also gives 719529 for 1 January 1970.
double now_datenum() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    // The part of the current second, to the microsecond, that the whole-second t cannot hold.
    const double frac =
        static_cast<double>(duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000) / 1e6;
    // Days from 0000-01-00 to 1970-01-01 in the proleptic calendar of serial day numbers.
    constexpr double kEpoch = 719529.0;
    // tm_gmtoff is the local offset east of UTC in seconds, daylight saving included. At t = 86400
    // with offset 3600 the sum is 90000 seconds, or day 719530 and one hour.
    const double local_seconds = static_cast<double>(t) + static_cast<double>(tm.tm_gmtoff) + frac;
    return kEpoch + local_seconds / 86400.0;
}

}  // namespace halqon::runtime
