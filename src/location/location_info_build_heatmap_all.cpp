/*
 * Cuts the part of each AP's signal map that covers the search rectangle and lays it out on one
 * common grid, as a stack of layers for the likelihood. Grid size and position come from the
 * rectangle, then each map's rows and columns are matched to grid bins and copied, coded or viewed
 * directly. Layers can come from a cache keyed by the numbers they were built from, and a
 * per-thread cache can sit in front of a shared one guarded by a mutex. Large buffers are recycled
 * through a thread-local list. Exclusion marks of all APs are merged into one mask for the stack.
 */
#include "location/location_info_build_heatmap_all.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "bridge/value_display.hpp"
#include "runtime/error.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::location {

using runtime::Value;

namespace {

// Spare grids of this thread (layers and probabilities); one larger than any floor's is not kept.
constexpr std::size_t kSpareLayers = 64;
// 2^21 doubles are 16 MiB, so with 64 spares a thread holds at most 1 GiB.
constexpr std::size_t kSpareLayerValues = std::size_t{1} << 21;
// Being per thread, the list needs no lock; a buffer joins the list of the thread that gives it
// up.
thread_local std::vector<std::vector<double>> spare_layers;

[[noreturn]] void raise_grid(const std::array<double, 4>& rect) {
    runtime::raise(ids::grid_size,
                   "Unexpected search_rectangle_ft: expected a location grid of at most 134217728 values; observed " +
                       bridge::variable_disp(Value::row(rect)));
}

// k counts from 0, while the message numbers the records from 1.
[[noreturn]] void raise_window(std::size_t k) {
    runtime::raise(runtime::ids::index, "Unexpected location_info(" + std::to_string(k + 1) +
                                            ").heatmap: expected it to cover search_rectangle_ft; observed a map "
                                            "that misses part of the location grid");
}

// The map rows (or columns) that the n grid bins of one axis read, 0-based:
// corner c and map start s in feet, map bin a, common bin b, m map bins.
std::vector<std::size_t> axis_rows(double c, double s, double a, double b, std::size_t n, std::size_t m,
                                   std::size_t k) {
    double ratio = 1, offset = 0;  // offset: fine bins from the map's start to the corner
    if (a == b) {
        offset = runtime::round_half_away((c - s) / a);
    } else {
        // A map bin must span a whole number of common bins. A map finer than the common bin gives
        // a fraction such as 0.5 and is refused below.
        ratio = a / b;
        offset = (c - s) / b;
        // Power-of-two bins on their grids give whole numbers here; anything
        // else (possible only with the checks off) has no exact block layout.
        if (!(ratio == std::floor(ratio)) || !(offset == std::floor(offset))) raise_window(k);
    }
    const double nd = static_cast<double>(n), md = static_cast<double>(m);
    // Whole numbers well inside the range of exact doubles and of size_t.
    if (!(ratio <= 4294967296.0 && ratio * md <= 9007199254740992.0)) raise_window(k);
    // Both sides count common bins: a map of 10 bins at ratio 2 offers 20, so offset 17 with n = 4
    // needs 21 and fails. The test is phrased so that a NaN offset fails as well.
    if (!(offset >= 0 && offset + nd <= ratio * md)) raise_window(k);
    // The conversions come after the range checks because converting a double that does not fit an
    // integer type is undefined.
    const auto r = static_cast<std::size_t>(ratio);
    const auto off = static_cast<std::size_t>(offset);
    std::vector<std::size_t> rows(n);
    // With ratio 2 and offset 3, four grid bins read map rows 1, 2, 2, 3: coarse rows repeat, and
    // the first may be entered halfway.
    for (std::size_t i = 0; i < n; ++i) rows[i] = r == 1 ? off + i : (off + i) / r;
    return rows;
}

// Fills one layer in one of three forms: byte codes with a 256-entry value table for int8 maps, a
// copy of doubles, or a bare view into a double map. A raw value of 0 or more carries an exclusion
// mark, which is taken off by subtracting 128 when take_marks_off is set. In that case
// is_exclusion must hold nx * ny bytes; otherwise it is not touched and may be null.
template <class T>
void fill_layer(const LocationAp& ap, const std::vector<std::size_t>& rx, const std::vector<std::size_t>& cy,
                bool take_marks_off, StackLayer& layer, std::uint8_t* is_exclusion) {
    const auto h = ap.heatmap.view<T>();
    const std::size_t nx = rx.size(), ny = cy.size();
    if constexpr (std::is_same_v<T, std::int8_t>) {
        layer.coded = true;
        layer.codes.resize(nx * ny);
        // Code c stands for the raw value c - 128. With a shift of 5, raw 68 has code 196 and,
        // with its mark taken off, the value 68 + 5 - 128 = -55.
        for (int c = 0; c < 256; ++c) {
            const double raw = c - 128;
            const double v = raw + ap.shift_db;
            layer.code_value[static_cast<std::size_t>(c)] = take_marks_off && raw >= 0 ? v - 128 : v;
        }
        const bool contiguous = nx < 2 || rx[nx - 1] - rx[0] == nx - 1;  // a map on the common bin
        for (std::size_t j = 0; j < ny; ++j) {
            const T* col = h.data() + cy[j] * h.rows();
            std::uint8_t* dst = layer.codes.data() + j * nx;
            if (contiguous) {
                const T* src = col + rx[0];
                // Flipping the top bit adds 128 to a signed byte: -128 becomes 0, -60 becomes 68
                // and 0 becomes 128. This must agree with the numbering of code_value.
                for (std::size_t i = 0; i < nx; ++i) dst[i] = static_cast<std::uint8_t>(src[i] ^ 0x80);
            } else {
                for (std::size_t i = 0; i < nx; ++i) dst[i] = static_cast<std::uint8_t>(col[rx[i]] ^ 0x80);
            }
        }
        if (take_marks_off)
            for (std::size_t i = 0; i < nx * ny; ++i)
                is_exclusion[i] = static_cast<std::uint8_t>(is_exclusion[i] | (layer.codes[i] >= 128));
    } else {
        // Row indices rise by 0 or 1 from bin to bin, so a span of nx - 1 proves that no row
        // repeats and the column can be read straight through.
        const bool contiguous = nx < 2 || rx[nx - 1] - rx[0] == nx - 1;
        const double shift = ap.shift_db;
        // The window is whole columns of the map, side by side, and nothing
        // changes the values: the layer reads the map itself.
        const bool whole_columns =
            contiguous && rx[0] == 0 && nx == h.rows() && (ny < 2 || cy[ny - 1] - cy[0] == ny - 1);
        // The bit test accepts positive zero alone; a shift of -0.0 takes the copying path.
        if (whole_columns && !take_marks_off && std::bit_cast<std::uint64_t>(shift) == 0) {
            // The view is a raw pointer into the map, so it depends on this member keeping the
            // map's storage alive.
            layer.view_owner = ap.heatmap;
            layer.view = h.data() + cy[0] * h.rows();
            return;
        }
        layer.values = spare_grid(nx * ny);  // every value is written below
        for (std::size_t j = 0; j < ny; ++j) {
            const T* col = h.data() + cy[j] * h.rows();
            double* dst = layer.values.data() + j * nx;
            std::uint8_t* mark = take_marks_off ? is_exclusion + j * nx : nullptr;
            if (contiguous && !mark) {
                const T* src = col + rx[0];
                for (std::size_t i = 0; i < nx; ++i) dst[i] = src[i] + shift;
                continue;
            }
            if (contiguous) {  // without branches, so that it vectorises
                const T* src = col + rx[0];
                for (std::size_t i = 0; i < nx; ++i) {
                    const double raw = src[i];
                    const double v = raw + shift;
                    const bool marked = raw >= 0;
                    dst[i] = marked ? v - 128 : v;
                    mark[i] = static_cast<std::uint8_t>(mark[i] | static_cast<std::uint8_t>(marked));
                }
                continue;
            }
            // Reached when map rows repeat across grid bins, so each value is looked up through
            // rx. Here mark may be null, which leaves the raw sign without meaning.
            for (std::size_t i = 0; i < nx; ++i) {
                const double raw = col[rx[i]];
                const double v = raw + shift;
                if (mark && raw >= 0) {
                    dst[i] = v - 128;
                    mark[i] = 1;
                } else {
                    dst[i] = v;
                }
            }
        }
    }
}

}  // namespace

// Holds the entries, their total size in bins and, for a front, a pointer to the cache behind it.
// The mutex is taken on the shared cache's Impl and not on a front's own, so a front must be used
// by one thread at a time.
struct StackLayerCache::Impl {
    struct Hash {
        // Hashes the doubles by their bits to match the equality test, which tells 0.0 from -0.0.
        // The two flags are not mixed in; keys that differ just there collide and are separated by
        // equality.
        std::size_t operator()(const Key& k) const noexcept {
            std::size_t h = std::hash<const void*>{}(k.map);
            const auto mix = [&](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
            mix(k.rows);
            mix(k.cols);
            mix(k.nx);
            mix(k.ny);
            for (double d : k.at) mix(std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(d)));
            return h;
        }
    };
    using Map = std::unordered_map<Key, std::shared_ptr<const Entry>, Hash>;

    Map entries;
    std::size_t values = 0;
    Impl* shared = nullptr;
    std::mutex m;  // of a shared cache: its fronts take turns

    // The returned pointer leads into the map and dies when the entries are cleared, so readers of
    // a shared cache copy the shared_ptr while they hold the lock.
    const std::shared_ptr<const Entry>* lookup(const Key& key) const {
        const auto it = entries.find(key);
        return it == entries.end() ? nullptr : &it->second;
    }
    const Entry& keep(const Key& key, std::shared_ptr<const Entry> e);
};

// Bins kept at most; past it the cache starts afresh (layers in use stay alive).
constexpr std::size_t kCachedBins = std::size_t{1} << 22;

// Expects a key that is not yet present, as its bins would otherwise be counted twice. The
// returned reference lasts until a later call clears the entries.
const StackLayerCache::Entry& StackLayerCache::Impl::keep(const Key& key, std::shared_ptr<const Entry> e) {
    const std::size_t bins = key.nx * key.ny;
    // Grids of 500 x 400 bins fit 20 times; the 21st would make 4,200,000 and clears the rest
    // first. An entry larger than the limit is still kept, alone.
    if (values + bins > kCachedBins) {
        entries.clear();
        values = 0;
    }
    values += bins;
    return *entries.insert_or_assign(key, std::move(e)).first->second;
}

StackLayerCache::StackLayerCache() : impl_(std::make_unique<Impl>()) {}
// Although it has the form of a copy constructor, it copies no entries: the new cache starts empty
// and turns to the given one on a miss. It stores a plain pointer, so the shared cache must
// outlive it.
StackLayerCache::StackLayerCache(StackLayerCache& shared) : impl_(std::make_unique<Impl>()) {
    impl_->shared = shared.impl_.get();
}
// Defined here because destroying the unique_ptr needs the complete Impl type.
StackLayerCache::~StackLayerCache() = default;

bool StackLayerCache::Key::operator==(const Key& o) const {
    if (map != o.map || rows != o.rows || cols != o.cols || nx != o.nx || ny != o.ny || is_double != o.is_double ||
        marks_off != o.marks_off)
        return false;
    // Same bits: a cached layer is reused only where it was built from identical numbers.
    for (std::size_t i = 0; i < at.size(); ++i)
        if (std::bit_cast<std::uint64_t>(at[i]) != std::bit_cast<std::uint64_t>(o.at[i])) return false;
    return true;
}

// A hit in the own entries takes no lock. A hit in the shared cache is copied into the own
// entries, so the next request for that key stays local. Null means that neither has it and the
// caller should build and insert it.
const StackLayerCache::Entry* StackLayerCache::find(const Key& key) {
    if (const auto* e = impl_->lookup(key)) return e->get();
    if (!impl_->shared) return nullptr;
    // Declared outside the locked block so that the entry stays alive after the lock is released,
    // even if another front then clears the shared cache.
    std::shared_ptr<const Entry> found;
    {
        std::lock_guard lock(impl_->shared->m);
        if (const auto* e = impl_->shared->lookup(key)) found = *e;
    }
    return found ? &impl_->keep(key, std::move(found)) : nullptr;
}

const StackLayerCache::Entry& StackLayerCache::insert(const Key& key, Entry entry) {
    auto e = std::make_shared<const Entry>(std::move(entry));
    if (impl_->shared) {
        std::lock_guard lock(impl_->shared->m);
        // Another front may have built the same layer in the meantime. Its entry then wins and
        // this one is dropped, so fronts go on sharing one copy.
        if (const auto* there = impl_->shared->lookup(key))
            e = *there;
        else
            impl_->shared->keep(key, e);
    }
    return impl_->keep(key, std::move(e));
}

// The contents are unspecified: a reused buffer keeps old numbers, and resize zeroes just the part
// beyond its former size. Callers have to write all n values.
std::vector<double> spare_grid(std::size_t n) {
    std::vector<double> v;
    if (!spare_layers.empty()) {
        v = std::move(spare_layers.back());
        spare_layers.pop_back();
    }
    v.resize(n);
    return v;
}

void keep_spare_grid(std::vector<double>&& grid) {
    // Layers that are coded, viewed or shared own no values and stop at the zero-capacity test. A
    // refused buffer stays in the caller's vector.
    if (grid.capacity() == 0 || grid.capacity() > kSpareLayerValues || spare_layers.size() >= kSpareLayers) return;
    spare_layers.push_back(std::move(grid));
}

// Layers taken from a cache are held through their shared pointer and have no values of their own
// here, so cached grids are not recycled under their other users.
HeatmapStack::~HeatmapStack() {
    for (StackLayer& l : layers) keep_spare_grid(std::move(l.values));
}

std::array<double, 4> rectangle_on_grid(const Value& search_rectangle_ft, double bin_ft) {
    if (!search_rectangle_ft.is_numeric() || search_rectangle_ft.numel() != 4) {
        runtime::raise(runtime::ids::dims, "Unexpected search_rectangle_ft: expected 4 numbers; observed " +
                                               bridge::variable_disp(search_rectangle_ft));
    }
    std::array<double, 4> r{};
    for (std::size_t k = 0; k < 4; ++k) {
        const double v = search_rectangle_ft.number_at(k);
        const double bins = v / bin_ft;
        const double whole = runtime::round_half_away(bins);
        // Removes rounding noise from edges meant to lie on the grid. The tolerance is in bins:
        // with 4 ft bins, 12.0000000001 is 2.5e-11 bins off and becomes 12, while 13 is a quarter
        // bin off and stays.
        r[k] = std::fabs(bins - whole) <= 1e-10 ? bin_ft * whole : v;
    }
    return r;
}

HeatmapStack build_heatmap_stack(const NormalisedLocationInfo& location_info, double bin_ft,
                                 const std::array<double, 4>& rect, bool take_marks_off, std::size_t offsets,
                                 StackLayerCache* cache) {
    runtime::Frame frame("location_info_build_heatmap_all");
    const double b = bin_ft;
    // Edges become 0-based bin numbers, the upper ones inclusive. With 4 ft bins, 8 to 40 ft gives
    // i1 = 2, i2 = 9 and 8 bins; start_idx is then 3, as it counts from 1, and start_ft is 8.
    const double i1 = runtime::round_half_away(rect[0] / b), j1 = runtime::round_half_away(rect[1] / b);
    const double i2 = runtime::round_half_away(rect[2] / b) - 1, j2 = runtime::round_half_away(rect[3] / b) - 1;
    const double nxd = i2 - i1 + 1, nyd = j2 - j1 + 1;
    const double layers = static_cast<double>(std::max(location_info.aps.size(), offsets));
    const double limit = static_cast<double>(kMaxStackValues);
    // Stated as negated conditions so that NaN is refused too, and placed ahead of the conversions
    // to size_t and the allocations. The size is scaled by the larger of the AP count and the
    // offset count.
    if (!(b > 0) || !std::isfinite(b) || !(nxd >= 1 && nyd >= 1 && nxd <= limit && nyd <= limit) ||
        !(nxd * nyd * layers <= limit)) {
        raise_grid(rect);
    }
    HeatmapStack st;
    st.nx = static_cast<std::size_t>(nxd);
    st.ny = static_cast<std::size_t>(nyd);
    st.start_idx = {i1 + 1, j1 + 1};
    st.start_ft = {b * i1, b * j1};
    st.bin_ft = b;
    if (take_marks_off) st.is_exclusion.assign(st.bins(), 0);
    st.layers.resize(location_info.aps.size());
    for (std::size_t k = 0; k < location_info.aps.size(); ++k) {
        const LocationAp& ap = location_info.aps[k];
        const std::array<double, 4> m = ap.map_rectangle_ft();
        // The lower corner of the map's overlap with the rectangle; no overlap
        // of positive area leaves nothing to read.
        const double cx = std::fmax(m[0], rect[0]), cy = std::fmax(m[1], rect[1]);
        // Also fails for NaN edges, for which the comparisons are false.
        if (!(cx < std::fmin(m[2], rect[2]) && cy < std::fmin(m[3], rect[3]))) raise_window(k);
        // The rows and columns a layer reads; a layer found in the cache was
        // built from the same numbers, which passed these checks then.
        const auto fill = [&](StackLayer& layer, std::uint8_t* marks) {
            const auto rx = axis_rows(cx, ap.start_ft[0], ap.bin_ft, b, st.nx, ap.heatmap.rows(), k);
            const auto ry = axis_rows(cy, ap.start_ft[1], ap.bin_ft, b, st.ny, ap.heatmap.cols(), k);
            if (ap.heatmap.is_double()) {
                fill_layer<double>(ap, rx, ry, take_marks_off, layer, marks);
            } else {
                fill_layer<std::int8_t>(ap, rx, ry, take_marks_off, layer, marks);
            }
        };
        // Without a cache the layer is written in place and its marks are merged directly into the
        // stack's mask.
        if (!cache) {
            fill(st.layers[k], take_marks_off ? st.is_exclusion.data() : nullptr);
            continue;
        }
        StackLayerCache::Key key;
        // The map is identified by the address of its data and not by its contents, so maps must
        // stay alive and unchanged for as long as the cache is used with them.
        key.map = ap.heatmap.is_double() ? static_cast<const void*>(ap.heatmap.view<double>().data())
                                         : static_cast<const void*>(ap.heatmap.view<std::int8_t>().data());
        key.rows = ap.heatmap.rows();
        key.cols = ap.heatmap.cols();
        key.nx = st.nx;
        key.ny = st.ny;
        key.is_double = ap.heatmap.is_double();
        key.marks_off = take_marks_off;
        // Together with the sizes and flags these are the numbers that fill depends on. A new
        // input to fill has to join the key, or layers built from other numbers would be reused.
        key.at = {cx, cy, ap.start_ft[0], ap.start_ft[1], ap.bin_ft, b, ap.shift_db};
        const StackLayerCache::Entry* e = cache->find(key);
        if (!e) {
            auto layer = std::make_shared<StackLayer>();
            // A mask of its own, so that the cached entry carries the marks of this AP alone and
            // not those merged from earlier ones.
            std::vector<std::uint8_t> marks(take_marks_off ? st.bins() : 0, 0);
            fill(*layer, take_marks_off ? marks.data() : nullptr);
            // A map without marks is stored with an empty mask, which makes the merge below a loop
            // over nothing.
            if (std::find(marks.begin(), marks.end(), std::uint8_t{1}) == marks.end()) marks.clear();
            e = &cache->insert(key, {std::move(layer), std::move(marks)});
        }
        st.layers[k].coded = e->layer->coded;
        // Shares ownership of the layer, so it survives a later insert that clears the cache; e
        // itself is not used beyond this pass.
        st.layers[k].shared = e->layer;
        for (std::size_t i = 0; i < e->marks.size(); ++i)
            st.is_exclusion[i] = static_cast<std::uint8_t>(st.is_exclusion[i] | e->marks[i]);
    }
    return st;
}

HeatmapAllResult location_info_build_heatmap_all(const NormalisedLocationInfo& location_info, double bin_ft,
                                                 const Value& search_rectangle_ft) {
    // Marks are left on here, so marked bins appear as raw value plus shift.
    const HeatmapStack st =
        build_heatmap_stack(location_info, bin_ft, rectangle_on_grid(search_rectangle_ft, bin_ft), false);
    const std::size_t n = st.layers.size();
    // A single AP gives a plain matrix, without a third dimension of 1.
    Value all = Value::zeros(runtime::ClassId::Double, n == 1 ? runtime::Dims(st.nx, st.ny)
                                                              : runtime::Dims({st.nx, st.ny, n}));
    auto dst = all.mutable_view<double>();
    // Bins are already column-major within a layer, so layer k simply starts at k times the bin
    // count.
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t i = 0; i < st.bins(); ++i) dst[k * st.bins() + i] = st.layers[k].value_at(i);
    return {all, Value::row({st.start_idx[0], st.start_idx[1]}), Value::row({st.start_ft[0], st.start_ft[1]}),
            Value::scalar(st.bin_ft)};
}

}  // namespace halqon::location
