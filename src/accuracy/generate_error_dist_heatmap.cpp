/*
 * Grades each place where a client was located by the share of test time spent there, and paints
 * those grades over a pale copy of the floor plan. Samples are summed per node of a square grid,
 * the sums become classes 1 to 7, and the coloured nodes set the window that is painted and
 * written. Three coordinate systems meet here: floor positions, 1-based canvas pixels with a
 * margin around the plan, and 1-based grid nodes packed into 64-bit keys. FloorImage carries the
 * decoded plan, its pale copy and the output buffer from one call to the next, so calls sharing
 * one must not overlap.
 */
#include "accuracy/generate_error_dist_heatmap.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "accuracy/get_rgb_image.hpp"
#include "accuracy/seconds_share.hpp"
#include "runtime/error.hpp"
#include "runtime/file_system.hpp"
#include "runtime/png_write.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::accuracy {

using runtime::max_skip_nan;
using runtime::min_skip_nan;
using runtime::round_half_away;
using runtime::Value;

// Entry cls - 1 belongs to class cls. The first entry is not read when blending, because class 1
// leaves the floor pixel as it is.
const ErrorImageColormap kErrorImageColormap = {{{255, 255, 255},
                                                 {176, 226, 255},
                                                 {0, 206, 209},
                                                 {69, 139, 116},
                                                 {205, 129, 98},
                                                 {255, 127, 0},
                                                 {128, 0, 0}}};

namespace {

// Share of the floor that shows through a class colour: one fifth floor, four fifths colour.
constexpr double kAlpha = 0.2;
// Drawn solid: it passes through shade as class 1, so nothing is blended into it.
constexpr std::array<double, 3> kActualLocColor = {92, 64, 51};
// Node grids beyond this many nodes along an axis are refused (a floor size
// far beyond any building); node indices must also fit their hash key.
constexpr double kMaxNodes = 2147483647.0;

// Class of a node from its share of the test time, in percent.
int share_class(double v) {
    // The negated test sends NaN here; v <= 0 would let it fall through to class 7.
    if (!(v > 0)) return 1;  // also NaN
    if (v < 20) return 2;
    if (v < 40) return 3;
    if (v < 60) return 4;
    if (v < 80) return 5;
    if (v < 90) return 6;
    return 7;
}

// The same classes decided on whole seconds, so that a share of exactly 20 %
// is class 3 however its day fractions round.
int share_class(const SecondsShare& s) {
    // Each bound reached adds one class: 45 % passes 20 and 40, stops at 60 and ends as class 4.
    // The bounds must stay ascending, since the loop leaves at the first one missed, and must
    // match the limits of the double version.
    if (!s.above_zero()) return 1;
    int cls = 2;
    for (const std::int64_t bound : {20, 40, 60, 80, 90}) {
        if (!s.at_least_percent(bound)) break;
        ++cls;
    }
    return cls;
}

// Time a node's samples spent there: in days, and in whole seconds when the
// weights and the span are whole seconds (as every log gives them).
struct NodeTime {
    // Both totals are kept for each node because whether whole seconds can be used is settled for
    // the client as a whole, not node by node.
    double days = 0;
    SecondsShare seconds;
};

// Works from the end, so blanks inside the text stay; a text of blanks alone becomes empty.
std::string trimmed_trailing(std::string_view s) {
    while (!s.empty()) {
        const char c = s.back();
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\0') {
            s.remove_suffix(1);
        } else {
            break;
        }
    }
    return std::string(s);
}

// A pixel index of the canvas (1-based) as a double, raised to at least 1 and
// lowered to at most `count`; NaN goes to 1.
std::int64_t clamp_index(double v, std::size_t count) {
    // Raising comes first so that NaN is gone before the cast, which is undefined for NaN and for
    // values beyond the integer's range.
    v = min_skip_nan(max_skip_nan(v, 1.0), static_cast<double>(count));
    return static_cast<std::int64_t>(v);
}

// Both ends belong to the range, so its length is hi - lo + 1.
struct Range {
    std::int64_t lo, hi;  // inclusive, 1-based; empty when lo > hi
    bool contains(std::int64_t k) const { return k >= lo && k <= hi; }
};

// One output byte: the faded floor (or white) blended with the class colour,
// rounded and limited to 0..255.
std::uint8_t shade(double base, int cls, std::size_t k, const ErrorImageColormap& cmap) {
    // Rounding happens once, after blending. A floor value of 255 fades to 249.75; alone it gives
    // 250, and under a class whose red is 0 it gives 0.2 * 249.75 = 49.95, so 50.
    double px = base;
    if (cls > 1) px = kAlpha * px + (1 - kAlpha) * cmap[static_cast<std::size_t>(cls - 1)][k];
    const double v = round_half_away(px);
    return static_cast<std::uint8_t>(!(v >= 0) ? 0 : v > 255 ? 255 : v);
}

// Squeezes 0..255 into 186..249.75, so the plan stays visible but pale beneath the colours.
double faded_value(double floor_value) { return 186 + 0.25 * floor_value; }

// The output window, row after row. Each row starts as the faded floor (and
// white beside it), copied from the floor faded once for the request; then the
// pixels of classes above 1 are blended, and the cross goes over them.
template <class T>
void paint(const T* floor, const std::uint8_t* faded, std::size_t H, std::size_t Wp, std::int64_t s1, std::int64_t s2,
           Range rows, Range cols, const std::vector<std::int64_t>& col_kx, const std::vector<std::int64_t>& row_ky,
           const std::unordered_map<std::uint64_t, int>& node_class, const ErrorImageColormap& cmap, Range hbar_rows,
           Range hbar_cols, Range vbar_rows, Range vbar_cols, std::uint8_t* out) {
    const std::size_t out_cols = static_cast<std::size_t>(cols.hi - cols.lo + 1);
    // The floor keeps whole colour planes, each column by column: pixel (i, j) of channel k is at
    // i + H * j + k * plane. The faded copy and the output are row by row with the three channels
    // together.
    const std::size_t plane = H * Wp;
    std::uint8_t cross[3];
    for (std::size_t k = 0; k < 3; ++k) cross[k] = shade(kActualLocColor[k], 1, k, cmap);

    // Blended bytes from tables: with 8-bit floors for each of the 256 floor
    // values, and for white (entry 256), per class and channel, computed as
    // the pixels would be.
    constexpr bool table = std::is_same_v<T, std::uint8_t>;
    constexpr std::size_t kWhite = 256;
    // Laid out by class, then channel, then floor value: class 3, channel 1, value 10 is at (2 * 3
    // + 1) * 257 + 10 = 1809. The class 1 part is left at zero and not read, because only classes
    // above 1 are blended.
    std::vector<std::uint8_t> lut(7 * 3 * 257);
    for (int cls = 2; cls <= 7; ++cls) {
        for (std::size_t k = 0; k < 3; ++k) {
            std::uint8_t* to = &lut[(static_cast<std::size_t>(cls - 1) * 3 + k) * 257];
            if constexpr (table) {
                for (std::size_t v = 0; v < 256; ++v) to[v] = shade(faded_value(static_cast<double>(v)), cls, k, cmap);
            }
            // The white entry is filled for real-valued floors too, since the margin beside the
            // plan is white for both pixel types.
            to[kWhite] = shade(255, cls, k, cmap);
        }
    }

    // Floor columns that the window covers: j in [j_lo, j_hi).
    const std::int64_t first_fj = cols.lo - s2;
    // Canvas column s2 carries floor column 0. With s2 = 50, Wp = 200 and a window of columns 20
    // to 300, first_fj is -30, so window columns 30 to 229 show the floor.
    const std::int64_t j_lo = std::clamp<std::int64_t>(-first_fj, 0, static_cast<std::int64_t>(out_cols));
    const std::int64_t j_hi =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(Wp) - first_fj, j_lo, static_cast<std::int64_t>(out_cols));
    // j_hi is never below j_lo, so the unsigned difference uhi - ulo cannot wrap around when the
    // window misses the floor.
    const auto ulo = static_cast<std::size_t>(j_lo), uhi = static_cast<std::size_t>(j_hi);

    // The coloured columns of the current node row, with their classes.
    std::vector<std::pair<std::size_t, int>> coloured;
    // Node rows are 0 or more, so -1 forces the list to be built for the first pixel row.
    std::int64_t last_ky = -1;
    std::uint8_t* o = out;
    for (std::int64_t r = rows.lo; r <= rows.hi; ++r, o += 3 * out_cols) {
        const std::int64_t ky = row_ky[static_cast<std::size_t>(r - rows.lo)];
        // Neighbouring pixel rows mostly share a node row, so the hash lookups are done only when
        // it changes.
        if (ky != last_ky) {
            coloured.clear();
            // A node row of 0 means beyond the last node: the list stays empty and the row gets no
            // colour.
            for (std::size_t j = 0; ky > 0 && j < out_cols; ++j) {
                const std::int64_t kx = col_kx[j];
                if (kx <= 0) continue;
                // The key must be packed as it was when the samples were summed: x node in the
                // upper 32 bits, y node in the lower.
                const auto it = node_class.find((static_cast<std::uint64_t>(kx) << 32) | static_cast<std::uint64_t>(ky));
                if (it != node_class.end() && it->second > 1) coloured.emplace_back(j, it->second);
            }
            last_ky = ky;
        }
        const std::int64_t fi = r - s1;  // 0-based floor row when inside
        const bool floor_row = fi >= 0 && fi < static_cast<std::int64_t>(H);
        if (floor_row && uhi > ulo) {
            // White, floor and white again fill the whole row, so no bytes of an earlier client
            // survive in the reused buffer.
            std::memset(o, 255, 3 * ulo);
            std::memcpy(o + 3 * ulo, faded + 3 * (static_cast<std::size_t>(fi) * Wp + static_cast<std::size_t>(first_fj + j_lo)),
                        3 * (uhi - ulo));
            std::memset(o + 3 * uhi, 255, 3 * (out_cols - uhi));
        } else {
            std::memset(o, 255, 3 * out_cols);
        }
        // Blending starts again from the original floor value, not from the faded byte, which is
        // already rounded.
        for (const auto& [j, cls] : coloured) {
            const bool on_floor = floor_row && j >= ulo && j < uhi;
            const std::size_t at =
                on_floor ? static_cast<std::size_t>(fi) + H * static_cast<std::size_t>(first_fj + static_cast<std::int64_t>(j))
                         : 0;
            // Start of this class's three channel tables, each 257 entries long.
            const std::uint8_t* row_lut = &lut[static_cast<std::size_t>(cls - 1) * 3 * 257];
            for (std::size_t k = 0; k < 3; ++k) {
                if (!on_floor) {
                    o[3 * j + k] = row_lut[k * 257 + kWhite];
                } else if constexpr (table) {
                    o[3 * j + k] = row_lut[k * 257 + floor[at + k * plane]];
                } else {
                    // Real floor values cannot index a table, so they are blended pixel by pixel.
                    o[3 * j + k] = shade(faded_value(static_cast<double>(floor[at + k * plane])), cls, k, cmap);
                }
            }
        }
        // Drawn last so that the cross covers the class colours. The bars are limited to the
        // canvas, not to the window, hence the row test and the column limits here; without them
        // the copy would write outside the row.
        for (const auto& [bar_rows, bar_cols] : {std::pair{hbar_rows, hbar_cols}, std::pair{vbar_rows, vbar_cols}}) {
            if (!bar_rows.contains(r)) continue;
            for (std::int64_t c = std::max(bar_cols.lo, cols.lo); c <= std::min(bar_cols.hi, cols.hi); ++c) {
                std::memcpy(o + 3 * static_cast<std::size_t>(c - cols.lo), cross, 3);
            }
        }
    }
}

// The faded floor's bytes, row after row, red, green and blue together.
template <class T>
std::vector<std::uint8_t> fade(const T* floor, std::size_t H, std::size_t Wp) {
    // Used for 8-bit floors only. One table serves all three channels, since fading alone depends
    // on neither channel nor colour map.
    std::uint8_t table[256];
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        for (std::size_t v = 0; v < 256; ++v) table[v] = shade(faded_value(static_cast<double>(v)), 1, 0, kErrorImageColormap);
    }
    const std::size_t plane = H * Wp;
    std::vector<std::uint8_t> out(3 * plane);
    // Turns column-wise planes into row-wise triples. With H = 2 and Wp = 3, the red of row 1,
    // column 2 moves from index 1 + 2 * 2 = 5 to 3 * (1 * 3 + 2) = 15.
    for (std::size_t j = 0; j < Wp; ++j) {
        for (std::size_t i = 0; i < H; ++i) {
            for (std::size_t k = 0; k < 3; ++k) {
                const T v = floor[i + H * j + k * plane];
                std::uint8_t b;
                if constexpr (std::is_same_v<T, std::uint8_t>) {
                    b = table[v];
                } else {
                    b = shade(faded_value(static_cast<double>(v)), 1, k, kErrorImageColormap);
                }
                out[3 * (i * Wp + j) + k] = b;
            }
        }
    }
    return out;
}

}  // namespace

// Trimming comes before NUL is replaced, so trailing NULs vanish and only inner ones become
// dashes. "0a:1b:2c  " gives "Acc-0a-1b-2c.png".
std::string error_image_file_name(std::string_view mac) {
    std::string name(mac);
    std::replace(name.begin(), name.end(), ':', '-');
    name = trimmed_trailing(name);
    for (char& ch : name) {
        if (ch == '/' || ch == '\0') ch = '-';
    }
    return "Acc-" + name + ".png";
}

// The flag is set before decoding, so an exception also counts as the one attempt. The pointer
// refers to the object's own image and stays good only as long as the object does.
const Value* FloorImage::get() {
    if (!tried_) {
        tried_ = true;
        try {
            if (!name_.is_char()) runtime::raise(runtime::ids::file, "floor image name is not text");
            image_ = get_rgb_image(name_.to_string());
        } catch (const std::exception&) {
            image_.reset();
        }
    }
    return image_ ? &*image_ : nullptr;
}

// Dereferences get() without a test, so the caller must have seen a non-null image first. Any
// class but UInt8 is viewed as double, which is why the heatmap code checks the pixel class before
// it calls this.
const std::vector<std::uint8_t>& FloorImage::faded() {
    if (!faded_ready_) {
        const Value& img = *get();
        const std::size_t H = img.rows(), Wp = img.cols();
        if (img.class_id() == runtime::ClassId::UInt8) {
            faded_ = fade(img.view<std::uint8_t>().data(), H, Wp);
        } else {
            faded_ = fade(img.view<double>().data(), H, Wp);
        }
        faded_ready_ = true;
    }
    return faded_;
}

// The temporary FloorImage lives for this call, so the plan is decoded and faded anew each time;
// for several clients on one floor, share a FloorImage through the other overload.
void generate_error_dist_heatmap(std::string_view log_dir, const LogRecord& cd, double client_data_blocks,
                                 const Value& flr_imagename, double flr_width, double flr_length,
                                 const ErrorImageColormap& cmap, StatusTable& status) {
    FloorImage floor(flr_imagename);
    generate_error_dist_heatmap(log_dir, cd, client_data_blocks, floor, flr_width, flr_length, cmap, status);
}

// The checks that end with a status row run in order: moved position, position off the map,
// unreadable image. A client refused by the first two therefore never causes the image to be
// decoded, and gets one row rather than several.
void generate_error_dist_heatmap(std::string_view log_dir, const LogRecord& cd, double client_data_blocks,
                                 FloorImage& floor, double flr_width, double flr_length,
                                 const ErrorImageColormap& cmap, StatusTable& status) {
    runtime::Frame frame("generate_error_dist_heatmap");
    const std::size_t n = cd.AX.size();
    // The length test also rules out empty columns, which the reads of the first element below
    // depend on.
    if (n == 0 || cd.AY.size() != n || cd.X.size() != n || cd.Y.size() != n || cd.AFID.size() != n ||
        cd.FID.size() != n || cd.alys_wt.size() != n || cd.MAC.size() != n) {
        runtime::raise(runtime::ids::dims, "client data columns of different lengths");
    }
    const std::string mac(cd.MAC.front());

    // 1. Sizes.
    const double bin = min_skip_nan(8.0, min_skip_nan(flr_width / 10, flr_length / 10));
    // Margin around the floor in floor units. A floor of 100 by 60 gives bin = min(8, 10, 6) = 6
    // and buff = 30; the examples below use this floor.
    const double buff = 5 * bin;

    // 2. The actual position must stay put.
    double ax_lo = cd.AX[0], ax_hi = cd.AX[0], ay_lo = cd.AY[0], ay_hi = cd.AY[0];
    // NaN entries are skipped, so they do not count as movement.
    for (std::size_t i = 1; i < n; ++i) {
        ax_lo = min_skip_nan(ax_lo, cd.AX[i]);
        ax_hi = max_skip_nan(ax_hi, cd.AX[i]);
        ay_lo = min_skip_nan(ay_lo, cd.AY[i]);
        ay_hi = max_skip_nan(ay_hi, cd.AY[i]);
    }
    // A drift of up to 1 along each axis is accepted; from here on the first sample's position
    // stands for all.
    if (ax_hi - ax_lo > 1 || ay_hi - ay_lo > 1) {
        status.add("parse_accuracy_log_impl11:system",
                   "Actual location of " + mac + " changed during accuracy test. Cannot generate error heatmap.");
        return;
    }

    // 3. ... and lie on the map.
    const double ax = cd.AX[0], ay = cd.AY[0];
    // Written as a negated "inside" test so that a NaN position is also refused. Positions within
    // the margin still count as on the map.
    if (!(-buff < ax && ax < flr_width + buff && -buff < ay && ay < flr_length + buff)) {
        status.add("parse_accuracy_log_impl12:system",
                   "Actual location of " + mac + " lies outside the map. Cannot generate error heatmap.");
        return;
    }

    // 4. The floor image.
    const Value* floor_read = floor.get();
    if (!floor_read) {
        const std::string image_text = floor.name().is_char() ? floor.name().to_string() : std::string();
        status.add("parse_accuracy_log_impl14:system",
                   "Could not read floor image: " + image_text + " . Check image file/format.");
        return;
    }
    const Value& floor_img = *floor_read;

    // 5. Canvas: margins of s1 rows and s2 columns around the floor image.
    const std::size_t H = floor_img.rows(), Wp = floor_img.cols();
    const std::size_t channels = floor_img.ndims() >= 3 ? floor_img.dims()[2] : 1;
    // Images of other channel counts come through decoding unchanged, and the painting code reads
    // exactly three planes.
    if (channels != 3 || floor_img.ndims() > 3) {
        runtime::raise(runtime::ids::dims, "floor image must have three channels");
    }
    const double s1d = round_half_away(static_cast<double>(H) * buff / flr_length);
    const double s2d = round_half_away(static_cast<double>(Wp) * buff / flr_width);
    // Floor pixel 0 sits at canvas index s1 or s2, and canvas indices start at 1, so a margin of 0
    // would put it off the canvas. The negated form also refuses NaN, as from a floor length of 0.
    if (!(s1d >= 1 && s2d >= 1) || s1d > kMaxNodes || s2d > kMaxNodes) {
        runtime::raise(runtime::ids::dims, "floor image too small to place on its canvas");
    }
    const auto s1 = static_cast<std::int64_t>(s1d), s2 = static_cast<std::int64_t>(s2d);
    // A 600 by 1000 pixel image of the 100 by 60 floor has 10 pixels per unit, so both margins are
    // 300 and the canvas is 1200 by 1600.
    const std::size_t Nr = H + 2 * static_cast<std::size_t>(s1), Nc = Wp + 2 * static_cast<std::size_t>(s2);
    // Position 0 lands on s2, the canvas column of the first floor pixel; here x = 100 lands on
    // 300 + 1000 = 1300.
    auto column = [&](double x) { return s2d + round_half_away(x * static_cast<double>(Wp) / flr_width); };
    auto row = [&](double y) { return s1d + round_half_away(y * static_cast<double>(H) / flr_length); };
    // Limited to the canvas, so an end beyond it is pulled to the edge.
    auto col_range = [&](double x0, double x1) { return Range{clamp_index(column(x0), Nc), clamp_index(column(x1), Nc)}; };
    auto row_range = [&](double y0, double y1) { return Range{clamp_index(row(y0), Nr), clamp_index(row(y1), Nr)}; };

    // Node grid: the last node index along each axis.
    const double node_cols = std::floor((flr_width + 2 * buff) / bin) + 1;
    // For the example, floor(120 / 6) + 1 = 21 node rows, and floor(160 / 6) + 1 = 27 node
    // columns.
    const double node_rows = std::floor((flr_length + 2 * buff) / bin) + 1;
    if (!(node_cols >= 1 && node_rows >= 1) || node_cols > kMaxNodes || node_rows > kMaxNodes) {
        runtime::raise(runtime::ids::dims, "floor size beyond the node grid");
    }

    // 6. Samples on the actual floor.
    std::unordered_map<std::uint64_t, NodeTime> node_weight;
    bool any_weight = false, any_selected = false;
    const std::optional<std::int64_t> span_secs = whole_seconds(client_data_blocks);
    // Stays true only if the span and the weight of each sample on the actual floor are whole
    // seconds; one exception switches all nodes to day fractions.
    bool exact = span_secs.has_value();
    std::vector<std::int64_t> wt_secs(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        // Samples placed on another floor are left out of the sums, but the span they are divided
        // by is not reduced.
        if (cd.FID[i] != cd.AFID[i]) continue;
        any_selected = true;
        if (cd.alys_wt[i] > 0) any_weight = true;
        if (const auto s = whole_seconds(cd.alys_wt[i])) {
            wt_secs[i] = *s;
        } else {
            exact = false;
        }
    }
    // These values describe an empty window and survive if no node gets a colour.
    double sx0 = 0, sx1 = -1, sy0 = 0, sy1 = -1;  // window; empty while sx0 > sx1
    std::unordered_map<std::uint64_t, int> node_class;
    // The span is a divisor below, so zero takes the other branch.
    if (any_selected && any_weight && client_data_blocks != 0) {
        // 7.1 Each computed position goes to a node; the last node never gets one.
        for (std::size_t i = 0; i < n; ++i) {
            if (cd.FID[i] != cd.AFID[i]) continue;
            // Node k lies at (k - 1) * bin - buff. For X = 13: (30 + 13) / 6 = 7.17 rounds to 7,
            // plus 1 is node 8, which lies at 12. A NaN position goes to node 1.
            const double kx = min_skip_nan(max_skip_nan(round_half_away((buff + cd.X[i]) / bin) + 1, 1.0), node_cols - 1);
            const double ky = min_skip_nan(max_skip_nan(round_half_away((buff + cd.Y[i]) / bin) + 1, 1.0), node_rows - 1);
            const std::uint64_t key = (static_cast<std::uint64_t>(kx) << 32) | static_cast<std::uint64_t>(ky);
            // The first sample of a node creates its entry, whose seconds counter needs the span
            // to work out percentages later.
            NodeTime& t = node_weight.try_emplace(key, NodeTime{0, SecondsShare(span_secs.value_or(0))}).first->second;
            t.days += cd.alys_wt[i];
            t.seconds.add(wt_secs[i]);
        }
        // 7.2 Shares of the whole file's span give classes.
        double kx_lo = 0, kx_hi = 0, ky_lo = 0, ky_hi = 0;
        bool coloured = false;
        for (const auto& [key, t] : node_weight) {
            const int cls = exact ? share_class(t.seconds) : share_class(100 * t.days / client_data_blocks);
            // Class 1 is not stored: a node missing from the map means class 1, and the window
            // covers coloured nodes only.
            if (cls <= 1) continue;
            node_class.emplace(key, cls);
            const double kx = static_cast<double>(key >> 32), ky = static_cast<double>(key & 0xffffffffu);
            // The first coloured node sets all four limits, so the zeros they start with do not
            // pull the window towards node 0. The map's unspecified order has no effect on minimum
            // and maximum.
            if (!coloured) {
                kx_lo = kx_hi = kx;
                ky_lo = ky_hi = ky;
                coloured = true;
            } else {
                kx_lo = std::min(kx_lo, kx);
                kx_hi = std::max(kx_hi, kx);
                ky_lo = std::min(ky_lo, ky);
                ky_hi = std::max(ky_hi, ky);
            }
        }
        // 7.4 Window: 3 bins before the first coloured node, 5 after the last.
        if (coloured) {
            // kx * bin - buff is one bin past the node, which makes 4 bins either way into 3
            // before and 5 after. Node 8 at 12 gives 48 - 30 - 24 = -6 and 48 - 30 + 24 = 42.
            sx0 = kx_lo * bin - buff - 4 * bin;
            sx1 = kx_hi * bin - buff + 4 * bin;
            sy0 = ky_lo * bin - buff - 4 * bin;
            sy1 = ky_hi * bin - buff + 4 * bin;
        }
    } else {
        // 8. No location: 3 bins around the actual position.
        sx0 = ax - 3 * bin;
        sx1 = ax + 3 * bin;
        sy0 = ay - 3 * bin;
        sy1 = ay + 3 * bin;
    }

    // 9. Widen the window around the actual position, then clip it.
    const bool empty_window = sx0 > sx1 || sy0 > sy1;
    // Reached when there was weight to count but no node rose above class 1.
    if (empty_window) {
        sx0 = ax - 3 * bin;
        sx1 = ax + 3 * bin;
        sy0 = ay - 3 * bin;
        sy1 = ay + 3 * bin;
    } else if (!(ax > sx0 && ay > sy0 && ax < sx1 && ay < sy1)) {
        // Done only if the actual position is not strictly inside, and then on all sides. With ax
        // = 60 and a window of -6 to 42, sx0 stays -6 and sx1 becomes 78.
        sx0 = std::min(ax - 3 * bin, sx0);
        sy0 = std::min(ay - 3 * bin, sy0);
        sx1 = std::max(ax + 3 * bin, sx1);
        sy1 = std::max(ay + 3 * bin, sy1);
    }
    sx0 = std::max(sx0, -buff);
    sy0 = std::max(sy0, -buff);
    sx1 = std::min(sx1, flr_width + buff);
    sy1 = std::min(sy1, flr_length + buff);

    // 10. The cross: two bars, bin long and bin/16 thick.
    const Range hbar_cols = col_range(ax - bin / 2, ax + bin / 2), hbar_rows = row_range(ay - bin / 32, ay + bin / 32);
    const Range vbar_cols = col_range(ax - bin / 32, ax + bin / 32), vbar_rows = row_range(ay - bin / 2, ay + bin / 2);

    // 11. Only the output window is computed.
    const Range out_rows = row_range(sy0, sy1), out_cols = col_range(sx0, sx1);
    const std::string path = runtime::path_join({log_dir, "images", error_image_file_name(mac)});
    const std::uint8_t* out = nullptr;
    if (out_rows.lo <= out_rows.hi && out_cols.lo <= out_cols.hi) {
        const auto nrow = static_cast<std::size_t>(out_rows.hi - out_rows.lo + 1);
        const auto ncol = static_cast<std::size_t>(out_cols.hi - out_cols.lo + 1);
        // 7.3 The class of a pixel is that of the node nearest in x and in y;
        // beyond the last node it is 1. A pixel halfway takes the higher node.
        const double x_last = -buff + (node_cols - 1) * bin, y_last = -buff + (node_rows - 1) * bin;
        // Node index for each window column and row, worked out once; 0 marks a pixel beyond the
        // last node.
        std::vector<std::int64_t> col_kx(ncol), row_ky(nrow);
        for (std::size_t j = 0; j < ncol; ++j) {
            const double c = static_cast<double>(out_cols.lo) + static_cast<double>(j);
            // Spreads columns 1 to Nc evenly from -buff to flr_width + buff. Nc - 1 is not zero,
            // because each margin is at least 1.
            const double x = -buff + (c - 1) * (flr_width + 2 * buff) / static_cast<double>(Nc - 1);
            // The last node can be chosen here though no sample is ever put on it; it is missing
            // from the map and so counts as class 1.
            col_kx[j] = x > x_last ? 0 : static_cast<std::int64_t>(clamp_index(round_half_away((x + buff) / bin) + 1, static_cast<std::size_t>(node_cols)));
        }
        for (std::size_t i = 0; i < nrow; ++i) {
            const double r = static_cast<double>(out_rows.lo) + static_cast<double>(i);
            const double y = -buff + (r - 1) * (flr_length + 2 * buff) / static_cast<double>(Nr - 1);
            row_ky[i] = y > y_last ? 0 : static_cast<std::int64_t>(clamp_index(round_half_away((y + buff) / bin) + 1, static_cast<std::size_t>(node_rows)));
        }
        // Must come before the faded copy is asked for, since that takes whatever is not 8-bit as
        // double.
        if (floor_img.class_id() != runtime::ClassId::UInt8 && floor_img.class_id() != runtime::ClassId::Double) {
            runtime::raise(runtime::ids::klass, "floor image of an unexpected pixel class");
        }
        std::vector<std::uint8_t>& canvas = floor.canvas();
        // Bytes left from the previous client need no clearing, because painting fills each row
        // completely.
        canvas.resize(nrow * ncol * 3);
        const std::uint8_t* faded = floor.faded().data();
        if (floor_img.class_id() == runtime::ClassId::UInt8) {
            paint(floor_img.view<std::uint8_t>().data(), faded, H, Wp, s1, s2, out_rows, out_cols, col_kx, row_ky,
                  node_class, cmap, hbar_rows, hbar_cols, vbar_rows, vbar_cols, canvas.data());
        } else {
            paint(floor_img.view<double>().data(), faded, H, Wp, s1, s2, out_rows, out_cols, col_kx, row_ky,
                  node_class, cmap, hbar_rows, hbar_cols, vbar_rows, vbar_cols, canvas.data());
        }
        // The buffer belongs to the FloorImage, so the pointer outlives this block.
        out = canvas.data();
    }

    // 12. Write.
    try {
        // An empty window is passed on as size 0 with a null pointer.
        const auto nrow = out_rows.lo <= out_rows.hi ? static_cast<std::size_t>(out_rows.hi - out_rows.lo + 1) : 0;
        const auto ncol = out_cols.lo <= out_cols.hi ? static_cast<std::size_t>(out_cols.hi - out_cols.lo + 1) : 0;
        runtime::png_write_rgb(path, nrow, ncol, out);
    } catch (const runtime::EngineError&) {
        status.add("parse_accuracy_log_impl13:system", "Could not write error heatmap image of " + mac + " in " + path);
    }
}

}  // namespace halqon::accuracy
