// The MAT writer as it was (matio's own, element by element), kept as the
// reference of our writer, and random values of every class, shape and
// nesting that MAT files carry.
#pragma once

#include <gtest/gtest.h>

#include <matio.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/dispatch.hpp"
#include "runtime/mat_file.hpp"
#include "runtime/value.hpp"

namespace halqon::matref {

using runtime::ClassId;
using runtime::Dims;
using runtime::MatVariable;
using runtime::Value;
namespace fs = std::filesystem;

struct MatvarDeleter {
    void operator()(matvar_t* v) const noexcept { Mat_VarFree(v); }
};
using MatvarPtr = std::unique_ptr<matvar_t, MatvarDeleter>;

inline matio_classes matio_class(ClassId c) {
    switch (c) {
        case ClassId::Double: return MAT_C_DOUBLE;
        case ClassId::Char: return MAT_C_CHAR;
        case ClassId::Logical:
        case ClassId::UInt8: return MAT_C_UINT8;
        case ClassId::Int8: return MAT_C_INT8;
        case ClassId::UInt16: return MAT_C_UINT16;
        case ClassId::Int32: return MAT_C_INT32;
        default: return MAT_C_EMPTY;
    }
}
inline matio_types matio_type(ClassId c) {
    switch (c) {
        case ClassId::Double: return MAT_T_DOUBLE;
        case ClassId::Char:
        case ClassId::UInt16: return MAT_T_UINT16;
        case ClassId::Logical:
        case ClassId::UInt8: return MAT_T_UINT8;
        case ClassId::Int8: return MAT_T_INT8;
        case ClassId::Int32: return MAT_T_INT32;
        default: return MAT_T_UNKNOWN;
    }
}

class MatioBuilder {
public:
    MatvarPtr build(const char* name, const Value& v) {
        std::vector<std::size_t> dims(v.dims().begin(), v.dims().end());
        const int rank = static_cast<int>(dims.size());
        MatvarPtr out;
        if (v.is_struct()) {
            std::vector<const char*> fields;
            for (const auto& f : v.field_names()) fields.push_back(f.c_str());
            fields.push_back(nullptr);
            out.reset(Mat_VarCreateStruct2(name, rank, dims.data(), fields.data()));
            for (std::size_t e = 0; e < v.numel(); ++e)
                for (std::size_t f = 0; f < v.num_fields(); ++f)
                    Mat_VarSetStructFieldByIndex(out.get(), f, e,
                                                 build(v.field_names()[f].c_str(), v.field_at(f, e)).release());
        } else if (v.is_cell()) {
            out.reset(Mat_VarCreate(name, MAT_C_CELL, MAT_T_CELL, rank, dims.data(), nullptr, 0));
            for (std::size_t i = 0; i < v.numel(); ++i)
                Mat_VarSetCell(out.get(), static_cast<int>(i), build(nullptr, v.cell_at(i)).release());
        } else {
            int opt = MAT_F_DONT_COPY_DATA;
            if (v.is_logical()) opt |= MAT_F_LOGICAL;
            void* data = nullptr;
            runtime::visit_storage(v.class_id(), [&]<class T>(std::type_identity<T>) {
                if (v.is_complex()) {
                    splits_.push_back({const_cast<T*>(v.view<T>().data()), const_cast<T*>(v.imag_view<T>().data())});
                    data = &splits_.back();
                    opt |= MAT_F_COMPLEX;
                } else {
                    data = const_cast<T*>(v.view<T>().data());
                }
            });
            out.reset(Mat_VarCreate(name, matio_class(v.class_id()), matio_type(v.class_id()), rank, dims.data(),
                                    data, opt));
        }
        EXPECT_NE(out, nullptr);
        return out;
    }

private:
    std::deque<mat_complex_split_t> splits_;
};

inline std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The file matio writes for the variables, uncompressed.
inline std::string matio_file(const fs::path& p, const std::vector<MatVariable>& vars) {
    mat_t* mat = Mat_CreateVer(p.c_str(), nullptr, MAT_FT_MAT5);
    EXPECT_NE(mat, nullptr);
    for (const auto& var : vars) {
        MatioBuilder b;
        MatvarPtr mv = b.build(var.name.c_str(), var.value);
        EXPECT_EQ(Mat_VarWrite(mat, mv.get(), MAT_COMPRESSION_NONE), 0) << var.name;
    }
    Mat_Close(mat);
    return read_all(p);
}

// Random values of every class, shape and nesting the writer meets.
class RandomValues {
public:
    explicit RandomValues(unsigned seed) : gen_(seed) {}

    Value any(int depth = 0) {
        const int kind = pick(depth < 3 ? 10 : 7);
        switch (kind) {
            case 0: return numeric<double>(ClassId::Double, true);
            case 1: return text();
            case 2: return numeric<std::uint8_t>(ClassId::Logical, false);
            case 3: return numeric<std::int8_t>(ClassId::Int8, true);
            case 4: return numeric<std::uint8_t>(ClassId::UInt8, false);
            case 5: return numeric<std::uint16_t>(ClassId::UInt16, false);
            case 6: return numeric<std::int32_t>(ClassId::Int32, false);
            case 7:
            case 8: return structure(depth);
            default: return cells(depth);
        }
    }
    std::string name(std::size_t max_len = 20) {
        static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz_0123456789";
        std::string s(1, kChars[pick(26)]);
        const std::size_t n = pick(static_cast<int>(max_len));
        for (std::size_t i = 0; i < n; ++i) s += kChars[pick(sizeof kChars - 1)];
        return s;
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen_); }
    Dims dims() {
        switch (pick(6)) {
            case 0: return Dims(0, 0);
            case 1: return Dims(static_cast<std::size_t>(pick(3)), static_cast<std::size_t>(pick(3)));
            case 2: return Dims(1, static_cast<std::size_t>(pick(9)));
            case 3: return Dims({static_cast<std::size_t>(1 + pick(2)), 1, static_cast<std::size_t>(2 + pick(2))});
            default: return Dims(static_cast<std::size_t>(1 + pick(4)), static_cast<std::size_t>(1 + pick(4)));
        }
    }
    template <class T>
    Value numeric(ClassId cls, bool may_be_complex) {
        const Dims d = dims();
        const std::size_t n = d.numel();
        std::vector<T> re(n), im;
        for (auto& x : re) x = element<T>(cls);
        if (may_be_complex && n > 0 && pick(3) == 0) {
            im.resize(n);
            for (auto& x : im) x = element<T>(cls);
        }
        if constexpr (std::is_same_v<T, std::uint8_t>) {
            if (cls == ClassId::Logical) return Value::logical_from_vector(d, std::move(re));
        }
        if (n == 0) return Value::empty_of(cls, d);
        return Value::from_vector<T>(d, std::move(re), std::move(im));
    }
    template <class T>
    T element(ClassId cls) {
        if (cls == ClassId::Logical) return static_cast<T>(pick(2));
        if constexpr (std::is_floating_point_v<T>) {
            switch (pick(6)) {
                case 0: return std::nan("");
                case 1: return -0.0;
                case 2: return std::numeric_limits<double>::infinity();
                default: return std::uniform_real_distribution<double>(-1e6, 1e6)(gen_);
            }
        } else {
            return static_cast<T>(gen_());
        }
    }
    Value text() {
        const Dims d = pick(4) == 0 ? dims() : Dims(1, static_cast<std::size_t>(pick(12)));
        std::vector<char16_t> units(d.numel());
        for (auto& u : units) u = pick(5) == 0 ? static_cast<char16_t>(gen_()) : static_cast<char16_t>(32 + pick(95));
        if (units.empty()) return Value::empty_of(ClassId::Char, d);
        return Value::from_vector<char16_t>(d, std::move(units));
    }
    Value structure(int depth) {
        std::vector<std::string> names;
        const int nf = pick(5);
        for (int f = 0; f < nf; ++f) {
            std::string n = name(pick(3) == 0 ? 40 : 6) + std::to_string(f);
            names.push_back(n);
        }
        const Dims d = pick(3) == 0 ? dims() : Dims(1, 1);
        Value s = Value::struct_array(d, names);
        for (std::size_t e = 0; e < s.numel(); ++e)
            for (std::size_t f = 0; f < names.size(); ++f) s.set_field_at(f, any(depth + 1), e);
        return s;
    }
    Value cells(int depth) {
        Value c = Value::cell(dims());
        for (std::size_t i = 0; i < c.numel(); ++i) c.set_cell(i, any(depth + 1));
        return c;
    }
    std::mt19937 gen_;
};

}  // namespace halqon::matref
