#include "runtime/mat_file.hpp"

#include <sys/stat.h>

#include <matio.h>

#include <climits>
#include <deque>
#include <memory>
#include <type_traits>

#include "runtime/dispatch.hpp"
#include "runtime/error.hpp"
#include "runtime/file_path.hpp"

namespace halqon::runtime {
namespace {

// matio reports its failures through a log function; keep the last message for
// our error text instead of letting the library print it.
std::string g_matio_message;

void matio_log(int, char* message) { g_matio_message = message ? message : ""; }

void matio_capture_log() {
    static const bool installed = [] {
        Mat_LogInitFunc("halqon", &matio_log);
        return true;
    }();
    (void)installed;
    g_matio_message.clear();
}

std::string matio_detail() { return g_matio_message.empty() ? std::string() : ": " + g_matio_message; }

struct MatvarDeleter {
    void operator()(matvar_t* v) const noexcept { Mat_VarFree(v); }
};
using MatvarPtr = std::unique_ptr<matvar_t, MatvarDeleter>;

struct MatDeleter {
    void operator()(mat_t* m) const noexcept { Mat_Close(m); }
};
using MatPtr = std::unique_ptr<mat_t, MatDeleter>;

[[noreturn]] void raise_write(const std::string& what, const std::string& detail) {
    raise(ids::file, "Unexpected failure writing MAT file " + what + detail);
}

// --- Value -> matvar -------------------------------------------------------------

struct NumericClass {
    matio_classes cls;
    matio_types type;
};

NumericClass numeric_class(ClassId c) {
    switch (c) {
        case ClassId::Double: return {MAT_C_DOUBLE, MAT_T_DOUBLE};
        case ClassId::Char: return {MAT_C_CHAR, MAT_T_UINT16};
        case ClassId::Logical: return {MAT_C_UINT8, MAT_T_UINT8};
        case ClassId::Int8: return {MAT_C_INT8, MAT_T_INT8};
        case ClassId::UInt8: return {MAT_C_UINT8, MAT_T_UINT8};
        case ClassId::UInt16: return {MAT_C_UINT16, MAT_T_UINT16};
        case ClassId::Int32: return {MAT_C_INT32, MAT_T_INT32};
        case ClassId::Struct:
        case ClassId::Cell: break;
    }
    return {MAT_C_EMPTY, MAT_T_UNKNOWN};
}

// Builds matvar trees that point into the Values' own storage (no copy of the
// data); the Values and the complex part records must outlive the write.
class MatvarBuilder {
public:
    MatvarPtr build(const char* name, const Value& v) {
        std::vector<std::size_t> dims(v.dims().begin(), v.dims().end());
        const int rank = static_cast<int>(dims.size());
        MatvarPtr out;
        if (v.is_struct()) {
            const auto& names = v.field_names();
            std::vector<const char*> fields;
            for (const auto& f : names) fields.push_back(f.c_str());
            fields.push_back(nullptr);
            out.reset(Mat_VarCreateStruct2(name, rank, dims.data(), fields.data()));
            if (!out) fail(name);
            for (std::size_t e = 0; e < v.numel(); ++e) {
                for (std::size_t f = 0; f < names.size(); ++f) {
                    MatvarPtr child = build(names[f].c_str(), v.field_at(f, e));
                    // Returns the slot's previous content, empty in a new struct.
                    Mat_VarSetStructFieldByIndex(out.get(), f, e, child.release());
                }
            }
        } else if (v.is_cell()) {
            // matio indexes cells by int.
            if (v.numel() > static_cast<std::size_t>(INT_MAX)) fail(name);
            out.reset(Mat_VarCreate(name, MAT_C_CELL, MAT_T_CELL, rank, dims.data(), nullptr, 0));
            if (!out) fail(name);
            for (std::size_t i = 0; i < v.numel(); ++i) {
                MatvarPtr child = build(nullptr, v.cell_at(i));
                Mat_VarSetCell(out.get(), static_cast<int>(i), child.release());
            }
        } else {
            const NumericClass nc = numeric_class(v.class_id());
            int opt = MAT_F_DONT_COPY_DATA;
            if (v.is_logical()) opt |= MAT_F_LOGICAL;
            void* data = nullptr;
            visit_storage(v.class_id(), [&]<class T>(std::type_identity<T>) {
                const auto re = v.view<T>();
                if (v.is_complex()) {
                    const auto im = v.imag_view<T>();
                    splits_.push_back({const_cast<T*>(re.data()), const_cast<T*>(im.data())});
                    data = &splits_.back();
                    opt |= MAT_F_COMPLEX;
                } else {
                    data = const_cast<T*>(re.data());
                }
            });
            out.reset(Mat_VarCreate(name, nc.cls, nc.type, rank, dims.data(), data, opt));
            if (!out) fail(name);
        }
        return out;
    }

private:
    [[noreturn]] void fail(const char* name) {
        raise(ids::file, std::string("Unexpected failure preparing MAT variable ") + (name ? name : "(element)") +
                             matio_detail());
    }
    std::deque<mat_complex_split_t> splits_;
};

void write_variables(mat_t* mat, const std::string& what, std::span<const MatVariable> variables) {
    for (const auto& var : variables) {
        MatvarBuilder builder;
        MatvarPtr mv = builder.build(var.name.c_str(), var.value);
        if (Mat_VarWrite(mat, mv.get(), MAT_COMPRESSION_NONE) != 0) {
            raise_write(what, " (variable " + var.name + ")" + matio_detail());
        }
    }
}

void write_to(const std::string& open_path, const std::string& what, std::span<const MatVariable> variables) {
    matio_capture_log();
    MatPtr mat(Mat_CreateVer(open_path.c_str(), nullptr, MAT_FT_MAT5));
    if (!mat) raise_write(what, matio_detail());
    write_variables(mat.get(), what, variables);
    if (Mat_Close(mat.release()) != 0) raise_write(what, matio_detail());
}

// --- matvar -> Value -------------------------------------------------------------

[[noreturn]] void raise_read(const std::string& path, const std::string& detail) {
    raise(ids::file, "Unexpected failure reading MAT file " + path + detail);
}

template <class T>
Value numeric_from(const matvar_t& mv, const Dims& dims, ClassId cls) {
    const std::size_t n = dims.numel();
    if (n == 0) return Value::empty_of(cls, dims);
    const T* re = nullptr;
    const T* im = nullptr;
    if (mv.isComplex) {
        const auto* split = static_cast<const mat_complex_split_t*>(mv.data);
        re = static_cast<const T*>(split->Re);
        im = static_cast<const T*>(split->Im);
    } else {
        re = static_cast<const T*>(mv.data);
    }
    if (!re || (mv.isComplex && !im)) raise(ids::file, "Unexpected MAT variable without data");
    std::vector<T> vre(re, re + n);
    std::vector<T> vim;
    if (im) vim.assign(im, im + n);
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        if (cls == ClassId::Logical) return Value::logical_from_vector(dims, std::move(vre));
    }
    return Value::from_vector<T>(dims, std::move(vre), std::move(vim));
}

Value from_matvar(matvar_t* mv) {
    std::vector<std::size_t> d(mv->dims, mv->dims + mv->rank);
    if (d.size() < 2) d.resize(2, 1);
    const Dims dims{std::span<const std::size_t>(d)};
    const std::size_t n = dims.numel();
    switch (mv->class_type) {
        case MAT_C_EMPTY: return Value();
        case MAT_C_DOUBLE: return numeric_from<double>(*mv, dims, ClassId::Double);
        case MAT_C_INT8: return numeric_from<std::int8_t>(*mv, dims, ClassId::Int8);
        case MAT_C_UINT8:
            return numeric_from<std::uint8_t>(*mv, dims, mv->isLogical ? ClassId::Logical : ClassId::UInt8);
        case MAT_C_UINT16: return numeric_from<std::uint16_t>(*mv, dims, ClassId::UInt16);
        case MAT_C_INT32: return numeric_from<std::int32_t>(*mv, dims, ClassId::Int32);
        case MAT_C_CHAR: {
            if (mv->data_type == MAT_T_UINT16 || mv->data_type == MAT_T_UTF16) {
                return numeric_from<char16_t>(*mv, dims, ClassId::Char);
            }
            if (n == 0) return Value::empty_of(ClassId::Char, dims);
            const auto* bytes = static_cast<const std::uint8_t*>(mv->data);
            std::vector<char16_t> units(bytes, bytes + n);
            return Value::from_vector<char16_t>(dims, std::move(units));
        }
        case MAT_C_STRUCT: {
            const unsigned nf = Mat_VarGetNumberOfFields(mv);
            char* const* names = Mat_VarGetStructFieldnames(mv);
            std::vector<std::string> fields;
            for (unsigned f = 0; f < nf; ++f) fields.emplace_back(names[f]);
            Value out = Value::struct_array(dims, fields);
            for (std::size_t e = 0; e < n; ++e) {
                for (unsigned f = 0; f < nf; ++f) {
                    matvar_t* child = Mat_VarGetStructFieldByIndex(mv, f, e);
                    out.set_field_at(f, child ? from_matvar(child) : Value(), e);
                }
            }
            return out;
        }
        case MAT_C_CELL: {
            Value out = Value::cell(dims);
            for (std::size_t i = 0; i < n; ++i) {
                matvar_t* child = Mat_VarGetCell(mv, static_cast<int>(i));
                out.set_cell(i, child ? from_matvar(child) : Value());
            }
            return out;
        }
        default: break;
    }
    raise(ids::klass, "Unexpected MAT variable class " + std::to_string(static_cast<int>(mv->class_type)));
}

}  // namespace

void mat_file_write_fd(int fd, std::span<const MatVariable> variables) {
    const std::string what = "on descriptor " + std::to_string(fd);
    struct stat own {};
    if (fstat(fd, &own) != 0 || !S_ISREG(own.st_mode)) raise_write(what, ": not a regular file");
    // matio opens files by name only: name the open file through its descriptor,
    // so that nothing at any path in a directory can redirect the write.
    const std::string proc_path = "/proc/self/fd/" + std::to_string(fd);
    struct stat named {};
    if (stat(proc_path.c_str(), &named) != 0 || named.st_dev != own.st_dev || named.st_ino != own.st_ino) {
        raise_write(what, ": the descriptor cannot be named through /proc/self/fd");
    }
    write_to(proc_path, what, variables);
}

void mat_file_write(const std::string& path, std::span<const MatVariable> variables) {
    write_to(file_path(path), path, variables);
}

std::vector<MatVariable> mat_file_read(const std::string& path) {
    matio_capture_log();
    MatPtr mat(Mat_Open(file_path(path).c_str(), MAT_ACC_RDONLY));
    if (!mat) raise_read(path, matio_detail());
    std::vector<MatVariable> out;
    while (true) {
        MatvarPtr mv(Mat_VarReadNext(mat.get()));
        if (!mv) break;
        out.push_back({mv->name ? mv->name : "", from_matvar(mv.get())});
    }
    return out;
}

}  // namespace halqon::runtime
