/*
 * Makes one directory entry of each kind in a scratch directory and checks that file_size gives a
 * byte count for regular files, also through a link, and nullopt for the other names.
 */
#include "runtime/file_system.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace halqon::runtime {
namespace {

namespace fs = std::filesystem;

TEST(FileSize, OnlyRegularFilesHaveOne) {
    // The process id keeps runs at the same time apart; a leftover under the same name is cleared
    // first.
    const fs::path dir = fs::temp_directory_path() / ("halqon-file-size-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "five") << "12345";
    std::ofstream(dir / "empty");
    fs::create_symlink(dir / "five", dir / "link");
    // Nothing writes to this FIFO, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    struct Case {
        std::string name;
        std::optional<std::uint64_t> size;
    };
    // Size 0 and nullopt are different answers: an empty file has a size.
    const Case cases[] = {
        {(dir / "five").string(), 5},
        {(dir / "empty").string(), 0},
        {(dir / "link").string(), 5},  // the file the link names
        {dir.string(), std::nullopt},
        {(dir / "fifo").string(), std::nullopt},
        {(dir / "missing").string(), std::nullopt},
        {std::string(), std::nullopt},
        {(dir / "five").string() + std::string("\0x", 2), std::nullopt},  // a NUL names nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(file_size(c.name), c.size);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace halqon::runtime
