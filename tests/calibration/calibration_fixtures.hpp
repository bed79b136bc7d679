// Small data matrices for the calibration tests: clients by APs, every link
// matrix given column-major.
#pragma once

#include <string>
#include <vector>

#include "runtime/value.hpp"

namespace halqon::testing {

// One client-to-AP entry of the fixture. Both client and ap are 0-based and must stay below nc and
// the number of bands, since make_datamatrix uses them unchecked to index its arrays.
struct Link {
    std::size_t client, ap;
    double rssi, ten_log10_distance_m, pathgain_db;
};

// Spreads the sparse link list over dense nc x na matrices, with na taken from the length of
// ap_band. A pair that is not listed keeps 0 in each matrix. Clients beyond the end of client_xy
// sit at the origin, and clients or APs beyond the end of their floor list are on "f1".
inline runtime::Value make_datamatrix(std::size_t nc, std::vector<double> ap_band, const std::vector<Link>& links,
                                      std::vector<std::vector<double>> client_xy = {},
                                      std::vector<std::string> client_floor = {},
                                      std::vector<std::string> ap_floor = {}) {
    using runtime::Value;
    const std::size_t na = ap_band.size();
    std::vector<double> order(nc * na, 0), rssi(nc * na, 0), dist(nc * na, 0), gain(nc * na, 0), zero(nc * na, 0);
    double k = 0;
    for (const Link& l : links) {
        // Column-major slot: with nc = 2, client 1 on AP 1 lands at 1 + 2 * 1 = 3.
        const std::size_t p = l.client + nc * l.ap;
        // Links are numbered from 1 in list order, so 0 marks a pair without a link. A pair listed
        // twice keeps the later number and values.
        order[p] = ++k;
        rssi[p] = l.rssi;
        dist[p] = l.ten_log10_distance_m;
        gain[p] = l.pathgain_db;
    }
    const runtime::Dims d(nc, na);
    // Takes its vector by value, so zero can fill several fields.
    auto m = [&](std::vector<double> v) { return Value::from_vector(d, std::move(v)); };
    Value cf = Value::cell(nc, 1), af = Value::cell(na, 1);
    std::vector<double> xyz(nc * 3, 0);
    for (std::size_t i = 0; i < nc; ++i) {
        cf.set_cell(i, Value::text(i < client_floor.size() ? client_floor[i] : "f1"));
        if (i < client_xy.size()) {
            xyz[i] = client_xy[i][0];
            // x fills the first nc slots and y the next nc; z stays 0.
            xyz[i + nc] = client_xy[i][1];
        }
    }
    for (std::size_t j = 0; j < na; ++j) af.set_cell(j, Value::text(j < ap_floor.size() ? ap_floor[j] : "f1"));
    return Value::make_struct({
        {"client_hash_table", Value::zeros(nc, 2)},
        {"ap_hash_table", Value::zeros(na, 2)},
        {"client_info", Value::make_struct({{"floor_id", cf},
                                            {"xyz_ft", Value::from_vector(runtime::Dims(nc, 3), std::move(xyz))}})},
        {"ap_info", Value::make_struct({{"band", Value::col(ap_band)}, {"floor_id", af}})},
        {"link_info", Value::make_struct({{"order", m(order)},
                                          {"count", m(zero)},
                                          {"client_tx_power_dbm", m(zero)},
                                          {"ap_rssi_dbm", m(rssi)},
                                          {"ten_log10_distance_m", m(dist)},
                                          {"antenna_gain_db", m(zero)},
                                          {"pathgain_db", m(gain)}})},
    });
}

}  // namespace halqon::testing
