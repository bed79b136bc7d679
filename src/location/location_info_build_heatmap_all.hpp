// The heat maps of one location request laid on one grid: the search
// rectangle cut into bins of the common bin, one layer per AP. Coarser maps
// are repeated into blocks of fine bins; nothing is interpolated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "location/location_info_validate.hpp"
#include "runtime/value.hpp"

namespace halqon::location {

// Identifier of the grid-size guard.
namespace ids {
inline constexpr const char* grid_size = "lcs_node_locate_impl13:system";
}

// The largest stack (bins x APs) a request may build.
inline constexpr std::size_t kMaxStackValues = std::size_t{1} << 27;

// One AP's layer. An int8 map keeps its codes (value + 128) beside the stack
// value of each code, so kernels can tabulate a term per code; a double map
// keeps its stack values. A layer may instead stand on a shared one (from a
// batch's layer cache): its codes, code values and values are then those of
// `shared`.
struct StackLayer {
    bool coded = false;
    std::vector<std::uint8_t> codes;   // coded: nx*ny, column-major
    std::array<double, 256> code_value{};  // coded: the stack value of each code
    std::vector<double> values;        // not coded: nx*ny, column-major
    // Not coded, instead of values: a double map whose window is the grid
    // itself, with no shift and no marks, is read where it is (view, into
    // view_owner's storage) rather than copied.
    const double* view = nullptr;
    runtime::Value view_owner;
    std::shared_ptr<const StackLayer> shared;

    const StackLayer& data() const { return shared ? *shared : *this; }
    // Not coded: the nx*ny stack values. A viewed map's -0 stands for the +0
    // a copy would hold (x + 0 is +0); every term the kernel forms from it is
    // the same either way.
    const double* double_values() const {
        const StackLayer& d = data();
        return d.view ? d.view : d.values.data();
    }
    double value_at(std::size_t bin) const {
        const StackLayer& d = data();
        if (coded) return d.code_value[d.codes[bin]];
        return d.view ? d.view[bin] + 0.0 : d.values[bin];
    }
};

// The layers built for a batch of locations against the same maps, kept for
// the batch: a layer depends only on its map, its shift, the grid's window
// and whether marks come off, so clients that share those share one layer.
// The maps must outlive the cache (they are known by their storage). A cache
// belongs to one thread. Threads of one batch each keep a cache in front of
// one they share: it takes what the shared one holds before building, and
// puts there what it builds, so each layer is built once.
class StackLayerCache {
public:
    StackLayerCache();
    explicit StackLayerCache(StackLayerCache& shared);
    ~StackLayerCache();
    StackLayerCache(const StackLayerCache&) = delete;
    StackLayerCache& operator=(const StackLayerCache&) = delete;

    struct Key {
        const void* map = nullptr;
        std::size_t rows = 0, cols = 0, nx = 0, ny = 0;
        bool is_double = false, marks_off = false;
        std::array<double, 7> at{};  // corner x y, map start x y, map bin, common bin, shift
        bool operator==(const Key& o) const;
    };
    struct Entry {
        std::shared_ptr<const StackLayer> layer;
        std::vector<std::uint8_t> marks;  // marks_off: this layer's marked bins (empty: none)
    };
    // Valid until the next find or insert (a front keeps what it finds, and
    // may start afresh to make room).
    const Entry* find(const Key& key);
    // The entry kept for the key: this one, or the one another thread put
    // into the shared cache first, which holds the same layer.
    const Entry& insert(const Key& key, Entry entry);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct HeatmapStack {
    HeatmapStack() = default;
    HeatmapStack(HeatmapStack&&) = default;
    HeatmapStack& operator=(HeatmapStack&&) = default;
    // Hands the double layers' storage back to this thread's spares, so the
    // next request does not fault in fresh pages for its stack.
    ~HeatmapStack();

    std::size_t nx = 0, ny = 0;
    std::vector<StackLayer> layers;     // in location_info order
    std::array<double, 2> start_idx{};  // 1-based index of bin (1, 1) on the global grid of bin_ft
    std::array<double, 2> start_ft{};
    double bin_ft = 0;
    // Only when the marks were taken off: bins that some map marks excluded.
    std::vector<std::uint8_t> is_exclusion;

    std::size_t bins() const { return nx * ny; }
};

// Storage for n doubles of unspecified values, from this thread's spares
// when it has one; and a grid handed back to them. Spares spare a location
// the faulting in of fresh pages for its grids.
std::vector<double> spare_grid(std::size_t n);
void keep_spare_grid(std::vector<double>&& grid);

// Builds the stack from the normalised APs, each map shifted to the client's
// transmit power. With take_marks_off, a bin whose own map value is >= 0 is
// marked excluded and its stack value loses 128. Fails with error 13 when the
// grid is not a finite positive size of at most kMaxStackValues values (per
// layer and per offset of the likelihood that follows), and with
// runtime_index01 when a map does not cover its window.
// With a cache, layers come from it when it has them and go into it when not;
// results and errors are those without one.
HeatmapStack build_heatmap_stack(const NormalisedLocationInfo& location_info, double bin_ft,
                                 const std::array<double, 4>& search_rectangle_ft, bool take_marks_off,
                                 std::size_t offsets = 1, StackLayerCache* cache = nullptr);

// The search rectangle's four bounds, each rounded onto the grid of bin_ft
// when it lies within 1e-10 bins of it.
std::array<double, 4> rectangle_on_grid(const runtime::Value& search_rectangle_ft, double bin_ft);

// The value form: heatmap_all (nx x ny x N doubles, 2-D for one AP), start_idx,
// start_ft and bin_ft.
struct HeatmapAllResult {
    runtime::Value heatmap_all, start_idx, start_ft, bin_ft;
};
HeatmapAllResult location_info_build_heatmap_all(const NormalisedLocationInfo& location_info, double bin_ft,
                                                 const runtime::Value& search_rectangle_ft);

}  // namespace halqon::location
