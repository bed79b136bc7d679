/*
 * Builds array values, edits them in place and compares them, along with the dimension lists that
 * give their shape. Each builder settles the shape and element count, fills a buffer, and hands
 * both to the private Value constructor. Readers check class and index first, then cast the shared
 * buffer to the type that the class implies. Writers do the same checks, then clone the buffer
 * when another handle also holds it, so that step must come before any change. An empty numeric,
 * char or logical value may have no buffer at all, while struct and cell builders here allocate
 * one even for zero elements.
 */
#include "runtime/value.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <functional>

#include "runtime/dispatch.hpp"
#include "runtime/error.hpp"
#include "runtime/memory_hints.hpp"

namespace halqon::runtime {

std::string_view class_name(ClassId c) {
    switch (c) {
        case ClassId::Double: return "double";
        case ClassId::Char: return "char";
        case ClassId::Logical: return "logical";
        case ClassId::Int8: return "int8";
        case ClassId::UInt8: return "uint8";
        case ClassId::UInt16: return "uint16";
        case ClassId::Int32: return "int32";
        case ClassId::Struct: return "struct";
        case ClassId::Cell: return "cell";
    }
    // Reached only by a value that matches no enumerator, for instance one cast from an integer.
    return "unknown";
}

bool is_numeric_class(ClassId c) {
    switch (c) {
        case ClassId::Double:
        case ClassId::Int8:
        case ClassId::UInt8:
        case ClassId::UInt16:
        case ClassId::Int32: return true;
        default: return false;
    }
}

// --- Dims ---------------------------------------------------------------------

Dims::Dims(std::initializer_list<std::size_t> dims) : Dims(std::span<const std::size_t>(dims.begin(), dims.size())) {}

// Entries not given count as 1, so {5} becomes 5x1 and an empty list becomes 1x1. The limit
// applies to the list as passed: nine entries raise even if the last ones are 1. Nothing is
// allocated before that check.
Dims::Dims(std::span<const std::size_t> dims) : d_{1, 1} {
    if (dims.size() > kMax) raise(ids::dims, "Unexpected number of dimensions: expected at most 8");
    if (!dims.empty()) d_[0] = dims[0];
    if (dims.size() > 1) d_[1] = dims[1];
    // Trailing singletons beyond the second are dropped.
    std::size_t n = std::max<std::size_t>(2, dims.size());
    while (n > 2 && dims[n - 1] == 1) --n;
    // Trimming stops at the first entry from the end that is not 1: 2x3x1x1 goes from 4 to 2,
    // while 2x3x1x4 keeps all 4.
    n_ = static_cast<std::uint8_t>(n);
    if (n > 2) {
        ext_ = new std::size_t[n];
        std::copy(dims.begin(), dims.begin() + static_cast<std::ptrdiff_t>(n), ext_);
    }
}

// Runs from the copy constructor after n_ has been copied, and only when o.ext_ is set. It
// overwrites ext_ without freeing it, so it suits only an object that holds no list yet.
void Dims::copy_ext(const Dims& o) {
    ext_ = new std::size_t[n_];
    std::copy(o.ext_, o.ext_ + n_, ext_);
}

Dims& Dims::operator=(const Dims& o) {
    // The copy is made first and then moved in through the move assignment, which frees the old
    // list. If the allocation throws, this object is still unchanged.
    if (this != &o) *this = Dims(o);
    return *this;
}

void Dims::raise_numel_overflow() {
    raise(ids::memory, "Unexpected array size: the number of elements overflows");
}

std::size_t Dims::numel_nd() const {
    std::size_t n = 1;
    // An overflow test without a division.
    for (const std::size_t d : *this) {
        // The running product is tested at each step, so order matters: a zero ahead of huge
        // dimensions gives 0, but a zero that follows an overflow comes too late to prevent the
        // raise.
        if (__builtin_mul_overflow(n, d, &n)) raise_numel_overflow();
    }
    return n;
}

bool Dims::operator==(const Dims& o) const noexcept {
    // The counts are compared first because std::equal takes its length from this list alone.
    // Since constructors drop trailing singletons, a list given as 2x3x1 equals 2x3.
    return n_ == o.n_ && std::equal(begin(), end(), o.begin());
}

std::string Dims::to_string() const {
    std::string s = "[";
    for (std::size_t k = 0; k < n_; ++k) {
        if (k) s += ',';
        s += std::to_string(begin()[k]);
    }
    s += ']';
    return s;
}

// --- storage helpers -------------------------------------------------------------

namespace detail {

void raise_class_mismatch(ClassId have, std::string_view want) {
    raise(ids::klass, "Unexpected class in array access: expected " + std::string(want) + "; observed " +
                          std::string(class_name(have)));
}

// All inputs are 0-based or counts, and the text is 1-based: offset 4 with numel 3 reads as
// elements 5 to 7.
void raise_bad_slice(std::size_t k, std::size_t count, std::size_t offset, std::size_t numel, std::size_t size) {
    raise(ids::index, "Unexpected slice: value " + std::to_string(k + 1) + " of " + std::to_string(count) +
                          " over elements " + std::to_string(offset + 1) + " to " + std::to_string(offset + numel) +
                          " of " + std::to_string(size));
}

// The memory comes from plain operator new, so the owner must release it with operator delete, as
// SliceBlock's Store does. Objects placed in it get no destructor call from that.
void* allocate_large(std::size_t bytes) {
    void* p = ::operator new(bytes);
    advise_huge_pages(p, bytes);
    return p;
}

bool class_accepts_storage(ClassId cls, ClassId storage_cls) {
    if (cls == storage_cls) return true;
    // Logical has no class_of entry of its own, so typed access to it asks for UInt8. The
    // allowance goes one way: a uint8 value does not pass as Logical storage.
    return cls == ClassId::Logical && storage_cls == ClassId::UInt8;
}

}  // namespace detail

namespace {

using detail::CellBuf;
using detail::NumBuf;
using detail::StructBuf;

[[noreturn]] void raise_index(std::size_t i, std::size_t n) {
    raise(ids::index, "Unexpected index: expected a position from 1 to " + std::to_string(n) + "; observed " +
                          std::to_string(i + 1));
}

// Takes a 0-based position, while the error counts from 1: i = 3 with n = 3 reports a range of 1
// to 3 and an observed 4. With n = 0 every position raises.
void check_index(std::size_t i, std::size_t n) {
    if (i >= n) raise_index(i, n);
}

}  // namespace

// --- builders -------------------------------------------------------------------

Value Value::zeros(ClassId cls, const Dims& dims, bool complex) {
    const std::size_t n = dims.numel();
    return visit_storage(cls, [&]<class T>(std::type_identity<T>) {
        std::shared_ptr<detail::Buffer> buf;
        // An empty array keeps a null buffer, and the typed views handle that case. mutable_view
        // allocates a buffer the first time one is asked for. The complex flag is kept either way.
        if (n) {
            auto b = std::make_shared<NumBuf<T>>();
            b->re.assign(n, T{});
            if (complex) b->im.assign(n, T{});
            buf = std::move(b);
        }
        return Value(cls, dims, complex, std::move(buf));
    });
}

Value Value::filled(const Dims& dims, double v) {
    Value out = zeros(ClassId::Double, dims);
    // The fresh array has one owner, so taking the writable view copies nothing. For an empty
    // shape the view has no elements and the fill does nothing.
    auto w = out.mutable_view<double>();
    std::fill(w.begin(), w.end(), v);
    return out;
}

Value Value::empty_of(ClassId cls, const Dims& dims) {
    if (dims.numel() != 0) raise(ids::dims, "Unexpected dimensions for an empty value: " + dims.to_string());
    // Structs and cells go through their own builders because their accessors dereference the
    // buffer without a null test: field_names() must work on a 0x0 struct array too. The other
    // classes can do without one.
    if (cls == ClassId::Struct) return struct_array(dims, {});
    if (cls == ClassId::Cell) return cell(dims);
    return Value(cls, dims, false, nullptr);
}

Value Value::scalar(double v) { return from_vector<double>(Dims(1, 1), {v}); }

// from_vector marks a value complex when it receives imaginary data, whatever that data holds, so
// (3, 0) stays complex.
Value Value::complex_scalar(double re, double im) { return from_vector<double>(Dims(1, 1), {re}, {im}); }

Value Value::logical(bool v) { return logical_from_vector(Dims(1, 1), {static_cast<std::uint8_t>(v ? 1 : 0)}); }

// An empty span gives 1x0 here and 0x1 in col().
Value Value::row(std::span<const double> v) {
    return from_vector<double>(Dims(1, v.size()), std::vector<double>(v.begin(), v.end()));
}

Value Value::col(std::span<const double> v) {
    return from_vector<double>(Dims(v.size(), 1), std::vector<double>(v.begin(), v.end()));
}

Value Value::matrix(std::size_t rows, std::size_t cols, std::span<const double> colmajor) {
    return from_vector<double>(Dims(rows, cols), std::vector<double>(colmajor.begin(), colmajor.end()));
}

Value Value::matrix_rows(std::size_t rows, std::size_t cols, std::initializer_list<double> rowmajor) {
    if (rowmajor.size() != rows * cols) raise(ids::dims, "Unexpected matrix literal: element count does not match");
    std::vector<double> cm(rows * cols);
    auto it = rowmajor.begin();
    // Reads the literal row by row and writes each number to its column-major place r + c * rows.
    // For 2x3 and {1, 2, 3, 4, 5, 6} the storage becomes 1, 4, 2, 5, 3, 6.
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) cm[r + c * rows] = *it++;
    return from_vector<double>(Dims(rows, cols), std::move(cm));
}

Value Value::logical_from_vector(const Dims& dims, std::vector<std::uint8_t> v) {
    if (v.size() != dims.numel()) raise(ids::dims, "Unexpected logical data length");
    auto buf = std::make_shared<NumBuf<std::uint8_t>>();
    // Any nonzero byte becomes 1. number_at() and identical() read the raw byte, so without this a
    // stored 7 would read as 7 and differ from another true.
    for (auto& b : v) b = b ? 1 : 0;
    buf->re = std::move(v);
    return Value(ClassId::Logical, dims, false, std::move(buf));
}

Value Value::text(std::string_view s) {
    std::vector<char16_t> units(s.size());
    // The cast through unsigned char prevents sign extension where char is signed: byte 0xE9
    // becomes unit 0x00E9, not 0xFFE9.
    for (std::size_t i = 0; i < s.size(); ++i) units[i] = static_cast<unsigned char>(s[i]);
    return from_vector<char16_t>(Dims(1, s.size()), std::move(units));
}

Value Value::text16(std::u16string_view s) {
    return from_vector<char16_t>(Dims(1, s.size()), std::vector<char16_t>(s.begin(), s.end()));
}

Value Value::make_struct(std::initializer_list<Field> fields) { return make_struct(std::vector<Field>(fields)); }

namespace {

// Values a struct array of this shape holds: one per element and field.
std::size_t struct_slots(const Dims& dims, std::size_t nf) {
    const std::size_t n = dims.numel();
    // Dividing the maximum by nf tests the product before it is formed. A struct without fields
    // needs no slots whatever its shape, and the nf != 0 test also avoids dividing by zero.
    if (nf != 0 && n > std::numeric_limits<std::size_t>::max() / nf) {
        raise(ids::memory, "Unexpected array size: the number of elements overflows");
    }
    return n * nf;
}

void check_distinct(std::span<const std::string> names) {
    if (const std::string* name = first_repeated_name(names)) {
        raise(ids::field, "Unexpected duplicate field name: " + *name);
    }
}

}  // namespace

// Both branches return the earliest position whose name occurred before: {a, b, b, a} gives the
// second b. The pointer refers into the caller's array and is valid only as long as that array is.
const std::string* first_repeated_name(std::span<const std::string> names) {
    const std::size_t n = names.size();
    // A few names are compared directly: no table to allocate.
    if (n <= 16) {
        for (std::size_t i = 1; i < n; ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (names[i] == names[j]) return &names[i];
        return nullptr;
    }
    // Open addressing over positions (0 marks a free slot), at most half full.
    std::size_t cap = 32;
    while (cap < 2 * n) cap *= 2;
    // The capacity is a power of two, so masking with cap - 1 replaces a modulo. For 17 names it
    // grows from 32 to 64. Since at least half the slots stay free, each probe reaches a free slot
    // and ends.
    std::vector<std::size_t> slots(cap, 0);
    const std::hash<std::string_view> hash;
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t k = hash(names[i]) & (cap - 1);
        for (; slots[k] != 0; k = (k + 1) & (cap - 1))
            if (names[slots[k] - 1] == names[i]) return &names[i];
        // Stores the position plus one, because position 0 would otherwise look like a free slot.
        slots[k] = i + 1;
    }
    return nullptr;
}

Value Value::make_struct(std::vector<Field> fields) {
    auto buf = std::make_shared<StructBuf>();
    buf->fields.reserve(fields.size());
    buf->elems.reserve(fields.size());
    for (auto& [name, v] : fields) {
        buf->fields.push_back(std::move(name));
        buf->elems.push_back(std::move(v));
    }
    // Names are checked after the move because the check needs them contiguous, which the pairs
    // are not. A duplicate raises before any Value exists, and the buffer is released.
    check_distinct(buf->fields);
    return Value(ClassId::Struct, Dims(1, 1), false, std::move(buf));
}

Value Value::struct_array(const Dims& dims, std::vector<std::string> fields) {
    check_distinct(fields);
    auto buf = std::make_shared<StructBuf>();
    // Each slot is a default Value, the 0x0 double. The field count must be read before the next
    // line moves the names away.
    buf->elems.resize(struct_slots(dims, fields.size()));
    buf->fields = std::move(fields);
    return Value(ClassId::Struct, dims, false, std::move(buf));
}

Value Value::struct_array(const Dims& dims, std::vector<std::string> fields, std::vector<Value> elems) {
    check_distinct(fields);
    // The expected count is elements times fields: a 2x3 array with 4 fields needs 24 values. The
    // check runs before anything is moved into the buffer.
    const std::size_t slots = struct_slots(dims, fields.size());
    if (elems.size() != slots) {
        raise(ids::dims, "Unexpected struct elements: expected " + std::to_string(slots) +
                             " values for " + dims.to_string() + " with " + std::to_string(fields.size()) +
                             " fields; observed " + std::to_string(elems.size()));
    }
    auto buf = std::make_shared<StructBuf>();
    buf->fields = std::move(fields);
    buf->elems = std::move(elems);
    return Value(ClassId::Struct, dims, false, std::move(buf));
}

Value Value::cell(const Dims& dims) {
    auto buf = std::make_shared<CellBuf>();
    buf->elems.resize(dims.numel());
    return Value(ClassId::Cell, dims, false, std::move(buf));
}

Value Value::cell_col(std::vector<Value> elems) {
    auto buf = std::make_shared<CellBuf>();
    // The count is taken before the move, which leaves the vector without a dependable size.
    const std::size_t n = elems.size();
    buf->elems = std::move(elems);
    return Value(ClassId::Cell, Dims(n, 1), false, std::move(buf));
}

Value Value::cell_row(std::vector<Value> elems) {
    Value v = cell_col(std::move(elems));
    // The reshaped copy shares the column's buffer, so no element is copied. The column handle
    // ends here, leaving the row as the sole owner.
    return v.reshaped(Dims(1, v.numel()));
}

// --- shape ----------------------------------------------------------------------

bool Value::is_cellstr() const {
    if (cls_ != ClassId::Cell) return false;
    if (!data_) return true;
    const auto& b = static_cast<const CellBuf&>(*data_);
    // Only the class of each element is tested, so a numeric element makes the result false and an
    // empty cell gives true.
    return std::all_of(b.elems.begin(), b.elems.end(), [](const Value& e) { return e.is_char(); });
}

Value Value::reshaped(const Dims& dims) const {
    if (dims.numel() != numel_) {
        raise(ids::dims, "Unexpected reshape: " + dims_.to_string() + " to " + dims.to_string());
    }
    // Copies the handle, not the elements, so both values share storage until one is written.
    // Column-major order is kept: element 4 of a 2x6 is element 4 of the 3x4. numel_ needs no
    // update because the counts agree.
    Value out = *this;
    out.dims_ = dims;
    return out;
}

void Value::drop_imag() {
    if (!complex_) return;
    // Other handles to this buffer are still complex and need its imaginary part, so it is cleared
    // in a private copy. The cast to NumBuf holds because complex values are stored in nothing
    // else.
    if (data_.use_count() > 1) data_ = data_->clone();
    visit_storage(cls_, [&]<class T>(std::type_identity<T>) { static_cast<NumBuf<T>&>(*data_).im.clear(); });
    complex_ = false;
}

// --- numbers and text -------------------------------------------------------------

double Value::number_at(std::size_t i) const {
    check_index(i, numel_);
    return visit_storage(cls_, [&]<class T>(std::type_identity<T>) {
        // Casting to RealBuf rather than NumBuf lets slices of a block be read as well. A char
        // gives its unit's number: 'A' reads as 65.
        return static_cast<double>(static_cast<const detail::RealBuf<T>&>(*data_).re_data()[i]);
    });
}

double Value::scalar_value() const {
    if (numel_ == 0) raise(ids::index, "Unexpected empty value where a number is needed");
    return number_at(0);
}

std::vector<double> Value::to_doubles() const {
    if (numel_ == 0) {
        // The buffer may be null here, so nothing is read from it. The visit is made only for its
        // class check, which makes an empty struct or cell fail as a filled one does.
        visit_storage(cls_, [](auto) { return 0; });  // rejects containers
        return {};
    }
    return visit_storage(cls_, [&]<class T>(std::type_identity<T>) {
        const auto& b = static_cast<const detail::RealBuf<T>&>(*data_);
        return std::vector<double>(b.re_data(), b.re_data() + b.re_size());
    });
}

std::string Value::to_string() const {
    const auto v = view<char16_t>();
    std::string s(v.size(), '\0');
    // Units above 0xFF lose their high byte: 0x20AC becomes byte 0xAC. to_u16string() keeps whole
    // units.
    for (std::size_t i = 0; i < v.size(); ++i) s[i] = static_cast<char>(v[i] & 0xFF);
    return s;
}

std::u16string Value::to_u16string() const {
    const auto v = view<char16_t>();
    return std::u16string(v.begin(), v.end());
}

// --- cells ----------------------------------------------------------------------

const Value& Value::cell_at(std::size_t i) const {
    if (cls_ != ClassId::Cell) detail::raise_class_mismatch(cls_, "cell");
    check_index(i, numel_);
    return static_cast<const CellBuf&>(*data_).elems[i];
}

void Value::set_cell(std::size_t i, Value v) {
    if (cls_ != ClassId::Cell) detail::raise_class_mismatch(cls_, "cell");
    check_index(i, numel_);
    // Because v is passed by value, storing a cell into itself is well defined: v shares the
    // buffer, the count exceeds one, and the clone receives the old contents instead of a pointer
    // to itself.
    if (data_.use_count() > 1) data_ = data_->clone();
    static_cast<CellBuf&>(*data_).elems[i] = std::move(v);
}

// --- structs --------------------------------------------------------------------

const std::vector<std::string>& Value::field_names() const {
    // This check also guards the struct methods that start with field_names() or field_index(),
    // which cast to StructBuf without a test of their own.
    if (cls_ != ClassId::Struct) detail::raise_class_mismatch(cls_, "struct");
    return static_cast<const StructBuf&>(*data_).fields;
}

std::ptrdiff_t Value::field_index(std::string_view name) const {
    const auto& f = field_names();
    for (std::size_t k = 0; k < f.size(); ++k)
        if (f[k] == name) return static_cast<std::ptrdiff_t>(k);
    return -1;
}

// The class is tested first so that a non-struct answers false, where field_index() would raise.
bool Value::has_field(std::string_view name) const { return cls_ == ClassId::Struct && field_index(name) >= 0; }

const Value* Value::find_field(std::string_view name, std::size_t elem) const {
    const std::ptrdiff_t k = field_index(name);
    // A missing field returns null before the element is checked, so field() reports the field
    // error even when the element is out of range too.
    if (k < 0) return nullptr;
    check_index(elem, numel_);
    const auto& b = static_cast<const StructBuf&>(*data_);
    // One element's fields lie together: with 3 fields, field 1 of element 2 is at 2 * 3 + 1 = 7.
    return &b.elems[elem * b.fields.size() + static_cast<std::size_t>(k)];
}

const Value& Value::field(std::string_view name, std::size_t elem) const {
    const Value* v = find_field(name, elem);
    if (!v) raise(ids::field, "Reference to non-existent field '" + std::string(name) + "'");
    return *v;
}

const Value& Value::field_at(std::size_t field_pos, std::size_t elem) const {
    const auto& f = field_names();
    check_index(field_pos, f.size());
    check_index(elem, numel_);
    return static_cast<const StructBuf&>(*data_).elems[elem * f.size() + field_pos];
}

void Value::add_field(std::string_view name) {
    if (field_index(name) >= 0) return;
    // The loop below moves values out of the buffer, so it must be private first, or other handles
    // would be left with emptied elements.
    if (data_.use_count() > 1) data_ = data_->clone();
    auto& b = static_cast<StructBuf&>(*data_);
    const std::size_t nf = b.fields.size();
    std::vector<Value> elems;
    elems.reserve(numel_ * (nf + 1));
    // A wider stride shifts every later element, so the list is rebuilt. With fields a and b, {a0,
    // b0, a1, b1} becomes {a0, b0, empty, a1, b1, empty}. With no elements, only the name list
    // grows.
    for (std::size_t e = 0; e < numel_; ++e) {
        for (std::size_t k = 0; k < nf; ++k) elems.push_back(std::move(b.elems[e * nf + k]));
        elems.emplace_back();
    }
    b.elems = std::move(elems);
    b.fields.emplace_back(name);
}

void Value::set_field_at(std::size_t field_pos, Value v, std::size_t elem) {
    const std::size_t nf = field_names().size();
    check_index(field_pos, nf);
    check_index(elem, numel_);
    if (data_.use_count() > 1) data_ = data_->clone();
    static_cast<StructBuf&>(*data_).elems[elem * nf + field_pos] = std::move(v);
}

void Value::set_field(std::string_view name, Value v, std::size_t elem) {
    std::ptrdiff_t k = field_index(name);
    if (k < 0) {
        // Checked before the field is added, so a bad element raises without leaving a new empty
        // field on every element.
        check_index(elem, numel_);
        add_field(name);
        // add_field() appends, so the new field is the last one.
        k = static_cast<std::ptrdiff_t>(num_fields() - 1);
    }
    set_field_at(static_cast<std::size_t>(k), std::move(v), elem);
}

void Value::remove_field(std::string_view name) {
    const std::ptrdiff_t k = field_index(name);
    if (k < 0) raise(ids::field, "Reference to non-existent field '" + std::string(name) + "'");
    if (data_.use_count() > 1) data_ = data_->clone();
    auto& b = static_cast<StructBuf&>(*data_);
    const std::size_t nf = b.fields.size();
    std::vector<Value> elems;
    // Finding the field proves nf is at least 1, so nf - 1 cannot wrap. Removing field 1 of 3
    // skips old slots 1, 4, 7 and so on, and the rest keep their order.
    elems.reserve(numel_ * (nf - 1));
    for (std::size_t e = 0; e < numel_; ++e)
        for (std::size_t j = 0; j < nf; ++j)
            if (j != static_cast<std::size_t>(k)) elems.push_back(std::move(b.elems[e * nf + j]));
    b.elems = std::move(elems);
    b.fields.erase(b.fields.begin() + k);
}

Value Value::element(std::size_t i) const {
    const auto& f = field_names();
    check_index(i, numel_);
    const auto& b = static_cast<const StructBuf&>(*data_);
    auto out = std::make_shared<StructBuf>();
    out->fields = f;
    // Copies slots i * nf up to (i + 1) * nf: element 1 of a 3-field array takes slots 3 to 5. The
    // copied Values still share their own storage with the originals, so large field contents are
    // not duplicated.
    out->elems.assign(b.elems.begin() + static_cast<std::ptrdiff_t>(i * f.size()),
                      b.elems.begin() + static_cast<std::ptrdiff_t>((i + 1) * f.size()));
    return Value(ClassId::Struct, Dims(1, 1), false, std::move(out));
}

// --- identity -------------------------------------------------------------------

bool Value::identical(const Value& o) const {
    if (cls_ != o.cls_ || !(dims_ == o.dims_) || complex_ != o.complex_) return false;
    // With class, shape and complexity equal, the same buffer means the same contents. This also
    // settles two values that both have none.
    if (data_ == o.data_) return true;
    if (cls_ == ClassId::Cell) {
        for (std::size_t i = 0; i < numel_; ++i)
            if (!cell_at(i).identical(o.cell_at(i))) return false;
        return true;
    }
    if (cls_ == ClassId::Struct) {
        const auto& a = static_cast<const StructBuf&>(*data_);
        const auto& b = static_cast<const StructBuf&>(*o.data_);
        // Field order counts: the same names and values in a different order are not identical.
        if (a.fields != b.fields) return false;
        for (std::size_t i = 0; i < a.elems.size(); ++i)
            if (!a.elems[i].identical(b.elems[i])) return false;
        return true;
    }
    // One empty value may have a buffer and the other none, so this must return before either is
    // dereferenced.
    if (numel_ == 0) return true;
    return visit_storage(cls_, [&]<class T>(std::type_identity<T>) {
        const auto& a = static_cast<const detail::RealBuf<T>&>(*data_);
        const auto& b = static_cast<const detail::RealBuf<T>&>(*o.data_);
        auto same = [](std::span<const T> x, std::span<const T> y) {
            // Equal shapes give both parts the same length, so looping over x alone is enough.
            // Apart from the NaN rule, plain comparison applies, so 0.0 and -0.0 count as equal.
            for (std::size_t i = 0; i < x.size(); ++i) {
                if constexpr (std::is_floating_point_v<T>) {
                    if (std::isnan(x[i]) && std::isnan(y[i])) continue;
                }
                if (x[i] != y[i]) return false;
            }
            return true;
        };
        if (!same({a.re_data(), a.re_size()}, {b.re_data(), b.re_size()})) return false;
        // Complex values are NumBufs.
        return !complex_ || same(static_cast<const NumBuf<T>&>(a).im, static_cast<const NumBuf<T>&>(b).im);
    });
}

// --- guards ---------------------------------------------------------------------

void require_columns(const Value& v, std::size_t cols, std::string_view name) {
    // Dimensions from the second on are counted together: 4x3x2 has 24 / 4 = 6 columns. Testing
    // the row count first avoids dividing by zero.
    const std::size_t have = v.rows() ? v.numel() / v.rows() : 0;
    if (v.rows() > 0 && have < cols) {
        raise(ids::index, "Unexpected index: " + std::string(name) + " has " + std::to_string(have) +
                              " columns; expected at least " + std::to_string(cols) + "; observed " +
                              std::string(v.class_name()) + v.dims().to_string());
    }
}

// --- positions ------------------------------------------------------------------

std::vector<std::size_t> positions_from_value(const Value& positions, std::size_t limit) {
    if (!positions.is_numeric()) {
        detail::raise_class_mismatch(positions.class_id(), "numeric positions");
    }
    std::vector<std::size_t> out;
    out.reserve(positions.numel());
    for (std::size_t i = 0; i < positions.numel(); ++i) {
        const double p = positions.number_at(i);
        // The negated comparison also catches NaN, which fails every ordering test. With limit 3,
        // position 3 passes and is stored as 2, while 0, 2.5 and 4 are refused.
        if (!(p >= 1) || p != std::floor(p) || p > static_cast<double>(limit)) {
            // A finite whole number of at least 1 got here only by exceeding the limit, so the
            // error can name it. Infinity equals its own floor, so it needs the finite test to
            // reach the general message.
            if (std::isfinite(p) && p == std::floor(p) && p >= 1) {
                raise_index(static_cast<std::size_t>(p) - 1, limit);
            }
            raise(ids::index, "Unexpected index: expected a positive integer position; observed a non-integer or "
                              "non-positive position");
        }
        out.push_back(static_cast<std::size_t>(p) - 1);
    }
    return out;
}

}  // namespace halqon::runtime
