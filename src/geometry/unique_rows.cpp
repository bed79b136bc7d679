/*
 * Finds the distinct rows of a matrix, cell list or struct list and tells for every row which
 * distinct row it equals. Control runs through three steps: list_hash reduces each row to one
 * double, list_ensure_hash_uniqueness compares the rows that share a hash and replaces the hashes
 * by row identifiers, and unique_row_order_preserving turns those into 1-based indices in order of
 * first appearance. The middle step must come before the last, since different rows can share a
 * hash. Hashing and comparing both choose their way of reading a row by kind_of, and nothing is
 * kept between calls.
 */
#include "geometry/unique_rows.hpp"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "bridge/value_display.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"
#include "runtime/sort.hpp"

namespace halqon::geometry {

using runtime::ClassId;
using runtime::Value;

namespace {

// CellStr is just the one-column cell list of texts; another cell list, even a single column of
// numbers, is Cell and gets hashed with a factor per column.
enum class Kind { Empty, Numeric, Character, CellStr, Cell, Struct };

// Raised inside the hash when the list is of no accepted kind.
struct NotAList : std::runtime_error {
    NotAList() : std::runtime_error("not a list") {}
};

Kind kind_of(const Value& list) {
    // Zero rows are settled before class and dimensions, so an empty list of any class is
    // accepted, and the divisions by the row count further down run only with at least one row.
    if (list.rows() == 0) return Kind::Empty;
    if (list.ndims() != 2) throw NotAList();
    switch (list.class_id()) {
        case ClassId::Char: return Kind::Character;
        case ClassId::Cell: return (list.cols() == 1 && list.is_cellstr()) ? Kind::CellStr : Kind::Cell;
        case ClassId::Struct:
            if (list.cols() != 1) throw NotAList();
            return Kind::Struct;
        default:
            if (list.is_numeric()) return Kind::Numeric;
            throw NotAList();
    }
}

// One column of a cell list or one field of a struct list, as an N x width
// matrix: character codes of blank-padded texts, or the stacked numeric rows.
struct Column {
    std::size_t width = 0;
    std::vector<double> m;  // column-major, N x width
};

// An empty two-dimensional text passes whatever its shape and is hashed as blanks; a numeric
// element must have exactly one row, so a 0 x 0 number array is refused.
bool is_text_elem(const Value& v) { return v.is_char() && v.ndims() == 2 && (v.rows() == 1 || v.numel() == 0); }
bool is_numeric_row(const Value& v) { return v.is_numeric() && v.ndims() == 2 && v.rows() == 1; }

// elems(r) for r = 0..n-1; texts when the first element is a character array.
template <class Get>
Column stack(std::size_t n, Get&& elem) {
    // Needs n >= 1, as the first element decides between text and numbers for the whole column. An
    // element of the other sort, or a numeric row of another length, ends in NotAList.
    Column c;
    const bool text = elem(0).is_char();
    if (text) {
        for (std::size_t r = 0; r < n; ++r) {
            const Value& e = elem(r);
            if (!is_text_elem(e)) throw NotAList();
            c.width = std::max(c.width, e.numel());
        }
        // Padding makes 'ab' and 'ab ' hash alike when a third character widens the column;
        // elem_equal tells them apart later by their sizes.
        c.m.assign(n * c.width, 32.0);
        for (std::size_t r = 0; r < n; ++r) {
            const auto u = elem(r).template view<char16_t>();
            for (std::size_t j = 0; j < u.size(); ++j) c.m[r + j * n] = static_cast<double>(u[j]);
        }
    } else {
        c.width = elem(0).numel();
        for (std::size_t r = 0; r < n; ++r) {
            const Value& e = elem(r);
            if (!is_numeric_row(e) || e.cols() != c.width) throw NotAList();
        }
        c.m.assign(n * c.width, 0.0);
        for (std::size_t r = 0; r < n; ++r) {
            const Value& e = elem(r);
            for (std::size_t j = 0; j < c.width; ++j) c.m[r + j * n] = e.number_at(j);
        }
    }
    return c;
}

// Takes a column number counted from 1: column 1 weighs 1.1, column 2 weighs 1.21.
double weight(std::size_t j1) { return std::pow(1.1, static_cast<double>(j1)); }
double rem1024(double a) { return std::fmod(a, 1024.0); }

// Rows that rows_equal holds equal must get the same hash here, or they are never compared. The
// reverse is not needed: a shared hash costs only a comparison. A NaN anywhere in a row makes its
// hash NaN.
std::vector<double> hash_of(const Value& list) {
    const Kind kind = kind_of(list);
    const std::size_t n = list.rows();
    std::vector<double> h(n, 0.0);
    switch (kind) {
        case Kind::Empty: break;
        case Kind::Numeric:
        case Kind::Character: {
            const std::size_t m = list.numel() / n;
            // A single numeric column serves as its own hash, without a weight.
            if (kind == Kind::Numeric && m == 1) {
                for (std::size_t r = 0; r < n; ++r) h[r] = list.number_at(r);
                break;
            }
            for (std::size_t j = 0; j < m; ++j) {
                // The remainder keeps weights below 1024 in wide lists: 1.1^72 is about 956 and
                // stays, 1.1^73 is about 1051 and becomes about 27. The row [1 2] hashes to 1 *
                // 1.1 + 2 * 1.21 = 3.52.
                const double w = rem1024(weight(j + 1));
                for (std::size_t r = 0; r < n; ++r) h[r] += list.number_at(r + j * n) * w;
            }
            break;
        }
        case Kind::CellStr: {
            const Column c = stack(n, [&](std::size_t r) -> const Value& { return list.cell_at(r); });
            for (std::size_t j = 0; j < c.width; ++j) {
                const double w = rem1024(weight(j + 1));
                for (std::size_t r = 0; r < n; ++r) h[r] += c.m[r + j * n] * w;
            }
            break;
        }
        case Kind::Cell: {
            for (std::size_t i = 0; i < list.cols(); ++i) {
                // Each column is stacked by itself, so one may hold texts and the next numbers.
                const Column c = stack(n, [&](std::size_t r) -> const Value& {
                    const Value& e = list.cell_at(r + i * n);
                    if (e.is_cell() || e.is_struct()) throw NotAList();
                    return e;
                });
                // The factor sets columns apart, so that swapped contents usually hash
                // differently: the first position weighs 1.9 * 1.1 = 2.09 in column 1 and 3.61 *
                // 1.1 = 3.971 in column 2.
                const double f = std::pow(1.9, static_cast<double>(i + 1));
                for (std::size_t j = 0; j < c.width; ++j) {
                    const double w = rem1024(f * weight(j + 1));
                    for (std::size_t r = 0; r < n; ++r) h[r] += c.m[r + j * n] * w;
                }
            }
            break;
        }
        case Kind::Struct: {
            for (std::size_t i = 0; i < list.num_fields(); ++i) {
                const Column c = stack(n, [&](std::size_t r) -> const Value& {
                    const Value& e = list.field_at(i, r);
                    if (e.is_cell() || e.is_struct()) throw NotAList();
                    return e;
                });
                const double f = std::pow(1.9, static_cast<double>(i + 1));
                std::vector<double> s(n, 0.0);
                for (std::size_t j = 0; j < c.width; ++j) {
                    const double w = weight(j + 1);
                    for (std::size_t r = 0; r < n; ++r) s[r] += (f * c.m[r + j * n]) * w;
                }
                // Here the remainder is taken of the field's sum, not of the weights: a lone 1000
                // in field 1 gives 2090 and adds about 42, where a cell list would add 2090.
                for (std::size_t r = 0; r < n; ++r) h[r] += rem1024(s[r]);
            }
            break;
        }
    }
    return h;
}

double imag_at(const Value& v, std::size_t k) {
    // A real value counts as having imaginary part 0, so real and complex elements can be
    // compared.
    if (!v.is_complex()) return 0.0;
    if (v.is_double()) return v.imag_view<double>()[k];
    if (v.class_id() == ClassId::Int8) return v.imag_view<std::int8_t>()[k];
    return 0.0;
}

// Element equality through cells and fields: same sizes, equal numbers (NaN
// equals nothing) or equal characters.
bool elem_equal(const Value& a, const Value& b) {
    if (!(a.dims() == b.dims()) || a.is_char() != b.is_char()) return false;
    for (std::size_t k = 0; k < a.numel(); ++k) {
        if (!(a.number_at(k) == b.number_at(k)) || !(imag_at(a, k) == imag_at(b, k))) return false;
    }
    return true;
}

// kind must be kind_of(list). A matrix with rows but no columns has nothing to compare, so all its
// rows are equal.
bool rows_equal(const Value& list, Kind kind, std::size_t a, std::size_t b) {
    const std::size_t n = list.rows();
    switch (kind) {
        case Kind::Empty: return true;
        case Kind::Numeric:
        case Kind::Character: {
            const std::size_t m = list.numel() / n;
            for (std::size_t j = 0; j < m; ++j) {
                const std::size_t pa = a + j * n, pb = b + j * n;
                if (!(list.number_at(pa) == list.number_at(pb)) || !(imag_at(list, pa) == imag_at(list, pb))) {
                    return false;
                }
            }
            return true;
        }
        case Kind::CellStr: return elem_equal(list.cell_at(a), list.cell_at(b));
        case Kind::Cell:
            for (std::size_t i = 0; i < list.cols(); ++i)
                if (!elem_equal(list.cell_at(a + i * n), list.cell_at(b + i * n))) return false;
            return true;
        case Kind::Struct:
            for (std::size_t i = 0; i < list.num_fields(); ++i)
                if (!elem_equal(list.field_at(i, a), list.field_at(i, b))) return false;
            return true;
    }
    return false;
}

Value column_of(const std::vector<double>& v) { return Value::from_vector<double>(runtime::Dims(v.size(), 1), v); }

}  // namespace

Value list_hash(const Value& list) {
    try {
        return column_of(hash_of(list));
    } catch (const std::exception&) {
        runtime::raise("unique_rows02:system",
                       "Unknown type: expected 2D numeric, empty or Nx1 cell string array, 2D cell array, or empty or "
                       "Nx1 struct array with all cell and struct entries being row string or row numeric; observed " +
                           bridge::variable_disp(list));
    }
}

Value list_ensure_hash_uniqueness(const Value& whole_list, const Value& hash) {
    const std::vector<double> h = hash.to_doubles();
    const std::size_t n = h.size();
    if (n != whole_list.rows()) {
        runtime::raise(runtime::ids::dims, "Unexpected hash: expected one value per row of the list; observed " +
                                               bridge::variable_disp(hash));
    }
    const Kind kind = n == 0 ? Kind::Empty : kind_of(whole_list);
    // Rows sorted by hash; a NaN hash stays alone. Within a run of equal hash the
    // rows are compared with the distinct rows found so far, in row order.
    std::vector<std::size_t> order;
    // NaN has no place in the order that the sort needs, and in the run search below it would not
    // even equal itself, leaving e at s and the loop without end.
    for (std::size_t r = 0; r < n; ++r)
        if (!std::isnan(h[r])) order.push_back(r);
    // Stability keeps equal hashes in row order, so the first row of a class is met first and
    // names it.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return h[a] < h[b]; });
    // Each row's class is named by its first row, so values never collide.
    std::vector<double> id(n);
    for (std::size_t r = 0; r < n; ++r) id[r] = static_cast<double>(r);
    std::vector<std::size_t> known;
    for (std::size_t s = 0; s < order.size();) {
        std::size_t e = s;
        while (e < order.size() && h[order[e]] == h[order[s]]) ++e;
        known.clear();
        for (std::size_t t = s; t < e; ++t) {
            const std::size_t r = order[t];
            bool matched = false;
            for (std::size_t k : known) {
                if (rows_equal(whole_list, kind, k, r)) {
                    id[r] = static_cast<double>(k);
                    matched = true;
                    break;
                }
            }
            // With hashes {5, 7, 5, NaN} the identifiers are {0, 1, 0, 3} if rows 0 and 2 are
            // equal, and {0, 1, 2, 3} if they only share the hash.
            if (!matched) known.push_back(r);
        }
        s = e;
    }
    return column_of(id);
}

// Renumbers the distinct values by their first rows. If u.first is {3, 1, 0} and u.inverse is {2,
// 1, 2, 0}, by_first becomes {2, 1, 0}, unique_idx {1, 2, 4} and reverse_idx {1, 2, 1, 3}.
UniqueRowOrderPreserving unique_row_order_preserving(const Value& hash) {
    const std::vector<double> h = hash.to_doubles();
    const runtime::UniqueResult u = runtime::unique(h);
    std::vector<std::size_t> firsts = u.first;
    std::vector<std::size_t> by_first(firsts.size());
    std::iota(by_first.begin(), by_first.end(), 0);
    std::sort(by_first.begin(), by_first.end(), [&](std::size_t a, std::size_t b) { return firsts[a] < firsts[b]; });
    std::vector<double> rank_of_value(firsts.size());
    std::vector<double> unique_idx(firsts.size());
    for (std::size_t k = 0; k < by_first.size(); ++k) {
        rank_of_value[by_first[k]] = static_cast<double>(k + 1);
        unique_idx[k] = static_cast<double>(firsts[by_first[k]] + 1);
    }
    std::vector<double> reverse_idx(h.size());
    for (std::size_t r = 0; r < h.size(); ++r) reverse_idx[r] = rank_of_value[u.inverse[r]];
    return {column_of(unique_idx), column_of(reverse_idx)};
}

UniqueRowsResult unique_rows(const Value& whole_list) {
    runtime::Frame frame("unique_rows");
    Value hash = list_hash(whole_list);
    hash = list_ensure_hash_uniqueness(whole_list, hash);
    UniqueRowOrderPreserving u = unique_row_order_preserving(hash);
    std::vector<std::size_t> rows;
    // select_rows is given 0-based rows, hence the minus 1; they are read out before unique_idx is
    // moved into the result.
    for (double v : u.unique_idx.to_doubles()) rows.push_back(static_cast<std::size_t>(v) - 1);
    return {runtime::select_rows(whole_list, rows), std::move(u.unique_idx), std::move(u.reverse_idx)};
}

}  // namespace halqon::geometry
