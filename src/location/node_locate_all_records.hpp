// The two per-client records of the batch location, read from a data matrix
// and a heatmap_info in column form: the AP list of the floor and AP choice,
// and the location input of the APs it keeps. Field positions and each AP
// column's share are resolved once; heat maps are referenced, never copied.
#pragma once

#include <cstddef>
#include <memory>

#include "runtime/value.hpp"

namespace halqon::location {

class NodeLocateAllRecords {
    struct State;

public:
    // use_all_rssis: every AP column is a candidate of every client, and a
    // stored RSSI of 0 (no sample) reads as NaN; the data matrix is not changed.
    // Sizes that the reads stand on are checked here or on first use. Both
    // inputs are referenced, not copied: they must outlive the object.
    NodeLocateAllRecords(const runtime::Value& heatmap_info, const runtime::Value& datamatrix, bool use_all_rssis);
    ~NodeLocateAllRecords();
    NodeLocateAllRecords(const NodeLocateAllRecords&) = delete;
    NodeLocateAllRecords& operator=(const NodeLocateAllRecords&) = delete;

    std::size_t clients() const noexcept;

    // The records of one client at a time. Clients located side by side use
    // one reader per thread: what an AP column gives every client is built
    // once, by whichever reader needs it first, and then only read.
    class Reader {
    public:
        explicit Reader(NodeLocateAllRecords& records);
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        // location_prep_info of client i (0-based): one element per candidate AP column, ascending.
        runtime::Value location_prep_info(std::size_t i);
        // location_info of client i: the candidates at pruned_idx0 (0-based positions in
        // location_prep_info), in that order.
        runtime::Value location_info(std::size_t i, const runtime::Value& pruned_idx0);

    private:
        struct Client;
        State& s_;
        std::unique_ptr<Client> c_;
    };

    // The same reads through the object's own reader (one thread).
    runtime::Value location_prep_info(std::size_t i);
    runtime::Value location_info(std::size_t i, const runtime::Value& pruned_idx0);

private:
    std::unique_ptr<State> s_;
    Reader own_;
};

}  // namespace halqon::location
