// Shares of test time decided exactly. Log times are whole seconds, but the
// weights are kept as day fractions, whose sums miss an exact share such as
// 90 % by an ulp. So thresholds are decided on the whole seconds.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace halqon::accuracy {

// The whole seconds of a weight or span in days, when the day fraction is one
// (seconds / 86400 as a double); nothing for any other number.
inline std::optional<std::int64_t> whole_seconds(double days) {
    const double s = days * 86400.0;
    if (!(std::fabs(s) < 0x1p51)) return std::nullopt;  // also NaN; keeps the rounding exact
    const auto whole = static_cast<std::int64_t>(std::llround(s));
    if (static_cast<double>(whole) / 86400.0 != days) return std::nullopt;
    return whole;
}

// A running sum of whole seconds as a share of a total, tested against
// percentages without rounding. The sum has 128 bits (two's complement in a
// signed high and an unsigned low word), so no count of additions overflows it.
class SecondsShare {
public:
    // A total of 0 gives no share: every test is false.
    explicit SecondsShare(std::int64_t total) : negate_(total < 0), total_(total < 0 ? -total : total) {}

    // |seconds| < 2^63.
    void add(std::int64_t seconds) {
        const std::int64_t s = negate_ ? -seconds : seconds;
        const std::uint64_t lo = lo_ + static_cast<std::uint64_t>(s);
        hi_ += (lo < lo_ ? 1 : 0) - (s < 0 ? 1 : 0);
        lo_ = lo;
    }

    // 100 x sum / total > 0.
    bool above_zero() const { return total_ > 0 && (hi_ > 0 || (hi_ == 0 && lo_ > 0)); }

    // 100 x sum / total >= percent, for 0 <= percent <= 100.
    bool at_least_percent(std::int64_t percent) const {
        if (total_ <= 0) return false;
        // sum >= ceil(percent x total / 100), with total = 100 q + r.
        const std::int64_t q = total_ / 100, r = total_ % 100;
        const auto bound = static_cast<std::uint64_t>(percent * q + (percent * r + 99) / 100);
        return hi_ > 0 || (hi_ == 0 && lo_ >= bound);
    }

private:
    bool negate_;          // a negative total: the share is that of the negated sum in -total
    std::int64_t total_;   // >= 0 (a total of INT64_MIN cannot come from a log)
    std::int64_t hi_ = 0;  // sum = hi_ x 2^64 + lo_
    std::uint64_t lo_ = 0;
};

}  // namespace halqon::accuracy
