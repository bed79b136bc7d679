// Fixtures of the accuracy-log tests: temporary directories, log texts and
// small image files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/error_of.hpp"
#include "common/parameter_override.hpp"
#include "bridge/parameter_table.hpp"
#include "runtime/error.hpp"
#include "runtime/value.hpp"

namespace halqon::accuracy::test {

using halqon::testing::InputChecking;
using halqon::testing::error_of;

using runtime::Value;

// A fresh directory, removed with the object.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "halqon-acc-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

inline void write_text(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The sample log of one client: two blocks of 3 and 2 samples, 50 s of test.
inline const char* kSampleLog =
    "==========================================================\n"
    "Tue Mar 04 10:15:30 PST 2008,TP#1,MAC,AFloor,AX,AY,Floor,X,Y,Err,Conf,Status,Server\n"
    "Tue Mar 04 10:15:32 PST 2008,1,00:1a:2b:3c:4d:5e,1,40,20,1,42.5,21,2.7,90,1,ls-east\n"
    "Tue Mar 04 10:15:40 PST 2008,TP#2,MAC,AFloor,AX,AY,Floor,X,Y,Err,Conf,Status,Server\n"
    "Tue Mar 04 10:15:42 PST 2008,2,00:1a:2b:3c:4d:5e,1,40,20,1,47,18,7.3,80,2,ls-east\n"
    "Tue Mar 04 10:15:50 PST 2008,TP#3,MAC,AFloor,AX,AY,Floor,X,Y,Err,Conf,Status,Server\n"
    "Tue Mar 04 10:15:52 PST 2008,3,00:1a:2b:3c:4d:5e,1,40,20,1,40.6,20.8,1.0,95,1,ls-east\n"
    "==========================================================\n"
    "Tue Mar 04 10:19:58 PST 2008,TP#4,MAC,AFloor,AX,AY,Floor,X,Y,Err,Conf,Status,Server\n"
    "Tue Mar 04 10:20:00 PST 2008,4,00:1a:2b:3c:4d:5e,1,40,20,2,41,20,1.0,50,3,ls-east\n"
    "Tue Mar 04 10:20:28 PST 2008,TP#5,MAC,AFloor,AX,AY,Floor,X,Y,Err,Conf,Status,Server\n"
    "Tue Mar 04 10:20:30 PST 2008,5,00:1a:2b:3c:4d:5e,1,40,20,1,40,23,3.0,85,2,ls-east\n"
    "==========================================================\n";

// One header and data line pair of a version-0 log.
inline std::string sample_lines(const std::string& time, const std::string& mac, const std::string& afid_ax_ay,
                                const std::string& fid_x_y, const std::string& status = "1") {
    return time + ",TP#,h\n" + time + ",1," + mac + "," + afid_ax_ay + "," + fid_x_y + ",0,0," + status + ",ls\n";
}

// Writes an 8-bit PNG of `channels` 1 (grey) or 3 (RGB) from row-major samples.
void write_png(const std::string& path, std::size_t rows, std::size_t cols, int channels,
               const std::vector<std::uint8_t>& samples);
// 16-bit grey PNG.
void write_png16(const std::string& path, std::size_t rows, std::size_t cols, const std::vector<std::uint16_t>& samples);
// 1-bit grey PNG of 0/1 values.
void write_png1(const std::string& path, std::size_t rows, std::size_t cols, const std::vector<std::uint8_t>& bits);
// Indexed PNG with a palette of `palette` RGB triples.
void write_png_indexed(const std::string& path, std::size_t rows, std::size_t cols,
                       const std::vector<std::uint8_t>& indices, const std::vector<std::uint8_t>& palette);
// RGBA PNG.
void write_png_rgba(const std::string& path, std::size_t rows, std::size_t cols, const std::vector<std::uint8_t>& rgba);
// Baseline JPEG of 1 (grey), 3 (RGB) or 4 (CMYK) components, best quality, from row-major samples.
void write_jpeg(const std::string& path, std::size_t rows, std::size_t cols, int components,
                const std::vector<std::uint8_t>& samples);
// One-frame GIF of `palette` RGB triples (a power of two of them), rows stored interlaced or not.
void write_gif(const std::string& path, std::size_t rows, std::size_t cols, const std::vector<std::uint8_t>& indices,
               const std::vector<std::uint8_t>& palette, bool interlaced);
// 8-bit RGB TIFF.
void write_tiff(const std::string& path, std::size_t rows, std::size_t cols, const std::vector<std::uint8_t>& rgb);

}  // namespace halqon::accuracy::test
