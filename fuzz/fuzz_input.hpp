// The harnesses' reading of fuzzer bytes as values. Bytes are taken from the
// front; past the end every read gives zero, so a short input still decodes
// into a whole (small) tree. Large arrays cost few bytes (a constant, a ramp
// or a seeded pseudo-random fill), but one input never holds more numbers in
// all than its budget (kElementBudget unless told), so the harness itself
// allocates little.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "runtime/value.hpp"

namespace halqon::fuzz {

inline constexpr std::size_t kElementBudget = 1 << 16;
inline constexpr std::size_t kMaxDepth = 4;

// Texts worth meeting: method words, parameter names, numbers as text, file
// names (one with a NUL), and the field names the requests and kernels read.
inline const std::vector<std::string>& text_bank() {
    static const std::vector<std::string> bank = {
        "parameter_value", "get", "set", "get_eval_str", "set_eval_str", "input_checking_enable", "working_directory",
        "verbosity_level", "rssi_sensitivity_cutoff_dbm", "antenna_is_zero_elevation_pattern",
        "node_locate_client_tx_power_dbm_sweep_db", "1", "0", "-1", "NaN", "Inf", "-Inf", "1e308", "[1 2 3]",
        "'x'", "", "x", std::string("x\0/", 3), "./", "/nonexistent/", ".", "floor1", "a.png", "b.gif", "c.tif",
        "d.bmp", "union", "antenna-04", "00:11:22:33:44:55",
        // fields read below the requests
        "floor_id", "wall", "heatmap", "start_ft", "bin_ft", "ap_info", "plmodel", "antenna_name", "azimuth_rad",
        "elevation_rad", "tx_power_dbm", "band", "xyz_ft", "is_outdoor", "x", "y", "ishole", "hash", "count",
        "link_info", "client_info", "region_exclusion_outside_xy_ft", "rails_and_regions_info",
        "lineidx_count_xyidx", "start_idx", "azimuth_gain_db", "elevation_gain_db", "azimuth_angle_rad",
        "elevation_angle_rad", "pattern_smoothed", "last_used", "ap_rssi_dbm", "client_tx_power_dbm",
        "antenna_number_to_name", "client_hash_table", "value", "message", "identifier", "heatmap_params",
        "dataset", "handle", "xy", "width", "image", "polygon_xy_ft",
        // location and heat image inputs
        "location_prep_info", "heatmap_size", "pair_id", "client_tx_power_dbm_is_swept", "ap_xyz_ft",
        "plmodel_stddev_db", "ap_floor_id", "heatmap_tx_power_dbm", "rssi_location_cutoff_dbm", "filename", "type",
        "range"};
    return bank;
}

class Input {
public:
    explicit Input(std::span<const std::uint8_t> data, std::size_t budget = kElementBudget)
        : data_(data), budget_(budget) {}

    // Lowers the budget of what is still to be read.
    void limit(std::size_t budget) { budget_ = std::max(std::min(budget, budget_), used_); }

    std::uint8_t byte() { return pos_ < data_.size() ? data_[pos_++] : 0; }
    std::uint16_t u16() { return std::uint16_t(byte() | (byte() << 8)); }
    std::uint32_t u32() { return u16() | (std::uint32_t(u16()) << 16); }
    double raw_double() {
        std::uint64_t bits = u32() | (std::uint64_t(u32()) << 32);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    // Ordinary numbers mostly, then the edges kernels trip on.
    double number() {
        const std::uint8_t k = byte();
        switch (k) {
            case 0: return std::numeric_limits<double>::quiet_NaN();
            case 1: return std::numeric_limits<double>::infinity();
            case 2: return -std::numeric_limits<double>::infinity();
            case 3: return 1e308;
            case 4: return -1e308;
            case 5: return std::numeric_limits<double>::denorm_min();
            case 6: return -0.0;
            case 7: return 9007199254740992.0;  // 2^53
            case 8: return 1e15;
            case 9: return 0.5;
            case 10: return raw_double();
            case 11: return double(std::int16_t(u16())) / 8;
            case 12: return double(u32());
            default: return double(int(k) - 128);
        }
    }

    std::string text() {
        const std::uint8_t k = byte();
        const auto& bank = text_bank();
        if (k < 200) return bank[k % bank.size()];
        std::string s(byte() % 24, '\0');
        for (auto& c : s) c = in_directory(char(byte()));
        return s;
    }
    // Texts may become file names that a request writes: made of fuzzed
    // bytes they never hold a '/', so whatever they name stays inside the
    // current directory.
    template <class C>
    static C in_directory(C c) {
        return c == C('/') ? C('_') : c;
    }

    // A name a struct may carry: a letter, then letters, digits and '_'.
    std::string field_name() {
        const std::uint8_t k = byte();
        if (k < 250) {
            const std::string& s = text_bank()[k % text_bank().size()];
            if (is_field_name(s)) return s;
        }
        return "f" + std::to_string(byte());  // plain names beyond the bank
    }
    static bool is_field_name(const std::string& s) {
        if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
        for (unsigned char c : s) {
            if (!std::isalnum(c) && c != '_') return false;
        }
        return true;
    }

    // A shape: mostly 2-d, sometimes 3-d or 4-d, dimensions from small sizes
    // up to a few hundred, cut down to what the budget still allows.
    runtime::Dims dims() {
        static constexpr std::size_t kSizes[] = {0, 1, 1, 1, 2, 2, 3, 4, 5, 7, 8, 16};
        const std::uint8_t shape = byte();
        std::size_t n = 2 + (shape % 8 == 7 ? 1 + (shape >> 3) % 2 : 0);
        std::vector<std::size_t> d(n);
        for (auto& x : d) {
            const std::uint8_t k = byte();
            x = k < 240 ? kSizes[k % std::size(kSizes)] : std::size_t(byte()) + 1;
        }
        std::size_t total = 1;
        for (auto& x : d) {
            const std::size_t room = left() / std::max<std::size_t>(total, 1);
            if (x > room) x = room;
            total *= std::max<std::size_t>(x, 1);
        }
        return runtime::Dims(std::span<const std::size_t>(d));
    }

    // numel numbers: read one by one, a constant, a ramp, or seeded noise in
    // a range (integers 0..255 for image-like data).
    std::vector<double> numbers(std::size_t numel) {
        spend(numel);
        std::vector<double> v(numel);
        switch (byte() % 4) {
            case 0:
                for (auto& x : v) x = number();
                break;
            case 1: {
                const double c = number();
                for (auto& x : v) x = c;
                break;
            }
            case 2: {
                const double a = number(), step = number();
                for (std::size_t i = 0; i < numel; ++i) v[i] = a + step * double(i);
                break;
            }
            default: {
                std::uint32_t s = u32() | 1;
                const std::uint32_t range = std::uint32_t(byte()) + 1;
                const bool wide = range == 256 && (s & 2);
                for (auto& x : v) {
                    s = s * 1664525u + 1013904223u;
                    x = wide ? double(std::int32_t(s)) / 65536.0 : double((s >> 8) % range);
                }
                break;
            }
        }
        return v;
    }

    runtime::Value value(std::size_t depth) {
        using runtime::ClassId;
        using runtime::Dims;
        using runtime::Value;
        const std::uint8_t kind = byte();
        if (depth >= kMaxDepth && kind % 16 >= 11 && kind % 16 <= 12) return Value::scalar(number());
        switch (kind % 16) {
            case 0: case 1: case 2: case 3: case 4: {
                const Dims d = dims();
                return Value::from_vector<double>(d, numbers(d.numel()));
            }
            case 5: {
                const Dims d = dims();
                auto re = numbers(d.numel());
                auto im = numbers(d.numel());
                return Value::from_vector<double>(d, std::move(re), std::move(im));
            }
            case 6: return Value::text(text());
            case 7: {
                const Dims d = dims();
                spend(d.numel());
                std::vector<char16_t> u(d.numel());
                for (auto& c : u) c = in_directory(char16_t(byte() < 128 ? 'a' + byte() % 26 : u16()));
                return Value::from_vector<char16_t>(d, std::move(u));
            }
            case 8: {
                const Dims d = dims();
                spend(d.numel());
                std::vector<std::uint8_t> b(d.numel());
                for (auto& x : b) x = byte() & 1;
                return Value::logical_from_vector(d, std::move(b));
            }
            case 9: return integers<std::int8_t>();
            case 10:
                switch (byte() % 3) {
                    case 0: return integers<std::uint8_t>();
                    case 1: return integers<std::uint16_t>();
                    default: return integers<std::int32_t>();
                }
            case 11: {
                const Dims d = byte() % 4 == 0 ? dims() : Dims(1, 1);
                std::vector<std::string> names;
                for (unsigned k = byte() % 5; k > 0; --k) {
                    std::string n = field_name();
                    bool dup = false;
                    for (const auto& m : names) dup = dup || m == n;
                    if (!dup) names.push_back(std::move(n));
                }
                Value s = Value::struct_array(d, names);
                const std::size_t cells = std::min<std::size_t>(s.numel(), 8);
                spend(s.numel() * names.size());
                for (std::size_t e = 0; e < cells; ++e) {
                    for (std::size_t f = 0; f < names.size(); ++f) s.set_field_at(f, value(depth + 1), e);
                }
                return s;
            }
            case 12: {
                const Dims d = dims();
                spend(d.numel());
                Value c = Value::cell(d);
                for (std::size_t e = 0; e < std::min<std::size_t>(c.numel(), 8); ++e) c.set_cell(e, value(depth + 1));
                return c;
            }
            case 13: {
                static constexpr ClassId kClasses[] = {ClassId::Double, ClassId::Char,  ClassId::Logical,
                                                       ClassId::Int8,   ClassId::Struct, ClassId::Cell};
                const ClassId cls = kClasses[byte() % std::size(kClasses)];
                static const Dims kEmpty[] = {Dims(0, 0), Dims(1, 0), Dims(0, 1), Dims(0, 2), Dims(2, 0),
                                              Dims({0, 3, 2}), Dims({1, 1, 0})};
                return Value::empty_of(cls, kEmpty[byte() % std::size(kEmpty)]);
            }
            case 14: return Value::scalar(number());
            default: {
                // A table: rows of a fixed column count, the form most requests take.
                std::size_t cols = 1 + byte() % 8;
                std::size_t rows = byte() % 32;
                if (rows * cols > left()) rows = left() / cols;
                return Value::from_vector<double>(Dims(rows, cols), numbers(rows * cols));
            }
        }
    }

private:
    std::size_t left() const { return budget_ - used_; }
    void spend(std::size_t n) { used_ += std::min(n, left()); }

    template <class T>
    runtime::Value integers() {
        const runtime::Dims d = dims();
        const std::vector<double> src = numbers(d.numel());
        std::vector<T> v(src.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            const double x = src[i];
            // Saturating, as the runtime's own conversions are.
            if (std::isnan(x)) v[i] = 0;
            else if (x <= double(std::numeric_limits<T>::min())) v[i] = std::numeric_limits<T>::min();
            else if (x >= double(std::numeric_limits<T>::max())) v[i] = std::numeric_limits<T>::max();
            else v[i] = T(x);
        }
        return runtime::Value::from_vector<T>(d, std::move(v));
    }

    std::span<const std::uint8_t> data_;
    std::size_t budget_;
    std::size_t pos_ = 0;
    std::size_t used_ = 0;
};

}  // namespace halqon::fuzz
