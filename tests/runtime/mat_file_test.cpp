/*
 * Checks the MAT-file writer and reader against each other and against matio, so that an error
 * shared by both halves still shows. Tables of named values, either a fixed one covering the
 * classes and shapes or random ones drawn from a seed, are written to memory, to a path or to an
 * open descriptor. The results are compared as raw bytes, as values read back, and as the classes
 * and dimensions matio reports. Files go to a scratch directory in the build tree, under names
 * that differ from test to test, and the order of variables in a table is the order expected in
 * the file.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <matio.h>
#include <unistd.h>

#include <climits>
#include <limits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "common/mat_reference.hpp"

#include "runtime/error.hpp"
#include "runtime/mat_file.hpp"
#include "runtime/ops.hpp"

namespace halqon::runtime {
namespace {

namespace fs = std::filesystem;
using matref::matio_file;
using matref::RandomValues;

// Gives a path where no file exists yet: a leftover from an earlier run is removed, which the
// O_EXCL open further down depends on. The new file is left in place after the test.
fs::path scratch(const std::string& name) {
    const fs::path dir = fs::path(HALQON_BINARY_DIR) / "test_scratch";
    fs::create_directories(dir);
    const fs::path p = dir / name;
    fs::remove(p);
    return p;
}

// One value of every class and shape the crash dump carries.
std::vector<MatVariable> sample_variables() {
    Value cplx = Value::matrix(1, 2, {1.5, -2});
    // Writing through the imaginary view makes the value complex: the elements become 1.5+3i and
    // -2-0.25i.
    auto im = cplx.mutable_imag_view<double>();
    im[0] = 3;
    im[1] = -0.25;
    Value cint8 = to_int8(Value::row({1, -128, 127}));
    // Just the third element is given an imaginary part, 127-5i, so a complex integer class is
    // covered as well as double.
    cint8.mutable_imag_view<std::int8_t>()[2] = -5;

    // Element 1 gets a name but no xy, so the table also holds a struct field that was not
    // assigned. Its name mixes an ASCII letter with one character above 127 and one above 255,
    // which a writer using one byte per character would lose.
    Value people = Value::struct_array(Dims(2, 1), {"name", "xy"});
    people.set_field("name", Value::text("ann"), 0);
    people.set_field("xy", Value::matrix_rows(1, 2, {3, 4}), 0);
    people.set_field("name", Value::text16(u"b\u00e9\u4e2d"), 1);

    // Cells are set by linear index and the fourth, index 3, is left untouched, to cover an
    // unassigned cell beside a struct that itself holds a cell.
    Value nested = Value::cell(2, 2);
    nested.set_cell(0, Value::scalar(7));
    nested.set_cell(1, Value::text("x"));
    nested.set_cell(2, Value::make_struct({{"inner", Value::cell_row({Value::logical(true)})}}));

    // MatioSeesClassesAndShapes lists its expectations in this same order and expects nothing
    // after the last, so an entry added, removed or moved here needs the same change there.
    return {
        {"real_matrix", Value::matrix_rows(2, 3, {1, 2, 3, 4, 5, std::nan("")})},
        {"complex_row", cplx},
        {"text", Value::text("working/dir/")},
        {"empty_text", Value::empty_of(ClassId::Char)},
        {"flags", Value::logical_from_vector(Dims(1, 3), {1, 0, 1})},
        {"int8_complex", cint8},
        {"bytes", Value::from_vector<std::uint8_t>(Dims(3, 1), {0, 128, 255})},
        {"u16", Value::from_vector<std::uint16_t>(Dims(1, 2), {1, 65535})},
        {"i32", Value::from_vector<std::int32_t>(Dims(1, 2), {-2147483647 - 1, 7})},
        {"cube", Value::zeros(ClassId::Double, Dims({2, 1, 3}))},
        {"empty_0x2", Value::zeros(0, 2)},
        {"empty_double", Value()},
        {"people", people},
        {"no_elements", Value::struct_array(Dims(0, 1), {"a", "b"})},
        {"no_fields", Value::make_struct({})},
        {"cells", nested},
        {"empty_cell", Value::cell(0, 3)},
    };
}

std::vector<MatVariable> random_variables(RandomValues& r, std::size_t n) {
    std::vector<MatVariable> vars;
    // The index at the end keeps two equal random names apart. Braces evaluate left to right, so
    // the name is drawn before the value and a seed gives the same table each time.
    for (std::size_t i = 0; i < n; ++i) vars.push_back({r.name(8) + std::to_string(i), r.any()});
    return vars;
}

// Our writer against matio's, on a randomised table of variables: the same
// bytes after the header's text, and, compressed, the same variables back.
TEST(MatFile, BytesAreThoseOfMatioAndCompressionKeepsTheValues) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
        RandomValues r(seed);
        // Table sizes run from 1 to 7: seed 7 gives 1 variable, seed 6 gives 7. Seed 1 is then
        // replaced by the fixed samples, so those are compared with matio's bytes too.
        std::vector<MatVariable> vars = random_variables(r, 1 + seed % 7);
        if (seed == 1) vars = sample_variables();
        const fs::path reference_path = scratch("reference.mat");
        const std::string reference = matio_file(reference_path, vars);
        const auto ours = mat_file_bytes(vars);
        ASSERT_EQ(ours.size(), reference.size()) << "seed " << seed;
        EXPECT_EQ(std::string(ours.begin(), ours.begin() + 19), "MATLAB 5.0 MAT-file");
        // The header opens with 116 bytes of free text, which may name the writing platform and
        // time and so may differ between writers. From byte 116 on come the remaining header
        // fields, among them version and byte order, and then the variables, and these must match
        // exactly.
        EXPECT_EQ(std::string(ours.begin() + 116, ours.end()), reference.substr(116)) << "seed " << seed;

        const fs::path packed = scratch("packed.mat");
        mat_file_write(packed.string(), vars, MatCompression::zlib);
        const auto back = mat_file_read(packed.string());
        ASSERT_EQ(back.size(), vars.size()) << "seed " << seed;
        // The compressed copy is compared with what the same reader makes of matio's uncompressed
        // file, not with vars, so compression is the one thing under test.
        const auto plain = mat_file_read(reference_path.string());
        for (std::size_t i = 0; i < vars.size(); ++i) {
            EXPECT_EQ(back[i].name, vars[i].name);
            EXPECT_TRUE(back[i].value.identical(plain[i].value)) << "seed " << seed << " " << vars[i].name;
        }
    }
}

// Large variables: one that deflates, one that does not (stored plain), and
// a small one; all three read back as they were.
TEST(MatFile, CompressedFileKeepsLargeVariablesOfBothKinds) {
    std::mt19937 gen(5);
    std::vector<double> noise(100000);
    // Random doubles have nearly random mantissa bits, so deflating them gains little, while the
    // 300 x 400 zeros shrink to almost nothing. The fixed seed keeps the outcome repeatable.
    for (auto& x : noise) x = std::uniform_real_distribution<double>(-5, 5)(gen);
    const std::vector<MatVariable> vars = {
        {"repeats", Value::zeros(300, 400)},
        {"noise", Value::from_vector(Dims(100000, 1), noise)},
        {"tail", Value::text("end")},
    };
    const auto bytes = mat_file_bytes(vars, MatCompression::zlib);
    std::vector<std::uint32_t> types;
    // Walks the top-level elements after the 128-byte header. Each starts with an 8-byte tag, type
    // then byte count, so the next one lies 8 + count bytes on. The tag is copied out with memcpy
    // because a compressed element may end at an offset that is not aligned.
    for (std::size_t at = 128; at + 8 <= bytes.size();) {
        std::uint32_t tag[2];
        std::memcpy(tag, bytes.data() + at, 8);
        types.push_back(tag[0]);
        at += 8 + tag[1];
    }
    // 15 is the format's type for a compressed element and 14 for a plain matrix, so the noise in
    // the middle is the one stored as it is.
    EXPECT_EQ(types, (std::vector<std::uint32_t>{15, 14, 15}));
    // The limit is 820128 bytes: the header, 800000 bytes of noise and 20000 to spare. The zeros
    // alone would take 960000 bytes uncompressed.
    EXPECT_LT(bytes.size(), 128 + 8 * 100000 + 20000u);
    const fs::path p = scratch("large.mat");
    mat_file_write(p.string(), vars, MatCompression::zlib);
    const auto back = mat_file_read(p.string());
    ASSERT_EQ(back.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(back[i].value.identical(vars[i].value)) << vars[i].name;
}

TEST(MatFile, WritesEveryClassAndReadsItBack) {
    const auto vars = sample_variables();
    const fs::path p = scratch("every_class.mat");
    mat_file_write(p.string(), vars);
    const auto back = mat_file_read(p.string());
    // An assertion, not an expectation, since the loop indexes back by the positions of vars.
    ASSERT_EQ(back.size(), vars.size());
    for (std::size_t i = 0; i < vars.size(); ++i) {
        EXPECT_EQ(back[i].name, vars[i].name);
        // real_matrix contains a NaN, so this needs a comparison that accepts a NaN in the same
        // place, which == on doubles would not.
        EXPECT_TRUE(back[i].value.identical(vars[i].value)) << vars[i].name;
    }
}

// matio itself sees the classes and shapes we meant, not just our reader.
TEST(MatFile, MatioSeesClassesAndShapes) {
    const fs::path p = scratch("classes.mat");
    mat_file_write(p.string(), sample_variables());
    mat_t* mat = Mat_Open(p.string().c_str(), MAT_ACC_RDONLY);
    ASSERT_NE(mat, nullptr);
    EXPECT_EQ(Mat_GetVersion(mat), MAT_FT_MAT5);
    struct Expect {
        const char* name;
        matio_classes cls;
        std::vector<std::size_t> dims;
        bool complex;
        bool logical;
    };
    // In file order, as the loop reads one variable per entry. A logical array appears as class
    // uint8 with the logical flag set, which is all that tells "flags" from "bytes".
    const Expect expected[] = {
        {"real_matrix", MAT_C_DOUBLE, {2, 3}, false, false},  {"complex_row", MAT_C_DOUBLE, {1, 2}, true, false},
        {"text", MAT_C_CHAR, {1, 12}, false, false},          {"empty_text", MAT_C_CHAR, {0, 0}, false, false},
        {"flags", MAT_C_UINT8, {1, 3}, false, true},          {"int8_complex", MAT_C_INT8, {1, 3}, true, false},
        {"bytes", MAT_C_UINT8, {3, 1}, false, false},         {"u16", MAT_C_UINT16, {1, 2}, false, false},
        {"i32", MAT_C_INT32, {1, 2}, false, false},           {"cube", MAT_C_DOUBLE, {2, 1, 3}, false, false},
        {"empty_0x2", MAT_C_DOUBLE, {0, 2}, false, false},    {"empty_double", MAT_C_DOUBLE, {0, 0}, false, false},
        {"people", MAT_C_STRUCT, {2, 1}, false, false},       {"no_elements", MAT_C_STRUCT, {0, 1}, false, false},
        {"no_fields", MAT_C_STRUCT, {1, 1}, false, false},    {"cells", MAT_C_CELL, {2, 2}, false, false},
        {"empty_cell", MAT_C_CELL, {0, 3}, false, false},
    };
    for (const auto& e : expected) {
        // Each variable read is allocated by matio and is released by the Mat_VarFree at the end
        // of the round.
        matvar_t* mv = Mat_VarReadNext(mat);
        ASSERT_NE(mv, nullptr) << e.name;
        EXPECT_STREQ(mv->name, e.name);
        EXPECT_EQ(mv->class_type, e.cls) << e.name;
        // Building the vector from rank entries checks the number of dimensions along with their
        // sizes: "cube" must come back with three.
        EXPECT_EQ(std::vector<std::size_t>(mv->dims, mv->dims + mv->rank), e.dims) << e.name;
        EXPECT_EQ(mv->isComplex != 0, e.complex) << e.name;
        EXPECT_EQ(mv->isLogical != 0, e.logical) << e.name;
        // With no elements to carry them, the two field names have to be stored on their own.
        if (std::string(e.name) == "no_elements") {
            EXPECT_EQ(Mat_VarGetNumberOfFields(mv), 2u);
        }
        if (std::string(e.name) == "text") {
            EXPECT_EQ(mv->data_type, MAT_T_UINT16);
            // "working" fills positions 0 to 6 of the text, so the first slash is at 7; reading it
            // as 16-bit units fits the data type expected above.
            EXPECT_EQ(static_cast<const std::uint16_t*>(mv->data)[7], u'/');
        }
        Mat_VarFree(mv);
    }
    EXPECT_EQ(Mat_VarReadNext(mat), nullptr);
    Mat_Close(mat);
}

TEST(MatFile, WritesThroughAnOpenDescriptorWhoseNameIsGone) {
    const fs::path p = scratch("by_fd.mat");
    // Opened for reading too, because once the name is gone this descriptor is the one way back to
    // the bytes.
    const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // The write follows the descriptor, not the directory entry.
    fs::remove(p);
    const std::vector<MatVariable> vars = {{"a", Value::scalar(42)}, {"b", Value::text("hi")}};
    mat_file_write_fd(fd, vars);
    // Also shows that the writer left the descriptor open. A size above 128 means that something
    // follows the header.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    EXPECT_GT(size, 128);
    std::vector<char> bytes(static_cast<std::size_t>(size));
    // pread takes its own offset, so the position lseek left at the end does not matter.
    ASSERT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), size);
    ::close(fd);
    EXPECT_EQ(std::string(bytes.data(), 19), "MATLAB 5.0 MAT-file");
    // The writer must not have brought the name back by opening a path.
    EXPECT_FALSE(fs::exists(p));

    // mat_file_read takes a path, so the bytes go into a named file before they are parsed.
    const fs::path copy = scratch("by_fd_copy.mat");
    std::FILE* f = std::fopen(copy.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    const auto back = mat_file_read(copy.string());
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(back[0].value.identical(Value::scalar(42)));
    EXPECT_TRUE(back[1].value.identical(Value::text("hi")));
}

TEST(MatFile, FailuresAreEngineErrors) {
    const std::vector<MatVariable> vars = {{"a", Value::scalar(1)}};
    try {
        mat_file_write("/nonexistent_dir_for_halqon/x.mat", vars);
        // Reached when nothing was thrown; FAIL records the failure and returns from the test, so
        // the handler below does not see it.
        FAIL();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.identifier(), ids::file);
        // The message has to say which file failed.
        EXPECT_NE(e.message().find("/nonexistent_dir_for_halqon/x.mat"), std::string::npos);
    }
    try {
        // -1 is not a valid descriptor, so the write itself fails, with no path involved.
        mat_file_write_fd(-1, vars);
        FAIL();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.identifier(), ids::file);
    }
    EXPECT_THROW(mat_file_read("/nonexistent_dir_for_halqon/x.mat"), EngineError);
}

}  // namespace
}  // namespace halqon::runtime
