/*
 * Brings decoded image pixels to red, green and blue planes on one scale. get_rgb_image reads the
 * file and hands pixels and colour map to rgb_from_pixels, which looks up indexed images directly
 * and returns. Other images are first rescaled by pixel type and then pass through
 * to_three_channels.
 */
#include "accuracy/get_rgb_image.hpp"

#include <algorithm>
#include <cstdint>

#include "runtime/error.hpp"
#include "runtime/image_read.hpp"

namespace halqon::accuracy {

using runtime::ClassId;
using runtime::Dims;
using runtime::Value;

namespace {

// A two-dimensional array has no third size to read and counts as one channel.
std::size_t channels_of(const Value& v) { return v.ndims() >= 3 ? v.dims()[2] : 1; }

// One, three or four channels to three; anything else unchanged.
Value to_three_channels(const Value& img) {
    const std::size_t ch = channels_of(img);
    if (ch != 1 && ch != 4) return img;
    // Planes lie one after another, so a channel is copied as one block. Grey reads the same block
    // three times; with four channels the last block is never reached.
    const std::size_t plane = img.rows() * img.cols();
    Value out = Value::zeros(img.class_id(), Dims{img.rows(), img.cols(), 3});
    // The argument only carries the pixel type, so one body serves all classes.
    auto copy = [&](auto tag) {
        using T = decltype(tag);
        const auto src = img.view<T>();
        auto dst = out.mutable_view<T>();
        for (std::size_t k = 0; k < 3; ++k) {
            const T* from = src.data() + (ch == 1 ? 0 : k * plane);
            std::copy(from, from + plane, dst.data() + k * plane);
        }
    };
    switch (img.class_id()) {
        case ClassId::Double: copy(double{}); break;
        case ClassId::UInt8: copy(std::uint8_t{}); break;
        case ClassId::UInt16: copy(std::uint16_t{}); break;
        default: runtime::raise(runtime::ids::klass, "image of an unexpected pixel class");
    }
    return out;
}

}  // namespace

// A map that is not empty decides that the pixels are indices, whatever their class.
Value rgb_from_pixels(const Value& pixels, const Value& map) {
    const std::size_t plane = pixels.rows() * pixels.cols();
    if (!map.empty()) {
        // Indexed: integer indices count from 0, real ones from 1.
        if (channels_of(pixels) != 1) runtime::raise(runtime::ids::dims, "indexed image with several channels");
        const auto m = map.view<double>();
        const std::size_t colours = map.rows();
        Value out = Value::zeros(ClassId::Double, Dims{pixels.rows(), pixels.cols(), 3});
        auto dst = out.mutable_view<double>();
        const bool from_one = pixels.is_double();
        for (std::size_t i = 0; i < plane; ++i) {
            // Index 2 means the third map row for integer pixels but the second for real ones.
            double idx = pixels.number_at(i) - (from_one ? 1.0 : 0.0);
            // The negated test also stops NaN before the cast.
            if (!(idx >= 0) || idx >= static_cast<double>(colours)) {
                runtime::raise(runtime::ids::file, "image index beyond its colour map");
            }
            const auto row = static_cast<std::size_t>(idx);
            // Map entries are scaled by 255, so 0.2 becomes 51.
            for (std::size_t k = 0; k < 3; ++k) dst[i + k * plane] = m(row, k) * 255.0;
        }
        return out;
    }
    Value img;
    if (pixels.class_id() == ClassId::UInt16) {
        const auto v = pixels.view<std::uint16_t>();
        // The largest value decides for the whole image: below 270 the values are taken as already
        // on the 0..255 scale, otherwise 65535 becomes 255 and 13107 becomes 51. An empty image
        // gives 0.
        const std::uint16_t top = v.size() ? *std::max_element(v.begin(), v.end()) : 0;
        img = Value::zeros(ClassId::Double, pixels.dims());
        auto dst = img.mutable_view<double>();
        for (std::size_t i = 0; i < v.size(); ++i) dst[i] = top < 270 ? double(v[i]) : double(v[i]) * 255.0 / 65535.0;
    } else if (pixels.is_logical()) {
        img = Value::zeros(ClassId::UInt8, pixels.dims());
        const auto src = pixels.view<std::uint8_t>();
        auto dst = img.mutable_view<std::uint8_t>();
        for (std::size_t i = 0; i < src.size(); ++i) dst[i] = src[i] ? 255 : 0;
    } else {
        img = pixels;
    }
    return to_three_channels(img);
}

// Errors from reading or converting pass to the caller; FloorImage::get is where exceptions turn
// into a null image.
Value get_rgb_image(std::string_view flr_imagename) {
    runtime::Frame frame("get_rgb_image");
    const runtime::ImageData data = runtime::imread(flr_imagename);
    return rgb_from_pixels(data.pixels, data.map);
}

}  // namespace halqon::accuracy
