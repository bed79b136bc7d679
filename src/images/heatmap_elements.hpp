// What the best-AP and readiness images share: the checks of their per-AP
// records, the rectangle overlap, and the merge of each map's overlap block
// into an image grid.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "runtime/dispatch.hpp"
#include "runtime/value.hpp"

namespace halqon::images {

// The record form of one request: its errors for the array (09) and for an
// element (10), the six field names, and the two fields only one of them has.
struct ElementSchema {
    const char* array_error;
    const char* array_message;  // up to "observed "
    const char* element_error;
    const char* element_prefix;  // "Unexpected heatmap_info(" or "Unexpected readiness_info("
    std::array<const char*, 6> fields;
    bool has_ap_xyz_ft;       // checked after ap_tx_power_dbm
    bool has_colormap_idx0;   // checked last
};

extern const ElementSchema heatmap_info_schema;
extern const ElementSchema readiness_info_schema;

// The 1-based positions (a column, 0x1 when none) of the elements whose heat
// map is not empty, after the element checks while `checking`.
runtime::Value validate_elements(bool checking, const runtime::Value& info, const ElementSchema& schema);

// The elements of `info` at the 1-based positions `valid_idx`, as a column.
runtime::Value select_elements(const runtime::Value& info, const runtime::Value& valid_idx);

struct Overlap {
    bool is_overlap = false;
    std::array<double, 4> left_xyxy{};
    std::array<double, 4> right_xyxy{};
};

// The intersection of two rectangles [x1 y1 x2 y2], in each one's own frame;
// an overlap needs a positive width and height.
Overlap determine_overlap(const std::array<double, 4>& left_xyxy_in, const std::array<double, 4>& right_xyxy_in);

// One map's part of the image: `count_x` x `count_y` bins from image pixel
// (image_x, image_y) and map bin (map_x, map_y), 0-based.
struct Block {
    std::size_t image_x, image_y, map_x, map_y, count_x, count_y;
};

// The block of a map of `map_rows` x `map_cols` bins of `map_bin_ft` at
// `start` on an nx x ny image of `bin_ft` pixels covering `size_x` x `size_y`.
// Both index ranges are clipped to their common part and to their arrays, so
// unaligned maps or unequal bins never reach outside either; a map that does
// not overlap, or one whose corners are not finite, has no block.
std::optional<Block> overlap_block(double start_x, double start_y, double map_bin_ft, std::size_t map_rows,
                                   std::size_t map_cols, double bin_ft, double size_x, double size_y, std::size_t nx,
                                   std::size_t ny);

// A stored bin as the RSSI it stands for: a bin of 0 or more holds RSSI + 128.
inline double bin_rssi(double v) noexcept { return v >= 0 ? v - 128 : v; }

struct MergeGrid {
    std::size_t nx = 0;
    std::size_t ny = 0;
    double bin_ft = 1;
    double size_x = 0;
    double size_y = 0;
};

// Calls merge(pixel, corrected value, k) for every bin of every element's
// overlap block; pixel indexes an nx x ny grid stored x fastest. The value is
// (RSSI + ap_tx_power_dbm[k]) - heatmap_tx_power_dbm, in that order.
template <class Merge>
void merge_blocks(const runtime::Value& info, std::span<const double> ap_tx_power_dbm, const MergeGrid& grid,
                  Merge&& merge) {
    for (std::size_t k = 0; k < ap_tx_power_dbm.size(); ++k) {
        const runtime::Value& heatmap = info.field("heatmap", k);
        if (heatmap.ndims() != 2) {
            runtime::raise(runtime::ids::dims, "Unexpected heat map: expected 2-D; observed " +
                                                   heatmap.dims().to_string());
        }
        const runtime::Value& start = info.field("start_ft", k);
        if (start.numel() < 2 || info.field("bin_ft", k).numel() < 1 ||
            info.field("heatmap_tx_power_dbm", k).numel() < 1) {
            runtime::raise(runtime::ids::index, "Unexpected heat-map record: expected start_ft, bin_ft and "
                                                "heatmap_tx_power_dbm values");
        }
        const std::optional<Block> block =
            overlap_block(start.number_at(0), start.number_at(1), info.field("bin_ft", k).number_at(0),
                          heatmap.rows(), heatmap.cols(), grid.bin_ft, grid.size_x, grid.size_y, grid.nx, grid.ny);
        if (!block) continue;
        const double ap = ap_tx_power_dbm[k];
        const double hm = info.field("heatmap_tx_power_dbm", k).number_at(0);
        const std::size_t rows = heatmap.rows();
        runtime::visit_storage(heatmap.class_id(), [&]<class T>(std::type_identity<T>) {
            const T* src = heatmap.view<T>().data();
            if constexpr (std::is_same_v<T, std::int8_t>) {
                std::array<double, 256> corrected{};
                for (int v = -128; v <= 127; ++v) {
                    corrected[static_cast<std::uint8_t>(v)] = (bin_rssi(v) + ap) - hm;
                }
                for (std::size_t j = 0; j < block->count_y; ++j) {
                    const T* column = src + block->map_x + (block->map_y + j) * rows;
                    const std::size_t base = block->image_x + (block->image_y + j) * grid.nx;
                    for (std::size_t i = 0; i < block->count_x; ++i) {
                        merge(base + i, corrected[static_cast<std::uint8_t>(column[i])], k);
                    }
                }
            } else {
                for (std::size_t j = 0; j < block->count_y; ++j) {
                    const T* column = src + block->map_x + (block->map_y + j) * rows;
                    const std::size_t base = block->image_x + (block->image_y + j) * grid.nx;
                    for (std::size_t i = 0; i < block->count_x; ++i) {
                        merge(base + i, (bin_rssi(static_cast<double>(column[i])) + ap) - hm, k);
                    }
                }
            }
        });
    }
}

// The numbers of an element field, one per element (its leading number).
std::vector<double> element_numbers(const runtime::Value& info, const char* field);

}  // namespace halqon::images
