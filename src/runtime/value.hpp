// The array value: one class, a dimension list, column-major storage.
//
// Values have value semantics over shared storage: copying is O(1) and a write
// through a handle whose storage is shared copies that storage first. Numeric
// kernels read and write through typed views (plain pointers over contiguous,
// column-major memory); cells hold Values; struct arrays hold an ordered field
// list shared by all elements. Indices in this C++ API are 0-based; values that
// carry 1-based positions (as request fields do) are converted at the edges with
// positions_from_value().
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace halqon::runtime {

enum class ClassId : std::uint8_t { Double, Char, Logical, Int8, UInt8, UInt16, Int32, Struct, Cell };

std::string_view class_name(ClassId c);
// Double or an integer class; char and logical are not numeric.
bool is_numeric_class(ClassId c);

// A dimension list of at least two entries; trailing singletons beyond the
// second are dropped (2x3x1 is 2x3, 1x1x2 stays).
class Dims {
public:
    static constexpr std::size_t kMax = 8;

    Dims() noexcept : d_{0, 0} {}
    Dims(std::size_t rows, std::size_t cols) noexcept : d_{rows, cols} {}
    Dims(std::initializer_list<std::size_t> dims);
    explicit Dims(std::span<const std::size_t> dims);
    Dims(const Dims& o) : d_{o.d_[0], o.d_[1]}, n_(o.n_) {
        if (o.ext_) copy_ext(o);
    }
    Dims(Dims&& o) noexcept : d_{o.d_[0], o.d_[1]}, ext_(std::exchange(o.ext_, nullptr)), n_(o.n_) { o.n_ = 2; }
    Dims& operator=(const Dims& o);
    Dims& operator=(Dims&& o) noexcept {
        if (this != &o) {
            delete[] ext_;
            n_ = std::exchange(o.n_, std::uint8_t{2});
            d_[0] = o.d_[0];
            d_[1] = o.d_[1];
            ext_ = std::exchange(o.ext_, nullptr);
        }
        return *this;
    }
    ~Dims() { delete[] ext_; }

    std::size_t size() const noexcept { return n_; }
    // Dimension k (0-based); 1 beyond the stored ones.
    std::size_t operator[](std::size_t k) const noexcept { return k < n_ ? begin()[k] : 1; }
    std::size_t rows() const noexcept { return d_[0]; }
    std::size_t cols() const noexcept { return d_[1]; }
    // Raises when the product overflows. Inline for two dimensions, as nearly
    // every value has: it is asked on every value's construction.
    std::size_t numel() const {
        if (ext_) return numel_nd();
        std::size_t n;
        if (__builtin_mul_overflow(d_[0], d_[1], &n)) raise_numel_overflow();
        return n;
    }
    const std::size_t* begin() const noexcept { return ext_ ? ext_ : d_; }
    const std::size_t* end() const noexcept { return begin() + n_; }

    bool operator==(const Dims& o) const noexcept;
    // "[2,3]" as the value display writes it.
    std::string to_string() const;

private:
    // Two dimensions live inline, as nearly every value has; beyond two, all of
    // them live in ext_ (rows and columns in d_ as well). Values are numerous
    // (one per struct field), so their size matters: the count comes last,
    // and a value keeps its class in the padding after it.
    void copy_ext(const Dims& o);
    std::size_t numel_nd() const;
    [[noreturn]] static void raise_numel_overflow();
    std::size_t d_[2];
    std::size_t* ext_ = nullptr;
    std::uint8_t n_ = 2;
};

class Value;

namespace detail {
struct Buffer {
    virtual ~Buffer() = default;
    virtual std::shared_ptr<Buffer> clone() const = 0;
};
}  // namespace detail

// The storage type of each non-container class.
template <class T> struct class_of;
template <> struct class_of<double> { static constexpr ClassId value = ClassId::Double; };
template <> struct class_of<char16_t> { static constexpr ClassId value = ClassId::Char; };
template <> struct class_of<std::int8_t> { static constexpr ClassId value = ClassId::Int8; };
template <> struct class_of<std::uint8_t> { static constexpr ClassId value = ClassId::UInt8; };
template <> struct class_of<std::uint16_t> { static constexpr ClassId value = ClassId::UInt16; };
template <> struct class_of<std::int32_t> { static constexpr ClassId value = ClassId::Int32; };
// Logical values are stored as std::uint8_t (0 or 1) under ClassId::Logical.

// Read-only typed view over column-major storage. The view of an empty value
// holds no pointer at all, and element access asserts its index, so that a
// kernel reading past its data (or into an empty view) stops in the debug and
// sanitizer builds instead of binding a reference to memory that is not there.
// Kernels check their sizes before they read; these asserts catch those that do not.
template <class T>
class View {
public:
    View() = default;
    View(const T* p, std::size_t rows, std::size_t cols, std::size_t n)
        : p_(n ? p : nullptr), rows_(rows), cols_(cols), n_(n) {}
    const T* data() const noexcept { return p_; }
    std::size_t rows() const noexcept { return rows_; }
    // Columns of a 2-D value; for N-d values the product of dimensions 2..N.
    std::size_t cols() const noexcept { return cols_; }
    std::size_t size() const noexcept { return n_; }
    const T& operator[](std::size_t i) const noexcept {
        assert(i < n_);
        return *(p_ + i);
    }
    const T& operator()(std::size_t r, std::size_t c) const noexcept {
        assert(r < rows_ && r + c * rows_ < n_);
        return *(p_ + (r + c * rows_));
    }
    const T* begin() const noexcept { return p_; }
    const T* end() const noexcept { return p_ + n_; }
    std::span<const T> span() const noexcept { return {p_, n_}; }

private:
    const T* p_ = nullptr;
    std::size_t rows_ = 0, cols_ = 0, n_ = 0;
};

// Writable typed view; obtaining one unshares the storage. Empty and checked as View.
template <class T>
class MutableView {
public:
    MutableView() = default;
    MutableView(T* p, std::size_t rows, std::size_t cols, std::size_t n)
        : p_(n ? p : nullptr), rows_(rows), cols_(cols), n_(n) {}
    T* data() const noexcept { return p_; }
    std::size_t rows() const noexcept { return rows_; }
    std::size_t cols() const noexcept { return cols_; }
    std::size_t size() const noexcept { return n_; }
    T& operator[](std::size_t i) const noexcept {
        assert(i < n_);
        return *(p_ + i);
    }
    T& operator()(std::size_t r, std::size_t c) const noexcept {
        assert(r < rows_ && r + c * rows_ < n_);
        return *(p_ + (r + c * rows_));
    }
    T* begin() const noexcept { return p_; }
    T* end() const noexcept { return p_ + n_; }
    std::span<T> span() const noexcept { return {p_, n_}; }

private:
    T* p_ = nullptr;
    std::size_t rows_ = 0, cols_ = 0, n_ = 0;
};

class Value {
public:
    using Field = std::pair<std::string, Value>;

    // The empty double, 0x0.
    Value() noexcept = default;

    // --- builders -------------------------------------------------------------
    // Zero-filled array of a non-container class (Double, Char, Logical, integers).
    static Value zeros(ClassId cls, const Dims& dims, bool complex = false);
    static Value zeros(std::size_t rows, std::size_t cols) { return zeros(ClassId::Double, Dims(rows, cols)); }
    static Value filled(const Dims& dims, double v);
    // An empty value of any class with the given shape (numel must be 0).
    static Value empty_of(ClassId cls = ClassId::Double, const Dims& dims = Dims(0, 0));
    static Value scalar(double v);
    static Value complex_scalar(double re, double im);
    static Value logical(bool v);
    static Value row(std::span<const double> v);
    static Value row(std::initializer_list<double> v) { return row(std::span<const double>(v.begin(), v.size())); }
    static Value col(std::span<const double> v);
    static Value col(std::initializer_list<double> v) { return col(std::span<const double>(v.begin(), v.size())); }
    // rows x cols from column-major data.
    static Value matrix(std::size_t rows, std::size_t cols, std::span<const double> colmajor);
    static Value matrix(std::size_t rows, std::size_t cols, std::initializer_list<double> colmajor) {
        return matrix(rows, cols, std::span<const double>(colmajor.begin(), colmajor.size()));
    }
    // Row-major literal, convenient in tests: matrix_rows(2, 2, {1, 2, 3, 4}) is [1 2; 3 4].
    static Value matrix_rows(std::size_t rows, std::size_t cols, std::initializer_list<double> rowmajor);
    // Takes ownership of typed data (numel must match dims).
    template <class T>
    static Value from_vector(const Dims& dims, std::vector<T> re, std::vector<T> im = {});
    static Value logical_from_vector(const Dims& dims, std::vector<std::uint8_t> v);
    // A one-row text; each byte becomes one character unit (0..255).
    static Value text(std::string_view s);
    static Value text16(std::u16string_view s);
    // 1x1 struct with the given fields, in order.
    static Value make_struct(std::initializer_list<Field> fields);
    static Value make_struct(std::vector<Field> fields);
    // Struct array of the given shape; every field of every element is 0x0 double.
    static Value struct_array(const Dims& dims, std::vector<std::string> fields);
    // Struct array from element-major values: the fields of element e are
    // elems[e * nf .. e * nf + nf); elems.size() must be numel * nf.
    static Value struct_array(const Dims& dims, std::vector<std::string> fields, std::vector<Value> elems);
    static Value cell(const Dims& dims);
    static Value cell(std::size_t rows, std::size_t cols) { return cell(Dims(rows, cols)); }
    static Value cell_col(std::vector<Value> elems);
    static Value cell_row(std::vector<Value> elems);

    // --- shape and class ------------------------------------------------------
    ClassId class_id() const noexcept { return cls_; }
    std::string_view class_name() const { return runtime::class_name(cls_); }
    const Dims& dims() const noexcept { return dims_; }
    std::size_t rows() const noexcept { return dims_.rows(); }
    std::size_t cols() const noexcept { return dims_.cols(); }
    std::size_t ndims() const noexcept { return dims_.size(); }
    std::size_t numel() const noexcept { return numel_; }
    bool empty() const noexcept { return numel_ == 0; }
    bool is_scalar() const noexcept { return numel_ == 1; }
    bool is_complex() const noexcept { return complex_; }
    bool is_numeric() const noexcept { return is_numeric_class(cls_); }
    bool is_double() const noexcept { return cls_ == ClassId::Double; }
    bool is_char() const noexcept { return cls_ == ClassId::Char; }
    bool is_logical() const noexcept { return cls_ == ClassId::Logical; }
    bool is_struct() const noexcept { return cls_ == ClassId::Struct; }
    bool is_cell() const noexcept { return cls_ == ClassId::Cell; }
    // 2-D char of exactly one row (1x0 included).
    bool is_row_text() const noexcept { return cls_ == ClassId::Char && ndims() == 2 && rows() == 1; }
    // 2-D char that is empty or has exactly one row.
    bool is_text_or_empty() const noexcept {
        return cls_ == ClassId::Char && ndims() == 2 && (rows() == 1 || numel_ == 0);
    }
    // A cell whose every element is a char array of any shape (the empty cell too).
    bool is_cellstr() const;

    // Same storage, new dimensions (numel must agree).
    Value reshaped(const Dims& dims) const;

    // --- typed access ---------------------------------------------------------
    // T must be the storage type of the class (std::uint8_t serves uint8 and logical).
    template <class T> View<T> view() const;
    template <class T> View<T> imag_view() const;  // empty view for real values
    template <class T> MutableView<T> mutable_view();
    template <class T> MutableView<T> mutable_imag_view();  // makes the value complex
    void drop_imag();

    // First element as a double (numeric, char or logical); raises when empty.
    double scalar_value() const;
    // Element i as a double (numeric, char or logical; real part).
    double number_at(std::size_t i) const;
    std::vector<double> to_doubles() const;

    // Text of a char value: the low byte of every unit, column-major.
    std::string to_string() const;
    std::u16string to_u16string() const;

    // --- cells ----------------------------------------------------------------
    const Value& cell_at(std::size_t i) const;
    void set_cell(std::size_t i, Value v);

    // --- structs --------------------------------------------------------------
    const std::vector<std::string>& field_names() const;
    std::size_t num_fields() const { return field_names().size(); }
    bool has_field(std::string_view name) const;
    // Position of a field, or -1.
    std::ptrdiff_t field_index(std::string_view name) const;
    // Raises runtime_field01 for a missing field and runtime_index01 for a bad element.
    const Value& field(std::string_view name, std::size_t elem = 0) const;
    const Value* find_field(std::string_view name, std::size_t elem = 0) const;
    const Value& field_at(std::size_t field_pos, std::size_t elem = 0) const;
    // Sets a field of one element; a new field is appended to every element (0x0 there).
    void set_field(std::string_view name, Value v, std::size_t elem = 0);
    void set_field_at(std::size_t field_pos, Value v, std::size_t elem = 0);
    void add_field(std::string_view name);
    void remove_field(std::string_view name);
    // Element i of a struct array as a 1x1 struct.
    Value element(std::size_t i) const;

    // Deep identity: class, shape, complexity, fields and values (NaN equals NaN).
    bool identical(const Value& o) const;

    // Storage sharing, for tests of copy-on-write.
    bool shares_storage_with(const Value& o) const noexcept { return data_ && data_ == o.data_; }

private:
    friend struct ValueAccess;
    // Inline: values made by the hundred thousand are then built where they go.
    Value(ClassId cls, const Dims& dims, bool complex, std::shared_ptr<detail::Buffer> data)
        : dims_(dims), cls_(cls), complex_(complex), numel_(dims.numel()), data_(std::move(data)) {}

    // dims_ lends the padding after its last member to cls_ and complex_.
    [[no_unique_address]] Dims dims_;
    ClassId cls_ = ClassId::Double;
    bool complex_ = false;
    std::size_t numel_ = 0;
    std::shared_ptr<detail::Buffer> data_;
};

// --- storage ------------------------------------------------------------------
namespace detail {
template <class T>
struct NumBuf;

// What views read of numeric storage: the real part lives in `fixed` when
// that is set (a buffer made by fixed_real_buffer, or a slice of a block),
// else in the NumBuf's own `re`; read it through re_data() and re_size().
// Only a NumBuf holds an imaginary part.
template <class T>
struct RealBuf : Buffer {
    // `fixed` first: views read it with re's pointer, in one cache line.
    T* fixed = nullptr;
    std::size_t fixed_size = 0;

    T* re_data() noexcept;
    const T* re_data() const noexcept;
    std::size_t re_size() const noexcept;
};

template <class T>
struct NumBuf final : RealBuf<T> {
    std::vector<T> re, im;

    NumBuf() = default;
    NumBuf(const NumBuf&) = delete;
    NumBuf& operator=(const NumBuf&) = delete;
    std::shared_ptr<Buffer> clone() const override {
        auto b = std::make_shared<NumBuf>();
        b->re.assign(this->re_data(), this->re_data() + this->re_size());
        b->im = im;
        return b;
    }
};

// A real array over elements it does not own (those of a SliceBlock): a third
// of a NumBuf's size, for values made by the hundred thousand. `fixed` is
// never null.
template <class T>
struct SliceBuf final : RealBuf<T> {
    std::shared_ptr<Buffer> clone() const override {
        auto b = std::make_shared<NumBuf<T>>();
        b->re.assign(this->fixed, this->fixed + this->fixed_size);
        return b;
    }
};

// A NumBuf over the elements of a slice that keeps the slice's block alive.
template <class T>
std::shared_ptr<NumBuf<T>> numbuf_over(std::shared_ptr<Buffer> slice) {
    struct Kept {
        std::shared_ptr<Buffer> block;
        NumBuf<T> buf;
    };
    auto k = std::make_shared<Kept>();
    const auto& s = static_cast<const RealBuf<T>&>(*slice);
    k->buf.fixed = s.fixed;
    k->buf.fixed_size = s.fixed_size;
    k->block = std::move(slice);
    return std::shared_ptr<NumBuf<T>>(k, &k->buf);
}

template <class T>
T* RealBuf<T>::re_data() noexcept {
    return fixed ? fixed : static_cast<NumBuf<T>*>(this)->re.data();
}
template <class T>
const T* RealBuf<T>::re_data() const noexcept {
    return fixed ? fixed : static_cast<const NumBuf<T>*>(this)->re.data();
}
template <class T>
std::size_t RealBuf<T>::re_size() const noexcept {
    return fixed ? fixed_size : static_cast<const NumBuf<T>*>(this)->re.size();
}

// Allocates for allocate_shared the count block with `tail_bytes` more after
// it, and tells where those start.
template <class U>
struct TailAllocator {
    using value_type = U;
    std::size_t tail_bytes;
    void** tail;
    TailAllocator(std::size_t bytes, void** where) noexcept : tail_bytes(bytes), tail(where) {}
    template <class V>
    TailAllocator(const TailAllocator<V>& o) noexcept : tail_bytes(o.tail_bytes), tail(o.tail) {}
    U* allocate(std::size_t n) {
        constexpr std::size_t a = alignof(std::max_align_t);
        const std::size_t head = (n * sizeof(U) + a - 1) / a * a;
        char* p = static_cast<char*>(::operator new(head + tail_bytes));
        *tail = p + head;
        return reinterpret_cast<U*>(p);
    }
    void deallocate(U* p, std::size_t) noexcept { ::operator delete(p); }
    template <class V>
    bool operator==(const TailAllocator<V>& o) const noexcept {
        return tail_bytes == o.tail_bytes && tail == o.tail;
    }
};

// A real buffer holding a copy of `data` in the allocation of the buffer itself:
// one allocation where a vector would take a second. For values made by the
// hundred thousand.
template <class T>
std::shared_ptr<NumBuf<T>> fixed_real_buffer(std::span<const T> data) {
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= alignof(std::max_align_t));
    void* tail = nullptr;
    auto b = std::allocate_shared<NumBuf<T>>(TailAllocator<NumBuf<T>>(data.size() * sizeof(T), &tail));
    T* p = static_cast<T*>(tail);
    if (!data.empty()) std::uninitialized_copy(data.begin(), data.end(), p);
    b->fixed = p;
    b->fixed_size = data.size();
    return b;
}
struct CellBuf final : Buffer {
    std::vector<Value> elems;
    std::shared_ptr<Buffer> clone() const override { return std::make_shared<CellBuf>(*this); }
};
// Element-major: the fields of element e are elems[e * nf .. e * nf + nf).
struct StructBuf final : Buffer {
    std::vector<std::string> fields;
    std::vector<Value> elems;
    std::shared_ptr<Buffer> clone() const override { return std::make_shared<StructBuf>(*this); }
};
[[noreturn]] void raise_class_mismatch(ClassId have, std::string_view want);
bool class_accepts_storage(ClassId cls, ClassId storage_cls);
// Value k of count over elements offset .. offset + numel of a block of size.
[[noreturn]] void raise_bad_slice(std::size_t k, std::size_t count, std::size_t offset, std::size_t numel,
                                  std::size_t size);
// Room for `bytes` from operator new, asking for huge pages under it.
void* allocate_large(std::size_t bytes);
}  // namespace detail

struct ValueAccess {
    static const std::shared_ptr<detail::Buffer>& data(const Value& v) { return v.data_; }
    static std::shared_ptr<detail::Buffer>& data(Value& v) { return v.data_; }
    static Value make(ClassId cls, const Dims& dims, bool complex, std::shared_ptr<detail::Buffer> data) {
        return Value(cls, dims, complex, std::move(data));
    }
};

// Many small real arrays over one block of data, each a value of its own:
// one allocation for all of them where each would take its own. The values
// share the block's storage, so a write through one of them copies it first,
// as for any shared storage; the block lives as long as any of them. One
// thread makes the values; copies of them go anywhere, as any value's.
template <class T>
class SliceBlock {
    struct Store {
        std::vector<T> data;
        detail::SliceBuf<T>* bufs = nullptr;
        std::size_t count = 0, made = 0;
        Store() = default;
        Store(const Store&) = delete;
        Store& operator=(const Store&) = delete;
        // A SliceBuf owns nothing: its storage goes without a destructor call each.
        ~Store() { ::operator delete(bufs); }
    };

public:
    // data: every array's elements; count: how many values will be made.
    SliceBlock(std::vector<T> data, std::size_t count) : store_(std::make_shared<Store>()) {
        store_->data = std::move(data);
        // Slices point into the data even when they hold nothing.
        if (store_->data.capacity() == 0) store_->data.reserve(1);
        if (count > std::size_t(-1) / sizeof(detail::SliceBuf<T>)) throw std::bad_alloc();
        if (count > 0) {
            store_->bufs =
                static_cast<detail::SliceBuf<T>*>(detail::allocate_large(count * sizeof(detail::SliceBuf<T>)));
        }
        store_->count = count;
    }
    // The next value, of shape dims over data[offset, offset + numel); raises
    // runtime_index01 beyond the data or beyond `count` values.
    Value make(std::size_t offset, const Dims& dims) {
        Store& s = *store_;
        const std::size_t n = dims.numel();
        if (s.made == s.count || offset > s.data.size() || n > s.data.size() - offset) {
            detail::raise_bad_slice(s.made, s.count, offset, n, s.data.size());
        }
        detail::SliceBuf<T>* b = ::new (static_cast<void*>(s.bufs + s.made)) detail::SliceBuf<T>();
        ++s.made;
        b->fixed = s.data.data() + offset;
        b->fixed_size = n;
        return ValueAccess::make(class_of<T>::value, dims, false, std::shared_ptr<detail::Buffer>(store_, b));
    }

private:
    std::shared_ptr<Store> store_;
};

template <class T>
Value Value::from_vector(const Dims& dims, std::vector<T> re, std::vector<T> im) {
    auto buf = std::make_shared<detail::NumBuf<T>>();
    const std::size_t n = dims.numel();
    if (re.size() != n || (!im.empty() && im.size() != n)) {
        detail::raise_class_mismatch(class_of<T>::value, "data length equal to the number of elements");
    }
    const bool cplx = !im.empty();
    buf->re = std::move(re);
    buf->im = std::move(im);
    return Value(class_of<T>::value, dims, cplx, std::move(buf));
}

template <class T>
View<T> Value::view() const {
    constexpr ClassId want = class_of<T>::value;
    if (!detail::class_accepts_storage(cls_, want)) detail::raise_class_mismatch(cls_, runtime::class_name(want));
    if (!data_) return View<T>(nullptr, rows(), numel_ ? numel_ / rows() : cols(), 0);
    const auto& b = static_cast<const detail::RealBuf<T>&>(*data_);
    return View<T>(b.re_data(), rows(), rows() ? numel_ / rows() : cols(), numel_);
}

template <class T>
View<T> Value::imag_view() const {
    constexpr ClassId want = class_of<T>::value;
    if (!detail::class_accepts_storage(cls_, want)) detail::raise_class_mismatch(cls_, runtime::class_name(want));
    if (!data_ || !complex_) return View<T>(nullptr, rows(), cols(), 0);
    const auto& b = static_cast<const detail::NumBuf<T>&>(*data_);
    return View<T>(b.im.data(), rows(), rows() ? numel_ / rows() : cols(), numel_);
}

template <class T>
MutableView<T> Value::mutable_view() {
    constexpr ClassId want = class_of<T>::value;
    if (!detail::class_accepts_storage(cls_, want)) detail::raise_class_mismatch(cls_, runtime::class_name(want));
    if (!data_) {
        auto buf = std::make_shared<detail::NumBuf<T>>();
        buf->re.resize(numel_);
        if (complex_) buf->im.resize(numel_);
        data_ = std::move(buf);
    } else if (data_.use_count() > 1) {
        data_ = data_->clone();
    }
    auto& b = static_cast<detail::RealBuf<T>&>(*data_);
    return MutableView<T>(b.re_data(), rows(), rows() ? numel_ / rows() : cols(), numel_);
}

template <class T>
MutableView<T> Value::mutable_imag_view() {
    mutable_view<T>();
    // Only a NumBuf holds an imaginary part: a slice, the last over its block
    // by now, becomes one over the same elements.
    if (!complex_ && !dynamic_cast<detail::NumBuf<T>*>(data_.get())) data_ = detail::numbuf_over<T>(std::move(data_));
    auto& b = static_cast<detail::NumBuf<T>&>(*data_);
    if (!complex_) {
        b.im.assign(numel_, T{});
        complex_ = true;
    }
    return MutableView<T>(b.im.data(), rows(), rows() ? numel_ / rows() : cols(), numel_);
}

// Guards of kernels whose input checks can be switched off: they raise
// runtime_index01 before a typed read past the data. `name` names the input.
// At least `cols` columns (dimensions 2..N counted together, as views count
// them) whenever there is a row to read; a value without rows passes.
void require_columns(const Value& v, std::size_t cols, std::string_view name);

// The first name that repeats an earlier one, or null; linear in the number
// of names. The struct builders raise runtime_field01 "Unexpected duplicate
// field name: <name>" for it.
const std::string* first_repeated_name(std::span<const std::string> names);

// Converts a value of 1-based positions (any numeric class) to 0-based indices,
// each below `limit`; raises runtime_index01 for non-integers or positions out of range.
std::vector<std::size_t> positions_from_value(const Value& positions, std::size_t limit);

}  // namespace halqon::runtime
