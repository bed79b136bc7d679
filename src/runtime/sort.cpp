/*
 * Sorting here works on positions: the index functions compute a permutation, and the row sort and
 * the distinct-value functions are built on one. Two orderings share the same rules, an integer
 * key for the plain ascending sort and a three-way compare for descending and row sorts. Both tie
 * 0 with -0 and tie NaNs with each other, so the functions that find distinct values or rows must
 * test for NaN themselves. Matrices are read and rebuilt column by column.
 */
#include "runtime/sort.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <numeric>
#include <utility>

#include "runtime/error.hpp"

namespace halqon::runtime {
namespace {

std::vector<std::size_t> iota(std::size_t n) {
    std::vector<std::size_t> idx(n);
    std::iota(idx.begin(), idx.end(), std::size_t{0});
    return idx;
}

// Ascending with NaN last: -1 when a comes first, 1 when b does, 0 when tied.
int compare_asc(double a, double b) {
    const bool an = std::isnan(a), bn = std::isnan(b);
    if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

namespace {

// A value's sort key: its bits arranged so that unsigned order is numeric
// order, -0 as 0, every NaN one key after +Inf.
std::uint64_t ascending_key(double v) {
    if (std::isnan(v)) return ~std::uint64_t{0};
    const auto bits = std::bit_cast<std::uint64_t>(v == 0 ? 0.0 : v);
    // Inverting a negative clears its top bit and reverses the magnitude order, while setting the
    // top bit lifts the others above every negative. For example, -1 (0xBFF0000000000000) becomes
    // 0x400FFFFFFFFFFFFF and 1 (0x3FF0000000000000) becomes 0xBFF0000000000000.
    return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
}

}  // namespace

std::vector<std::size_t> sort_index(std::span<const double> x) {
    // Each key is built once. Short lists sort key and position pairs, which
    // are distinct, so that their order is the stable one; long ones go
    // through a least-significant-digit radix sort of the keys, stable by
    // its nature, 11 bits a pass, a pass skipped where all keys share it.
    const std::size_t n = x.size();
    // The radix path stores positions in 32 bits, so longer inputs also take the pair sort.
    if (n < 512 || n > 0xffffffffu) {
        struct Keyed {
            std::uint64_t key;
            std::size_t at;
        };
        std::vector<Keyed> keyed(n);
        for (std::size_t i = 0; i < n; ++i) keyed[i] = {ascending_key(x[i]), i};
        std::sort(keyed.begin(), keyed.end(),
                  [](const Keyed& a, const Keyed& b) { return a.key < b.key || (a.key == b.key && a.at < b.at); });
        std::vector<std::size_t> idx(n);
        for (std::size_t i = 0; i < n; ++i) idx[i] = keyed[i].at;
        return idx;
    }
    constexpr int kBits = 11;
    constexpr std::size_t kDigits = std::size_t{1} << kBits;
    std::vector<std::uint64_t> key(n);
    std::vector<std::uint32_t> order(n), next(n);
    for (std::size_t i = 0; i < n; ++i) {
        key[i] = ascending_key(x[i]);
        order[i] = static_cast<std::uint32_t>(i);
    }
    std::vector<std::size_t> count(kDigits);
    // Six passes at shifts 0 to 55 cover the key; the last sees only the 9 bits that remain.
    for (int shift = 0; shift < 64; shift += kBits) {
        std::fill(count.begin(), count.end(), 0);
        for (std::size_t i = 0; i < n; ++i) ++count[(key[order[i]] >> shift) & (kDigits - 1)];
        if (std::find(count.begin(), count.end(), n) != count.end()) continue;
        std::size_t sum = 0;
        // Turns counts into start offsets: 3, 0, 2 become 0, 3, 3.
        for (std::size_t& c : count) sum += std::exchange(c, sum);
        // Positions must be visited in their current order, so that keys with equal digits keep
        // the order the lower digits gave them.
        for (std::size_t i = 0; i < n; ++i) next[count[(key[order[i]] >> shift) & (kDigits - 1)]++] = order[i];
        order.swap(next);
    }
    return std::vector<std::size_t>(order.begin(), order.end());
}

std::vector<std::size_t> sort_index_descending(std::span<const double> x) {
    auto idx = iota(x.size());
    // Comparing for greater, rather than reversing the ascending result, keeps ties in input
    // order: {1, NaN, 1} gives positions 1, 0, 2.
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return compare_asc(x[a], x[b]) > 0; });
    return idx;
}

std::vector<std::size_t> sortrows_index(const View<double>& m, std::span<const int> columns) {
    std::vector<int> cols(columns.begin(), columns.end());
    if (cols.empty())
        for (std::size_t c = 0; c < m.cols(); ++c) cols.push_back(static_cast<int>(c) + 1);
    // Columns are checked before the sort because the comparator indexes the matrix with them
    // unchecked. Zero is refused since numbering starts at 1 and the sign carries the direction.
    for (int c : cols) {
        if (c == 0 || static_cast<std::size_t>(std::abs(c)) > m.cols()) {
            raise(ids::index, "Unexpected sortrows column " + std::to_string(c));
        }
    }
    auto idx = iota(m.rows());
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
        for (int c : cols) {
            const std::size_t j = static_cast<std::size_t>(std::abs(c)) - 1;
            const int r = compare_asc(m(a, j), m(b, j));
            // The first column that differs decides. A negative column flips the whole comparison,
            // so its NaNs come first.
            if (r != 0) return c > 0 ? r < 0 : r > 0;
        }
        return false;
    });
    return idx;
}

Value sortrows(const Value& m, std::span<const int> columns) {
    const auto idx = sortrows_index(m.view<double>(), columns);
    std::vector<std::size_t> pos;
    pos.reserve(m.numel());
    // Lists the linear source position of each output element. With 3 rows and row order 2, 0, 1,
    // the first two columns give 2, 0, 1, 5, 3, 4.
    for (std::size_t j = 0; j < m.cols(); ++j)
        for (std::size_t i : idx) pos.push_back(i + j * m.rows());
    std::vector<double> out(pos.size());
    const auto v = m.view<double>();
    for (std::size_t k = 0; k < pos.size(); ++k) out[k] = v[pos[k]];
    return Value::from_vector<double>(m.dims(), std::move(out));
}

// Walks the sorted order and opens a new group whenever the value differs from its predecessor.
// For {5, 2, 5} the order is 1, 0, 2, giving values {2, 5}, first {1, 0}, last {1, 2} and inverse
// {1, 0, 1}.
UniqueResult unique(std::span<const double> x) {
    UniqueResult r;
    const auto order = sort_index(x);
    r.inverse.resize(x.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        // The NaN test is needed because compare_asc calls two NaNs equal, which would merge them
        // into one group.
        const bool fresh = k == 0 || std::isnan(x[i]) || compare_asc(x[order[k - 1]], x[i]) != 0;
        if (fresh) {
            r.values.push_back(x[i]);
            r.first.push_back(i);
            r.last.push_back(i);
        } else {
            r.first.back() = std::min(r.first.back(), i);
            r.last.back() = std::max(r.last.back(), i);
        }
        r.inverse[i] = r.values.size() - 1;
    }
    return r;
}

std::vector<double> unique_values(std::span<const double> x) {
    // Of equal values (0 and -0) the stable sort keeps the first in x first, as
    // unique does; the NaNs follow in the order of x.
    std::vector<double> v;
    v.reserve(x.size());
    // NaNs are held back from the sort because they break the strict weak ordering that
    // stable_sort requires of the < operator.
    for (double d : x)
        if (!std::isnan(d)) v.push_back(d);
    std::stable_sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    for (double d : x)
        if (std::isnan(d)) v.push_back(d);
    return v;
}

UniqueRowsResult unique_rows_sorted(const Value& m) {
    const auto v = m.view<double>();
    // Sorting by all columns puts equal rows next to each other, so comparing each row with the
    // one before it finds every duplicate.
    const auto order = sortrows_index(v);
    UniqueRowsResult r;
    r.inverse.resize(v.rows());
    auto same_row = [&](std::size_t a, std::size_t b) {
        for (std::size_t j = 0; j < v.cols(); ++j) {
            if (std::isnan(v(a, j)) || std::isnan(v(b, j)) || v(a, j) != v(b, j)) return false;
        }
        return true;
    };
    std::vector<std::size_t> keep;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        if (k == 0 || !same_row(order[k - 1], i)) {
            keep.push_back(i);
            r.first.push_back(i);
            r.last.push_back(i);
        } else {
            r.first.back() = std::min(r.first.back(), i);
            r.last.back() = std::max(r.last.back(), i);
        }
        r.inverse[i] = keep.size() - 1;
    }
    std::vector<double> out(keep.size() * v.cols());
    // The row stride of the result is the number of kept rows, not that of the input.
    for (std::size_t j = 0; j < v.cols(); ++j)
        for (std::size_t k = 0; k < keep.size(); ++k) out[k + j * keep.size()] = v(keep[k], j);
    r.rows = Value::from_vector<double>(Dims(keep.size(), v.cols()), std::move(out));
    return r;
}

}  // namespace halqon::runtime
