// Reads indexed image files back with the format libraries themselves, and
// scratch directories for the tests that write them.
#pragma once

#include <gif_lib.h>
#include <png.h>
#include <stdlib.h>
#include <tiffio.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace halqon::test {

// An index image as read from a file: indices row by row from the top, and
// the palette as stored (8-bit entries; TIFF's 16-bit ones as they are).
struct IndexedImage {
    std::size_t rows = 0, cols = 0;
    std::vector<std::uint8_t> indices;  // row-major
    // Entry k is the red, green, blue of index k; read_tiff fills 256 entries whatever the image
    // uses.
    std::vector<std::array<unsigned, 3>> palette;
    // No range check: r must be below rows and c below cols. With cols = 5, at(2, 3) is
    // indices[13].
    std::uint8_t at(std::size_t r, std::size_t c) const { return indices[r * cols + c]; }
};

// Takes the stored indices without any expansion to RGB, so a test compares what the writer put in
// the file.
inline IndexedImage read_png(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open " + path);
    // With no error callbacks given, libpng's default handler prints its message and jumps to
    // png_jmpbuf, which is why setjmp must be armed before the first read.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    IndexedImage img;
    // A failure in the libpng calls below comes back here with a nonzero result, so this one
    // branch frees the structs, closes the file and turns the failure into an exception.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        throw std::runtime_error("libpng cannot read " + path);
    }
    png_init_io(png, f);
    png_read_info(png, info);
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE || png_get_bit_depth(png, info) != 8) {
        // Does not return: it jumps to the branch above, which does the cleanup.
        png_error(png, "not an 8-bit palette image");
    }
    img.rows = png_get_image_height(png, info);
    img.cols = png_get_image_width(png, info);
    png_colorp plte = nullptr;
    int n = 0;
    // plte points into memory owned by info, so the colours are copied out before the structs are
    // destroyed.
    png_get_PLTE(png, info, &plte, &n);
    for (int k = 0; k < n; ++k) img.palette.push_back({plte[k].red, plte[k].green, plte[k].blue});
    img.indices.resize(img.rows * img.cols);
    // One palette index of 8 bits is one byte, so row r starts at byte r * cols.
    for (std::size_t r = 0; r < img.rows; ++r) png_read_row(png, img.indices.data() + r * img.cols, nullptr);
    // Reads on to the end chunk, so a file cut off after its pixels fails too.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return img;
}

inline IndexedImage read_gif(const std::string& path) {
    int err = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
    if (!gif) throw std::runtime_error("giflib cannot open " + path);
    // Exactly one frame and a global colour map are required; a file with two frames, or with just
    // a local map, is refused.
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount != 1 || !gif->SColorMap) {
        DGifCloseFile(gif, &err);
        throw std::runtime_error("giflib cannot read " + path);
    }
    IndexedImage img;
    // The size is that of the logical screen, and the copy below takes that many bytes from the
    // frame, so it relies on the frame filling the screen.
    img.rows = static_cast<std::size_t>(gif->SHeight);
    img.cols = static_cast<std::size_t>(gif->SWidth);
    for (int k = 0; k < gif->SColorMap->ColorCount; ++k) {
        const GifColorType& c = gif->SColorMap->Colors[k];
        img.palette.push_back({c.Red, c.Green, c.Blue});
    }
    const GifByteType* bits = gif->SavedImages[0].RasterBits;
    // Copied now because closing the file frees the raster and the colour map.
    img.indices.assign(bits, bits + img.rows * img.cols);
    DGifCloseFile(gif, &err);
    return img;
}

inline IndexedImage read_tiff(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) throw std::runtime_error("libtiff cannot open " + path);
    std::uint32_t w = 0, h = 0;
    std::uint16_t bits = 0, photometric = 0;
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // The colour map is asked for last, once the depth is known to be 8; that depth gives each
    // channel 2^8 = 256 entries, the count the loop below copies. The three arrays belong to tif
    // and go with TIFFClose.
    if (bits != 8 || photometric != PHOTOMETRIC_PALETTE || !TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
        TIFFClose(tif);
        throw std::runtime_error("not an 8-bit palette TIFF: " + path);
    }
    IndexedImage img;
    img.rows = h;
    img.cols = w;
    for (int k = 0; k < 256; ++k) img.palette.push_back({red[k], green[k], blue[k]});
    img.indices.resize(img.rows * img.cols);
    for (std::uint32_t r = 0; r < h; ++r) {
        if (TIFFReadScanline(tif, img.indices.data() + r * img.cols, r) < 0) {
            TIFFClose(tif);
            throw std::runtime_error("libtiff cannot read " + path);
        }
    }
    TIFFClose(tif);
    return img;
}

// By extension, as the writer picks the format.
inline IndexedImage read_indexed(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // The cast keeps a negative char out of std::tolower, where it would be undefined; ".PNG" and
    // ".png" then choose the same reader.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".png") return read_png(path);
    if (ext == ".gif") return read_gif(path);
    // Whatever is neither PNG nor GIF, even a name with no extension, is tried as TIFF.
    return read_tiff(path);
}

// A fresh directory under the system's temporary directory, removed with its
// contents at the end of the test.
class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "halqon-test-XXXXXX").string();
        // mkdtemp creates the directory and overwrites the X's in the string's own buffer, so tmpl
        // holds the real name afterwards.
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    // A copy would remove the same directory a second time, perhaps while the other object still
    // uses it.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() {
        std::error_code ec;
        // The error_code form reports a failed removal without throwing, which a destructor must
        // not do.
        std::filesystem::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

    // Names in the directory with their contents (links by their targets' names).
    std::set<std::pair<std::string, std::string>> listing() const {
        // A set, because directory iteration has no fixed order; two listings can be compared
        // directly.
        std::set<std::pair<std::string, std::string>> out;
        for (const auto& e : std::filesystem::directory_iterator(path_)) {
            std::string content;
            // Tested first because is_regular_file follows links and would list the target's
            // contents instead.
            if (e.is_symlink()) {
                content = "-> " + std::filesystem::read_symlink(e.path()).string();
            } else if (e.is_regular_file()) {
                std::ifstream in(e.path(), std::ios::binary);
                content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            } else {
                content = "<dir>";
            }
            out.emplace(e.path().filename().string(), std::move(content));
        }
        return out;
    }

private:
    std::filesystem::path path_;
};

// A file that cannot be opened gives an empty string, like an empty file, not an exception.
inline std::string read_file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

}  // namespace halqon::test
