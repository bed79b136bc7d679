// The error-distribution image of one client under test: where the location
// system put the client, graded by the share of test time, over a faded copy
// of the floor image, with the actual position marked, cropped and written as
// a truecolour PNG "Acc-<MAC>.png" in the directory "images" under the log
// directory.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accuracy/accuracy_log_reader.hpp"
#include "accuracy/status_table.hpp"
#include "runtime/value.hpp"

namespace halqon::accuracy {

// Seven class colours, red, green, blue on 0..255.
using ErrorImageColormap = std::array<std::array<double, 3>, 7>;
extern const ErrorImageColormap kErrorImageColormap;

// The floor image of one request as red, green and blue: decoded when a client
// first needs it and kept for the others. A read that failed stays failed, so
// each client that gets that far still gets its own status row.
class FloorImage {
public:
    explicit FloorImage(const runtime::Value& flr_imagename) : name_(flr_imagename) {}
    const runtime::Value& name() const { return name_; }
    // Null when the image cannot be read.
    const runtime::Value* get();
    // The image faded as the error images show it, row after row, red, green
    // and blue together; made on first use. Only after get() gave an 8-bit or
    // real image of three channels.
    const std::vector<std::uint8_t>& faded();
    // Room for one client's image, kept from client to client.
    std::vector<std::uint8_t>& canvas() { return canvas_; }

private:
    runtime::Value name_;
    bool tried_ = false;
    std::optional<runtime::Value> image_;
    bool faded_ready_ = false;
    std::vector<std::uint8_t> faded_, canvas_;
};

// Problems of the image (rows 11 to 14) are added to `status` and end the call
// normally; any other failure raises, leaving `status` as it was.
void generate_error_dist_heatmap(std::string_view log_dir, const LogRecord& client_data, double client_data_blocks,
                                 FloorImage& floor, double flr_width, double flr_length,
                                 const ErrorImageColormap& errorimage_colormap, StatusTable& status);
// The same with a floor image read for this call alone.
void generate_error_dist_heatmap(std::string_view log_dir, const LogRecord& client_data, double client_data_blocks,
                                 const runtime::Value& flr_imagename, double flr_width, double flr_length,
                                 const ErrorImageColormap& errorimage_colormap, StatusTable& status);

// "Acc-" + the MAC text with ":" as "-", trailing blanks removed, and "/" and
// NUL as "-" so that the name stays in its directory, + ".png".
std::string error_image_file_name(std::string_view mac);

}  // namespace halqon::accuracy
