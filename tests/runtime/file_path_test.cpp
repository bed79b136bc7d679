#include "runtime/file_path.hpp"

#include <gtest/gtest.h>

#include "runtime/error.hpp"

namespace halqon::runtime {
namespace {

TEST(FilePath, KeepsPlainNamesAndRefusesNul) {
    EXPECT_EQ(file_path(Value::text("out/a.png")), "out/a.png");
    EXPECT_EQ(file_path(std::string_view("")), "");

    const std::string with_nul("x\0/", 3);
    EXPECT_FALSE(try_file_path(with_nul));
    EXPECT_FALSE(try_file_path(Value::text(with_nul)));
    // A unit whose low byte is zero is a NUL byte too.
    EXPECT_FALSE(try_file_path(Value::text16(u"a\u0100b")));
    // Nor may a wider unit stand in for its low byte: U+012F is no '/'.
    EXPECT_FALSE(try_file_path(Value::text16(u"x\u012F..")));
    EXPECT_EQ(try_file_path(Value::text16(u"caf\u00E9")), std::string("caf\xE9"));
    EXPECT_FALSE(try_file_path(Value::scalar(1)));

    try {
        file_path(Value::text(with_nul));
        FAIL() << "a NUL must be refused";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.identifier(), ids::file);
    }
}

}  // namespace
}  // namespace halqon::runtime
