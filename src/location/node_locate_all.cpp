#include "location/node_locate_all.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "geometry/heatmap_extent_to_rails_and_regions_line.hpp"
#include "location/heatmap_get_pdf_censored_log.hpp"
#include "location/lcs_node_locate_impl.hpp"
#include "location/location_info_build_heatmap_all.hpp"
#include "location/node_locate_all_records.hpp"
#include "location/node_locate_prepare_impl.hpp"
#include "location/record_fields.hpp"
#include "runtime/error.hpp"
#include "runtime/parallel.hpp"

namespace halqon::location {

using runtime::Value;

namespace {

// Whole-text comparison, case-sensitive; anything that is not text equals nothing.
bool same_text(const Value& a, const Value& b) {
    return a.is_char() && b.is_char() && a.dims() == b.dims() && a.to_u16string() == b.to_u16string();
}

// Clients whose kernels run together.
constexpr std::size_t kLocateGroup = 4;

[[noreturn]] void raise_short(const char* what, std::size_t nc, const Value& v) {
    runtime::raise(runtime::ids::index, std::string("Unexpected ") + what + ": expected one entry per client (" +
                                            std::to_string(nc) + "); observed " + bridge::variable_disp(v));
}

}  // namespace

NodeLocateAllResult node_locate_all(const Value& heatmap_info, const Value& datamatrix,
                                    const Value& rails_and_regions_line_info) {
    std::vector<NodeLocateAllResult> done;
    node_locate_all_batches({&heatmap_info, 1}, datamatrix, rails_and_regions_line_info, done);
    return std::move(done.front());
}

void node_locate_all_batches(std::span<const Value> heatmap_infos, const Value& datamatrix,
                             const Value& rails_and_regions_line_info, std::vector<NodeLocateAllResult>& done) {
    runtime::Frame frame("node_locate_all");
    done.clear();
    const std::size_t nb = heatmap_infos.size();
    if (nb == 0) return;
    const Value rssi_cutoff_dbm = bridge::parameter_get("rssi_sensitivity_cutoff_dbm");
    const bool use_all_rssis = detail::scalar_of(bridge::parameter_get("node_locate_all_use_all_rssis"),
                                                 "node_locate_all_use_all_rssis") != 0;

    const std::size_t nc = datamatrix.field("client_hash_table").rows();
    const Value& client_info = datamatrix.field("client_info");
    const Value& true_floor_id = client_info.field("floor_id");
    const Value& client_xyz = client_info.field("xyz_ft");
    if (nc > 0 && (!true_floor_id.is_cell() || true_floor_id.numel() < nc))
        raise_short("client_info.floor_id", nc, true_floor_id);
    if (nc > 0 && (client_xyz.ndims() != 2 || client_xyz.rows() < nc || client_xyz.cols() < 2 ||
                   client_xyz.is_struct() || client_xyz.is_cell()))
        raise_short("client_info.xyz_ft", nc, client_xyz);

    std::vector<double> true_xy(nc * 2);
    for (std::size_t i = 0; i < nc; ++i) {
        true_xy[i] = client_xyz.number_at(i);
        true_xy[i + nc] = client_xyz.number_at(i + client_xyz.rows());
    }
    const Value true_xy_ft = Value::matrix(nc, 2, true_xy);

    // One batch's own state. A batch's readers and layer caches go as soon as
    // its last group is done, so that batches located together hold about as
    // much memory at a time as one.
    struct WorkerState {
        WorkerState(NodeLocateAllRecords& r, StackLayerCache& shared) : reader(r), layers(shared) {}
        NodeLocateAllRecords::Reader reader;
        StackLayerCache layers;
    };
    struct Batch {
        std::unique_ptr<NodeLocateAllRecords> records;
        std::unique_ptr<StackLayerCache> shared_layers;
        std::vector<std::unique_ptr<WorkerState>> workers;
        std::vector<Value> chosen_floor;
        std::vector<double> est_xy, est_floor_xy;
        std::atomic<std::size_t> groups_left{0};
    };
    const std::size_t groups = (nc + kLocateGroup - 1) / kLocateGroup;
    std::vector<std::unique_ptr<Batch>> batches;
    for (std::size_t b = 0; b < nb; ++b) batches.push_back(std::make_unique<Batch>());

    const auto collect = [&](std::size_t whole) {
        done.reserve(whole);
        for (std::size_t b = 0; b < whole; ++b) {
            Batch& batch = *batches[b];
            NodeLocateAllResult r;
            r.true_floor_id = true_floor_id;
            r.true_xy_ft = true_xy_ft;
            r.estimated_floor_id = Value::cell(nc, 1);
            for (std::size_t i = 0; i < nc; ++i) {
                if (batch.chosen_floor.empty())
                    r.estimated_floor_id.set_cell(i, Value::empty_of(runtime::ClassId::Char));
                else
                    r.estimated_floor_id.set_cell(i, std::move(batch.chosen_floor[i]));
            }
            batch.est_xy.resize(nc * 2);
            batch.est_floor_xy.resize(nc * 2);
            r.estimated_xy_ft = Value::matrix(nc, 2, batch.est_xy);
            r.estimated_floor_xy_ft = Value::matrix(nc, 2, batch.est_floor_xy);
            done.push_back(std::move(r));
        }
    };
    if (nc > 0) {
        // The records check what they read of the data matrix, the same for
        // every batch: either all are made or the first fails.
        for (std::size_t b = 0; b < nb; ++b)
            batches[b]->records = std::make_unique<NodeLocateAllRecords>(heatmap_infos[b], datamatrix, use_all_rssis);
        // What the clients read of the parameter table and the process-wide
        // table of the censored term is taken or filled here, before they run
        // side by side.
        const PrepareParams prepare_params = prepare_params_read();
        const LocateParams locate_params = locate_params_read();
        gaussian_cdf_sqrtlog_table_fill();
        const std::size_t slots = std::max(runtime::worker_count(), runtime::worker_index() + 1);
        for (std::size_t b = 0; b < nb; ++b) {
            Batch& batch = *batches[b];
            // Each worker has its own reader and layer cache, made on its
            // first client. Clients that keep the same APs read the same
            // layers: each is built once a batch, and the workers' caches share it.
            batch.shared_layers = std::make_unique<StackLayerCache>();
            batch.workers.resize(slots);
            batch.chosen_floor.resize(nc);
            batch.est_xy.resize(nc * 2);
            batch.est_floor_xy.resize(nc * 2);
            batch.groups_left.store(groups, std::memory_order_relaxed);
        }
        // A client up to its kernel, and from its kernel on.
        struct Client {
            NodeLocatePrepareResult choice;
            Value floor_rails;
            LocateJob job;
        };
        const auto begin = [&](WorkerState& w, std::size_t i) {
            Client c;
            c.choice = node_locate_prepare_impl(w.reader.location_prep_info(i), prepare_params);
            const Value location_info = w.reader.location_info(i, c.choice.pruned_idx0);
            c.floor_rails =
                geometry::rails_and_regions_line_info_get_floor(rails_and_regions_line_info, c.choice.chosen_floor_id);
            const LocateOptions options{&w.layers, true, &locate_params};
            c.job = lcs_node_locate_begin(location_info, c.choice.search_rectangle_ft, rssi_cutoff_dbm, c.floor_rails,
                                          options);
            return c;
        };
        const auto finish = [&](Batch& batch, std::size_t i, Client& c) {
            const LcsNodeLocateResult loc = lcs_node_locate_finish(c.job);
            const double x = detail::number_of(loc.xy_ft, 0, 2, "xy_ft");
            const double y = detail::number_of(loc.xy_ft, 1, 2, "xy_ft");
            batch.est_xy[i] = x;
            batch.est_xy[i + nc] = y;
            // Another floor than the client's own: not comparable.
            const bool own_floor = same_text(c.choice.chosen_floor_id, true_floor_id.cell_at(i));
            constexpr double kInf = std::numeric_limits<double>::infinity();
            batch.est_floor_xy[i] = own_floor ? x : kInf;
            batch.est_floor_xy[i + nc] = own_floor ? y : kInf;
            batch.chosen_floor[i] = c.choice.chosen_floor_id;
        };
        // The lowest batch whose group failed; the batches before it are whole.
        std::atomic<std::size_t> failed_batch{nb};
        // Clients go in groups whose kernels run together: the layers they
        // share then pass through the caches once a group. The groups of
        // every batch form one loop, batch after batch, so that no worker
        // waits between batches for the last group of the one before.
        try {
            runtime::parallel_for(nb * groups, [&](std::size_t item) {
                const std::size_t b = item / groups, g = item % groups;
                Batch& batch = *batches[b];
                try {
                    std::unique_ptr<WorkerState>& w = batch.workers.at(runtime::worker_index());
                    if (!w) w = std::make_unique<WorkerState>(*batch.records, *batch.shared_layers);
                    const std::size_t first = g * kLocateGroup, last = std::min(nc, first + kLocateGroup);
                    try {
                        std::vector<Client> clients;
                        clients.reserve(last - first);
                        std::vector<LocateJob*> jobs;
                        for (std::size_t i = first; i < last; ++i) {
                            clients.push_back(begin(*w, i));
                            jobs.push_back(&clients.back().job);
                        }
                        lcs_node_locate_run(jobs);
                        for (std::size_t i = first; i < last; ++i) finish(batch, i, clients[i - first]);
                    } catch (...) {
                        // Some client of the group failed: the group again, a client at
                        // a time, so that the first failure is raised as it is alone.
                        for (std::size_t i = first; i < last; ++i) {
                            Client c = begin(*w, i);
                            LocateJob* const one[] = {&c.job};
                            lcs_node_locate_run(one);
                            finish(batch, i, c);
                        }
                    }
                } catch (...) {
                    std::size_t seen = failed_batch.load(std::memory_order_relaxed);
                    while (b < seen && !failed_batch.compare_exchange_weak(seen, b, std::memory_order_relaxed)) {
                    }
                    throw;
                }
                if (batch.groups_left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                    batch.workers.clear();
                    batch.shared_layers.reset();
                }
            });
        } catch (...) {
            // The batches before the failing one are whole; the error goes on.
            collect(failed_batch.load());
            throw;
        }
    }
    collect(nb);
}

}  // namespace halqon::location
