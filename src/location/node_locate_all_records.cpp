/*
 * Builds, for one client at a time, the struct arrays that the floor and AP choice and then the
 * location read. State holds what the clients share: views of the link matrices, and per-AP-column
 * values built on first use under a mutex. A Reader holds one client's candidate list and its own
 * copies of the column values, so each thread needs its own Reader while all of them share a
 * State. Values pass from the inputs through State::Column to OwnColumn and into the records. The
 * positions given to location_info index the same candidate list that location_prep_info lays out.
 */
#include "location/node_locate_all_records.hpp"

#include <atomic>
#include <cmath>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bridge/value_display.hpp"
#include "runtime/dispatch.hpp"
#include "runtime/error.hpp"

namespace halqon::location {

using runtime::Dims;
using runtime::Value;

namespace {

using Refs = std::initializer_list<const Value*>;

// The order must match the eight values that Reader::location_prep_info pushes per element; a
// change in one place alone puts values under the wrong names.
const std::vector<std::string>& prep_fields() {
    static const std::vector<std::string> f = {"ap_floor_id", "ap_xyz_ft",   "start_ft",            "heatmap_size",
                                               "bin_ft",      "ap_rssi_dbm", "client_tx_power_dbm", "pair_id"};
    return f;
}

// Same rule as prep_fields, here with the push order of Reader::location_info.
const std::vector<std::string>& info_fields() {
    static const std::vector<std::string> f = {"start_ft",          "bin_ft",
                                               "heatmap",           "plmodel_stddev_db",
                                               "heatmap_tx_power_dbm", "ap_rssi_dbm",
                                               "client_tx_power_dbm", "client_tx_power_dbm_is_swept"};
    return f;
}

// k counts from 0 and the message from 1, so k = 0 is reported as AP column 1.
[[noreturn]] void raise_short(const char* what, std::size_t k, const Value& v) {
    runtime::raise(runtime::ids::index, std::string("Unexpected ") + what + ": expected an entry for AP column " +
                                            std::to_string(k + 1) + "; observed " + bridge::variable_disp(v));
}

// Element k of a numeric column, bounds-checked.
double column_entry(const Value& v, std::size_t k, const char* what) {
    if (k >= v.numel() || v.is_struct() || v.is_cell()) raise_short(what, k, v);
    return v.number_at(k);
}

// Row k of a numeric matrix of at least `cols` columns, bounds-checked.
Value matrix_row(const Value& v, std::size_t k, std::size_t cols, const char* what) {
    if (k >= v.rows() || v.cols() < cols || v.ndims() != 2 || v.is_struct() || v.is_cell()) raise_short(what, k, v);
    std::vector<double> row(cols);
    // Elements are stored column by column: with 5 rows, row k = 2 is read from elements 2, 7 and
    // 12.
    for (std::size_t c = 0; c < cols; ++c) row[c] = v.number_at(k + c * v.rows());
    return Value::row(row);
}

const Value& cell_entry(const Value& v, std::size_t k, const char* what) {
    if (!v.is_cell() || k >= v.numel()) raise_short(what, k, v);
    return v.cell_at(k);
}

// A link_info matrix of exactly one entry per client and AP column.
const Value& link_matrix(const Value& link_info, const char* name, std::size_t nc, std::size_t na) {
    // The size must match exactly, since clients and AP columns are later used directly as (i, k)
    // in these matrices.
    const Value& m = link_info.field(name);
    if (m.ndims() != 2 || m.rows() != nc || m.cols() != na) {
        runtime::raise(runtime::ids::dims, std::string("Unexpected link_info.") + name + ": expected " +
                                               std::to_string(nc) + "x" + std::to_string(na) + "; observed " +
                                               bridge::variable_disp(m));
    }
    return m;
}

}  // namespace

struct NodeLocateAllRecords::State {
    // What an AP column gives every client's records, built on first use.
    // A flag is set, under `build`, only once its part is whole; a part that
    // failed is tried again (and fails again) for the next client that needs it.
    struct Column {
        // The release store of a flag pairs with the acquire load in prep_of and info_of: a thread
        // that sees true also sees the finished values and may read them without the lock.
        std::atomic<bool> has_prep{false}, has_info{false};
        Value floor, xyz, start, size, bin;          // location_prep_info
        Value heatmap, stddev, tx_power, swept;      // location_info
    };

    State(const Value& heatmap_info, const Value& datamatrix, bool all)
        : hm(heatmap_info),
          use_all(all),
          nc(datamatrix.field("client_hash_table").rows()),
          na(datamatrix.field("ap_hash_table").rows()),
          columns(na) {
        // With no clients the pointers stay null and the views empty. Nothing reaches them,
        // because Reader::Client::select rejects every row when nc is 0.
        if (nc == 0) return;
        const Value& ap_info = datamatrix.field("ap_info");
        ap_floor = &ap_info.field("floor_id");
        ap_xyz = &ap_info.field("xyz_ft");
        const Value& link_info = datamatrix.field("link_info");
        order = link_matrix(link_info, "order", nc, na).view<double>();
        tx = link_matrix(link_info, "client_tx_power_dbm", nc, na).view<double>();
        pair = link_matrix(link_info, "pair_id", nc, na).view<double>();
        // The batch's own copy when it is edited: the caller's matrix keeps its zeros.
        rssi_matrix = link_matrix(link_info, "ap_rssi_dbm", nc, na);
        // With use_all, select takes every AP column as a candidate whatever its order entry, and
        // an RSSI of 0 reaches the records as NaN.
        if (use_all) {
            for (double& v : rssi_matrix.mutable_view<double>())
                if (v == 0) v = std::nan("");
        }
        // Taken after the edit, because mutable_view can move rssi_matrix to storage of its own,
        // and an earlier view would still show the caller's numbers.
        rssi = rssi_matrix.view<double>();
    }

    // The common case returns without the lock. Otherwise build_prep tests the flag again once the
    // lock is held, as another thread may have built the column in between.
    const Column& prep_of(std::size_t k) {
        Column& c = columns[k];
        if (c.has_prep.load(std::memory_order_acquire)) return c;
        std::lock_guard lock(build);
        build_prep(c, k);
        return c;
    }

    const Column& info_of(std::size_t k) {
        Column& c = columns[k];
        if (c.has_info.load(std::memory_order_acquire)) return c;
        std::lock_guard lock(build);
        // Has to come first: it sets the heatmap pointer that the info part reads below.
        build_prep(c, k);
        if (!c.has_info.load(std::memory_order_relaxed)) {
            if (!stddev_col) {
                stddev_col = &hm.field("plmodel_stddev_db");
                tx_col = &hm.field("heatmap_tx_power_dbm");
                swept_col = &hm.field("client_tx_power_dbm_is_swept");
            }
            c.heatmap = cell_entry(*heatmap, k, "heatmap_info.heatmap");
            c.stddev = Value::scalar(column_entry(*stddev_col, k, "heatmap_info.plmodel_stddev_db"));
            c.tx_power = Value::scalar(column_entry(*tx_col, k, "heatmap_info.heatmap_tx_power_dbm"));
            c.swept = Value::scalar(column_entry(*swept_col, k, "heatmap_info.client_tx_power_dbm_is_swept"));
            c.has_info.store(true, std::memory_order_release);
        }
        return c;
    }

    // Holds `build`.
    void build_prep(Column& c, std::size_t k) {
        // A relaxed load is enough here, since the flag is written only under the mutex that the
        // caller holds.
        if (c.has_prep.load(std::memory_order_relaxed)) return;
        if (!heatmap) {
            heatmap = &hm.field("heatmap");
            start = &hm.field("start_ft");
            bin = &hm.field("bin_ft");
        }
        c.floor = cell_entry(*ap_floor, k, "ap_info.floor_id");
        c.xyz = matrix_row(*ap_xyz, k, 3, "ap_info.xyz_ft");
        c.start = matrix_row(*start, k, 2, "heatmap_info.start_ft");
        const Value& h = cell_entry(*heatmap, k, "heatmap_info.heatmap");
        // The choice step gets only the map's size, such as [40 25] for a 40x25 map; the map
        // itself is attached in info_of.
        c.size = Value::row({static_cast<double>(h.rows()), static_cast<double>(h.cols())});
        c.bin = Value::scalar(column_entry(*bin, k, "heatmap_info.bin_ft"));
        c.has_prep.store(true, std::memory_order_release);
    }

    // A reference, and the pointers and views below lead into the inputs too, so both the heat-map
    // value and the data matrix must outlive the records.
    const Value& hm;
    bool use_all;
    // Declared before columns, whose initialiser reads na; members are initialised in declaration
    // order.
    std::size_t nc, na;
    std::vector<Column> columns;
    // One mutex for all columns, because the field pointers below are filled on first use and
    // serve every column.
    std::mutex build;
    const Value *ap_floor = nullptr, *ap_xyz = nullptr;
    const Value *heatmap = nullptr, *start = nullptr, *bin = nullptr;
    const Value *stddev_col = nullptr, *tx_col = nullptr, *swept_col = nullptr;
    runtime::View<double> order, tx, pair, rssi;
    // Owns the storage that the rssi view reads, so it must live as long as the view.
    Value rssi_matrix;
};

// The client a reader is on: its candidates and their per-link values, kept
// for its location_info.
struct NodeLocateAllRecords::Reader::Client {
    // The largest size_t stands for no client yet. No row can equal it, since select first rejects
    // i >= nc.
    std::size_t current = static_cast<std::size_t>(-1);
    std::vector<std::size_t> candidates;
    std::vector<Value> rssi_of, tx_of, pair_of;

    // The reader's own copies of the columns' small values. Every client's
    // records take references to them; were they the shared ones, workers
    // would contend for their reference counts on every client. The maps
    // themselves stay shared.
    struct OwnColumn {
        bool has_prep = false, has_info = false;
        Value floor, xyz, start, size, bin, heatmap, stddev, tx_power, swept;
    };
    std::vector<OwnColumn> own;

    const OwnColumn& prep_of(State& s, std::size_t k) {
        // Sized once for all AP columns, so that references handed out earlier stay valid when
        // further columns are filled.
        if (own.size() < s.na) own.resize(s.na);
        OwnColumn& o = own[k];
        if (!o.has_prep) {
            const State::Column& c = s.prep_of(k);
            o.floor = unshared(c.floor);
            o.xyz = unshared(c.xyz);
            o.start = unshared(c.start);
            o.size = unshared(c.size);
            o.bin = unshared(c.bin);
            o.has_prep = true;
        }
        return o;
    }

    const OwnColumn& info_of(State& s, std::size_t k) {
        if (own.size() < s.na) own.resize(s.na);
        OwnColumn& o = own[k];
        if (!o.has_info) {
            const State::Column& c = s.info_of(k);
            // location_info also reads start and bin, which belong to the prep part, so that part
            // is copied here as well.
            prep_of(s, k);
            o.heatmap = c.heatmap;
            o.stddev = unshared(c.stddev);
            o.tx_power = unshared(c.tx_power);
            o.swept = unshared(c.swept);
            o.has_info = true;
        }
        return o;
    }

    // Asking for a writable view makes the copy take its own storage; the view itself is dropped.
    // Empty, struct and cell values come back as plain copies.
    static Value unshared(const Value& v) {
        Value c = v;
        if (c.empty() || c.is_struct() || c.is_cell()) return c;
        runtime::visit_storage(c.class_id(), [&](auto t) {
            using T = typename decltype(t)::type;
            (void)c.template mutable_view<T>();
        });
        return c;
    }

    void select(const State& s, std::size_t i) {
        if (i >= s.nc) runtime::raise(runtime::ids::index, "Unexpected client row " + std::to_string(i + 1) +
                                                               ": expected at most " + std::to_string(s.nc));
        // location_info normally follows location_prep_info for the same client and reuses the
        // lists made there.
        if (current == i) return;
        // Candidates stand in AP column order, not by the size of their order entry: without
        // use_all, a row of [2 0 1] gives columns 0 and 2.
        candidates.clear();
        for (std::size_t k = 0; k < s.na; ++k)
            if (s.use_all || s.order(i, k) > 0) candidates.push_back(k);
        const std::size_t n = candidates.size();
        rssi_of.resize(n);
        tx_of.resize(n);
        pair_of.resize(n);
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t k = candidates[j];
            rssi_of[j] = Value::scalar(s.rssi(i, k));
            tx_of[j] = Value::scalar(s.tx(i, k));
            pair_of[j] = Value::scalar(s.pair(i, k));
        }
        current = i;
    }
};

// own_ reaches the State through *this, so s_ has to be initialised before it.
NodeLocateAllRecords::NodeLocateAllRecords(const Value& heatmap_info, const Value& datamatrix, bool use_all_rssis)
    : s_(std::make_unique<State>(heatmap_info, datamatrix, use_all_rssis)), own_(*this) {}

NodeLocateAllRecords::~NodeLocateAllRecords() = default;

std::size_t NodeLocateAllRecords::clients() const noexcept { return s_->nc; }

// This and location_info go through the one built-in reader, so they suit a single thread; threads
// side by side need a Reader each.
Value NodeLocateAllRecords::location_prep_info(std::size_t i) { return own_.location_prep_info(i); }

Value NodeLocateAllRecords::location_info(std::size_t i, const Value& pruned_idx0) {
    return own_.location_info(i, pruned_idx0);
}

// Refers to the records' State without owning it, so a reader must not outlive its records.
NodeLocateAllRecords::Reader::Reader(NodeLocateAllRecords& records)
    : s_(*records.s_), c_(std::make_unique<Client>()) {}

NodeLocateAllRecords::Reader::~Reader() = default;

Value NodeLocateAllRecords::Reader::location_prep_info(std::size_t i) {
    c_->select(s_, i);
    const std::size_t n = c_->candidates.size();
    std::vector<Value> elems;
    elems.reserve(n * 8);
    for (std::size_t j = 0; j < n; ++j) {
        const Client::OwnColumn& c = c_->prep_of(s_, c_->candidates[j]);
        for (const Value* v : Refs{&c.floor, &c.xyz, &c.start, &c.size, &c.bin, &c_->rssi_of[j], &c_->tx_of[j],
                               &c_->pair_of[j]})
            elems.push_back(*v);
    }
    // A client without candidates gets a 0x1 struct array that still has all the field names.
    return Value::struct_array(Dims(n, 1), prep_fields(), std::move(elems));
}

Value NodeLocateAllRecords::Reader::location_info(std::size_t i, const Value& pruned_idx0) {
    c_->select(s_, i);
    const std::size_t n = c_->candidates.size();
    const std::vector<double> pruned = pruned_idx0.to_doubles();
    std::vector<Value> elems;
    elems.reserve(pruned.size() * 8);
    for (double p0 : pruned) {
        // Written as a negated range test so that NaN fails too. With n = 3, the positions 0, 1
        // and 2 pass, while 3, -1 and 1.5 raise. It must precede the cast, which is undefined for
        // a double outside the range of size_t.
        if (!(p0 >= 0 && p0 < static_cast<double>(n)) || p0 != std::floor(p0)) {
            runtime::raise(runtime::ids::index,
                           "Unexpected pruned_idx0: expected positions in the AP list of " + std::to_string(n) +
                               "; observed " + bridge::variable_disp(pruned_idx0));
        }
        // j is a place in the candidate list, not an AP column: with candidates 0 and 2, position
        // 1 means column 2. The per-link values go by j, the column values by the column.
        const std::size_t j = static_cast<std::size_t>(p0);
        const Client::OwnColumn& c = c_->info_of(s_, c_->candidates[j]);
        for (const Value* v : Refs{&c.start, &c.bin, &c.heatmap, &c.stddev, &c.tx_power, &c_->rssi_of[j],
                               &c_->tx_of[j], &c.swept})
            elems.push_back(*v);
    }
    // One element per pruned position, in the order given; a repeated position gives a repeated
    // element.
    return Value::struct_array(Dims(pruned.size(), 1), info_fields(), std::move(elems));
}

}  // namespace halqon::location
