/*
 * Picks, writes, joins and converts elements of array values stored column-major, where element
 * (i, j) of an r-row value sits at linear position i + j * r. The selection functions and
 * transpose share one path: they compute a list of 0-based source positions in the order of the
 * result, and gather copies those elements for whatever class the value has. Row assignment and
 * concatenation instead write straight into a destination, with separate branches for cells,
 * structs and numeric storage. Class conversions pass each number through double. Mismatched
 * shapes, classes or positions are reported through raise.
 */
#include "runtime/ops.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "runtime/dispatch.hpp"
#include "runtime/error.hpp"

namespace halqon::runtime {
namespace {

using detail::CellBuf;
using detail::NumBuf;
using detail::StructBuf;

// Positions are 0-based but the message counts from 1: with limit 5, position 5 is refused as
// "expected a position from 1 to 5; observed 6".
void check_positions(std::span<const std::size_t> positions, std::size_t limit) {
    for (std::size_t p : positions) {
        if (p >= limit) {
            raise(ids::index, "Unexpected index: expected a position from 1 to " + std::to_string(limit) +
                                  "; observed " + std::to_string(p + 1));
        }
    }
}

// The casts here and in cbuf are unchecked and the data pointer is dereferenced, so the caller
// must have established the class first, as the switch in gather does.
const StructBuf& sbuf(const Value& v) { return static_cast<const StructBuf&>(*ValueAccess::data(v)); }
const CellBuf& cbuf(const Value& v) { return static_cast<const CellBuf&>(*ValueAccess::data(v)); }

// Columns of an N-d value read as 2-D: the product of dimensions 2..N.
std::size_t flat_cols(const Value& v) {
    std::size_t c = 1;
    // A 2x3x4 value gives 3 * 4 = 12 columns.
    for (std::size_t k = 1; k < v.ndims(); ++k) c *= v.dims()[k];
    return c;
}

}  // namespace

// Positions are checked before anything is read, so the copy loops below index without checks.
// Repeated positions simply copy the same element again, and the result gets a buffer of its own.
Value gather(const Value& v, const Dims& dims, std::span<const std::size_t> positions) {
    if (dims.numel() != positions.size()) raise(ids::dims, "Unexpected gather: shape and positions disagree");
    check_positions(positions, v.numel());
    const std::size_t n = positions.size();
    switch (v.class_id()) {
        case ClassId::Cell: {
            Value out = Value::cell(dims);
            // With no positions the new cell array is returned as it is, and v's buffer is never
            // dereferenced.
            if (n) {
                auto buf = std::make_shared<CellBuf>();
                buf->elems.reserve(n);
                const auto& src = cbuf(v).elems;
                for (std::size_t p : positions) buf->elems.push_back(src[p]);
                ValueAccess::data(out) = std::move(buf);
            }
            return out;
        }
        case ClassId::Struct: {
            const auto& src = sbuf(v);
            const std::size_t nf = src.fields.size();
            auto buf = std::make_shared<StructBuf>();
            buf->fields = src.fields;
            buf->elems.reserve(n * nf);
            // Struct elements are stored one after another, each with its nf fields together, so
            // field k of element p is at p * nf + k. With 3 fields, field 1 of element 2 is at 7.
            for (std::size_t p : positions)
                for (std::size_t k = 0; k < nf; ++k) buf->elems.push_back(src.elems[p * nf + k]);
            return ValueAccess::make(ClassId::Struct, dims, false, std::move(buf));
        }
        default: break;
    }
    // An empty result keeps the class but has no buffer and is marked real. Past this line at
    // least one position was below v.numel(), so v is not empty.
    if (n == 0) return ValueAccess::make(v.class_id(), dims, false, nullptr);
    return visit_storage(v.class_id(), [&]<class T>(std::type_identity<T>) {
        const auto& src = static_cast<const detail::RealBuf<T>&>(*ValueAccess::data(v));
        auto buf = std::make_shared<NumBuf<T>>();
        buf->re.resize(n);
        // The real parts are read through the RealBuf interface; the cast to NumBuf is made just
        // for complex values.
        const T* from = src.re_data();
        for (std::size_t i = 0; i < n; ++i) buf->re[i] = from[positions[i]];
        if (v.is_complex()) {
            buf->im.resize(n);
            // Complex values are NumBufs.
            const T* im = static_cast<const NumBuf<T>&>(src).im.data();
            for (std::size_t i = 0; i < n; ++i) buf->im[i] = im[positions[i]];
        }
        // The complex flag follows v, even when the chosen elements all have zero imaginary parts.
        return ValueAccess::make(v.class_id(), dims, v.is_complex(), std::move(buf));
    });
}

Value select_rows_cols(const Value& v, std::span<const std::size_t> rows, std::span<const std::size_t> cols) {
    const std::size_t r = v.rows();
    const std::size_t c = flat_cols(v);
    // Rows and columns are checked separately because their combined position can hide an error:
    // in a 3x4 value, row 3 of column 0 becomes position 3, which is valid but belongs to row 0 of
    // column 1.
    check_positions(rows, r);
    check_positions(cols, c);
    std::vector<std::size_t> pos;
    pos.reserve(rows.size() * cols.size());
    // Columns run in the outer loop so that the positions follow the column-major order of the
    // result. With r = 3, rows {2, 0} and cols {1} give positions 5 and 3.
    for (std::size_t j : cols)
        for (std::size_t i : rows) pos.push_back(i + j * r);
    return gather(v, Dims(rows.size(), cols.size()), pos);
}

Value select_rows(const Value& v, std::span<const std::size_t> rows) {
    const std::size_t r = v.rows();
    check_positions(rows, r);
    // Keep the trailing dimensions of N-d values.
    std::vector<std::size_t> d(v.dims().begin(), v.dims().end());
    // Just the first dimension changes: one row of a 2x3x4 value comes out as 1x3x4, filled from
    // 12 positions.
    d[0] = rows.size();
    const std::size_t c = flat_cols(v);
    std::vector<std::size_t> pos;
    pos.reserve(rows.size() * c);
    for (std::size_t j = 0; j < c; ++j)
        for (std::size_t i : rows) pos.push_back(i + j * r);
    return gather(v, Dims(std::span<const std::size_t>(d)), pos);
}

// Unlike select_rows, this gives a 2-D result for N-d values too, since the columns are counted
// across all trailing dimensions.
Value select_cols(const Value& v, std::span<const std::size_t> cols) {
    std::vector<std::size_t> all(v.rows());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    return select_rows_cols(v, all, cols);
}

// NaN compares unequal to 0, so its position is included; negative zero is left out.
std::vector<std::size_t> find(const Value& v) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < v.numel(); ++i)
        if (v.number_at(i) != 0) out.push_back(i);
    return out;
}

Value select_mask(const Value& v, const Value& mask) {
    // The element counts must agree but the shapes need not, because mask positions are used as
    // linear positions in v.
    if (mask.numel() != v.numel()) raise(ids::dims, "Unexpected mask: its size differs from the value's");
    const auto pos = find(mask);
    // A 1x5 value with two hits gives 1x2, and with none 1x0. Anything that is not a 2-D single
    // row gives a column, so no hits there means 0x1.
    const bool as_row = v.ndims() == 2 && v.rows() == 1;
    return gather(v, as_row ? Dims(1, pos.size()) : Dims(pos.size(), 1), pos);
}

// Class, positions and sizes are compared before the first write, so a mismatch leaves dst as it
// was. When a row is listed twice, the later row of src overwrites the earlier one.
void assign_rows(Value& dst, std::span<const std::size_t> rows, const Value& src) {
    if (src.class_id() != dst.class_id()) {
        raise(ids::klass, "Unexpected class in row assignment: " + std::string(src.class_name()) + " into " +
                              std::string(dst.class_name()));
    }
    const std::size_t r = dst.rows();
    const std::size_t c = flat_cols(dst);
    check_positions(rows, r);
    // Columns are compared flattened, so a 1x12 src fits one row of a 2x3x4 dst.
    if (src.rows() != rows.size() || flat_cols(src) != c) {
        raise(ids::dims, "Unexpected size in row assignment: " + src.dims().to_string() + " into " +
                             std::to_string(rows.size()) + " rows of " + dst.dims().to_string());
    }
    // This comes after the checks, so an empty assignment of the wrong class or size is still an
    // error.
    if (rows.empty() || c == 0) return;
    switch (dst.class_id()) {
        case ClassId::Cell:
            for (std::size_t j = 0; j < c; ++j)
                for (std::size_t i = 0; i < rows.size(); ++i)
                    dst.set_cell(rows[i] + j * r, src.cell_at(i + j * rows.size()));
            return;
        case ClassId::Struct: {
            // Fields are copied by index, not by name, so both sides must agree on their field
            // names before the loops start.
            if (src.field_names() != dst.field_names()) {
                raise(ids::field, "Unexpected fields in row assignment of struct arrays");
            }
            const std::size_t nf = dst.num_fields();
            for (std::size_t j = 0; j < c; ++j)
                for (std::size_t i = 0; i < rows.size(); ++i)
                    for (std::size_t k = 0; k < nf; ++k)
                        dst.set_field_at(k, src.field_at(k, i + j * rows.size()), rows[i] + j * r);
            return;
        }
        default: break;
    }
    visit_storage(dst.class_id(), [&]<class T>(std::type_identity<T>) {
        auto w = dst.mutable_view<T>();
        const auto s = src.view<T>();
        for (std::size_t j = 0; j < c; ++j)
            for (std::size_t i = 0; i < rows.size(); ++i) w[rows[i] + j * r] = s[i + j * rows.size()];
        if (src.is_complex()) {
            auto wi = dst.mutable_imag_view<T>();
            const auto si = src.imag_view<T>();
            for (std::size_t j = 0; j < c; ++j)
                for (std::size_t i = 0; i < rows.size(); ++i) wi[rows[i] + j * r] = si[i + j * rows.size()];
        } else if (dst.is_complex()) {
            // A real src must clear the old imaginary parts: otherwise writing 5 over 1+2i would
            // leave 5+2i.
            auto wi = dst.mutable_imag_view<T>();
            for (std::size_t j = 0; j < c; ++j)
                for (std::size_t i = 0; i < rows.size(); ++i) wi[rows[i] + j * r] = T{};
        }
    });
}

namespace {

// Concatenation of 2-D parts along dimension `dim` (0 rows, 1 columns).
Value concat(std::span<const Value> all, int dim) {
    // Pointers avoid copying the operands; they stay valid because the span outlives this call.
    std::vector<const Value*> parts;
    for (const Value& p : all) {
        // The 0x0 empty joins anything, as in the array language.
        if (p.ndims() == 2 && p.rows() == 0 && p.cols() == 0) continue;
        parts.push_back(&p);
    }
    // When every operand is 0x0 the first one is returned, so its class decides that of the
    // result. An empty list gives a default Value.
    if (parts.empty()) return all.empty() ? Value() : all.front();
    // A sole remaining operand is returned before the checks below, so even an N-d value passes
    // through unchanged.
    if (parts.size() == 1) return *parts.front();
    const Value& first = *parts.front();
    const ClassId cls = first.class_id();
    bool cplx = false;
    std::size_t total = 0;
    // The extent that the parts must share: columns when stacking rows, rows when joining columns.
    const std::size_t other = dim == 0 ? first.cols() : first.rows();
    for (const Value* p : parts) {
        if (p->class_id() != cls) {
            raise(ids::klass, "Unexpected concatenation of " + std::string(first.class_name()) + " and " +
                                  std::string(p->class_name()));
        }
        if (p->ndims() != 2 || (dim == 0 ? p->cols() : p->rows()) != other) {
            raise(ids::dims, "Unexpected dimensions in concatenation: " + first.dims().to_string() + " and " +
                                 p->dims().to_string());
        }
        if (cls == ClassId::Struct && p->field_names() != first.field_names()) {
            raise(ids::field, "Unexpected concatenation of structs with different fields");
        }
        // One complex part makes the whole result complex.
        cplx = cplx || p->is_complex();
        total += dim == 0 ? p->rows() : p->cols();
    }
    const Dims dims = dim == 0 ? Dims(total, other) : Dims(other, total);
    const std::size_t out_rows = dims.rows();

    // Copies element i of part p to element o of the output, per class.
    auto place = [&](auto&& copy) {
        std::size_t offset = 0;
        for (const Value* p : parts) {
            const std::size_t pr = p->rows(), pc = p->cols();
            for (std::size_t j = 0; j < pc; ++j)
                for (std::size_t i = 0; i < pr; ++i) {
                    // The offset counts rows or columns already placed. Stacking a 1x2 part under
                    // a 2x2 one gives out_rows = 3 and offset 2, so the lower part's column 1
                    // lands at 2 + 1 * 3 = 5.
                    const std::size_t o = dim == 0 ? (offset + i) + j * out_rows : i + (offset + j) * out_rows;
                    copy(*p, i + j * pr, o);
                }
            offset += dim == 0 ? pr : pc;
        }
    };

    if (cls == ClassId::Cell) {
        Value out = Value::cell(dims);
        place([&](const Value& p, std::size_t i, std::size_t o) { out.set_cell(o, p.cell_at(i)); });
        return out;
    }
    if (cls == ClassId::Struct) {
        Value out = Value::struct_array(dims, first.field_names());
        const std::size_t nf = first.num_fields();
        place([&](const Value& p, std::size_t i, std::size_t o) {
            for (std::size_t k = 0; k < nf; ++k) out.set_field_at(k, p.field_at(k, i), o);
        });
        return out;
    }
    // Numeric parts: every column of a part is one contiguous run of the output.
    Value out = Value::zeros(cls, dims, cplx);
    visit_storage(cls, [&]<class T>(std::type_identity<T>) {
        auto w = out.mutable_view<T>();
        MutableView<T> wi;
        // The view stays default-constructed for a real result. It is not touched then, since a
        // complex part would have set cplx.
        if (cplx) wi = out.mutable_imag_view<T>();
        std::size_t offset = 0;
        for (const Value* p : parts) {
            const std::size_t pr = p->rows(), pc = p->cols();
            const auto src = p->view<T>();
            const auto src_im = p->imag_view<T>();
            for (std::size_t j = 0; j < pc; ++j) {
                const std::size_t o = dim == 0 ? offset + j * out_rows : (offset + j) * out_rows;
                std::copy_n(src.data() + j * pr, pr, w.data() + o);
                // Real parts are skipped here, and their share of the imaginary storage keeps the
                // zeros the output was created with.
                if (p->is_complex()) std::copy_n(src_im.data() + j * pr, pr, wi.data() + o);
            }
            offset += dim == 0 ? pr : pc;
        }
    });
    return out;
}

}  // namespace

Value vertcat(std::span<const Value> parts) { return concat(parts, 0); }
Value horzcat(std::span<const Value> parts) { return concat(parts, 1); }

Value transpose(const Value& v) {
    if (v.ndims() != 2) raise(ids::dims, "Unexpected transpose of an N-d value " + v.dims().to_string());
    const std::size_t r = v.rows(), c = v.cols();
    std::vector<std::size_t> pos(r * c);
    // Element (i, j) moves to (j, i) of a result with c rows. In a 2x3 value, element (0, 2) goes
    // from position 4 to position 2. Imaginary parts are carried over by gather without
    // conjugation.
    for (std::size_t i = 0; i < r; ++i)
        for (std::size_t j = 0; j < c; ++j) pos[j + i * c] = i + j * r;
    return gather(v, Dims(c, r), pos);
}

Value reshape(const Value& v, const Dims& dims) { return v.reshaped(dims); }

// NaN is handled first because it fails both limit comparisons and would reach the cast. The
// limits are applied before the cast since converting an out-of-range double to an integer is
// undefined. So 127.5 rounds to 128 and gives 127, and -2.5 gives -3.
std::int8_t saturate_int8(double x) noexcept {
    if (std::isnan(x)) return 0;
    const double r = std::round(x);
    if (r <= -128.0) return -128;
    if (r >= 127.0) return 127;
    return static_cast<std::int8_t>(r);
}

std::uint8_t saturate_uint8(double x) noexcept {
    if (std::isnan(x)) return 0;
    const double r = std::round(x);
    // Negative input and negative zero from rounding, as with -0.4, end here as 0.
    if (r <= 0.0) return 0;
    if (r >= 255.0) return 255;
    return static_cast<std::uint8_t>(r);
}

namespace {

// Applies conv to the real and imaginary parts independently and keeps the dimensions. For a real
// source, im stays empty.
template <class Out, class Conv>
Value convert(const Value& v, Conv conv) {
    const std::size_t n = v.numel();
    std::vector<Out> re(n), im;
    visit_storage(v.class_id(), [&]<class T>(std::type_identity<T>) {
        const auto s = v.view<T>();
        for (std::size_t i = 0; i < n; ++i) re[i] = conv(static_cast<double>(s[i]));
        if (v.is_complex()) {
            const auto si = v.imag_view<T>();
            im.resize(n);
            for (std::size_t i = 0; i < n; ++i) im[i] = conv(static_cast<double>(si[i]));
        }
    });
    return Value::from_vector<Out>(v.dims(), std::move(re), std::move(im));
}

}  // namespace

// Each part saturates by itself: 200-3.5i becomes 127-4i.
Value to_int8(const Value& v) {
    if (v.class_id() == ClassId::Int8) return v;
    return convert<std::int8_t>(v, saturate_int8);
}

Value to_uint8(const Value& v) {
    if (v.class_id() == ClassId::UInt8) return v;
    Value out = convert<std::uint8_t>(v, saturate_uint8);
    // Imaginary parts are discarded after the conversion, so 3+4i becomes 3.
    out.drop_imag();
    return out;
}

Value to_double(const Value& v) {
    if (v.class_id() == ClassId::Double) return v;
    return convert<double>(v, [](double x) { return x; });
}

Value to_logical(const Value& v) {
    if (v.is_logical()) return v;
    std::vector<std::uint8_t> out(v.numel());
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double x = v.number_at(i);
        // NaN needs its own test, because x != 0 holds for NaN and would silently make it true.
        if (std::isnan(x)) raise(ids::klass, "NaN's cannot be converted to logicals");
        out[i] = x != 0;
    }
    return Value::logical_from_vector(v.dims(), std::move(out));
}

}  // namespace halqon::runtime
