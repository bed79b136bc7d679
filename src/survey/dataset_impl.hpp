// Datasets: column struct arrays of RSSI samples, one element per sample, with
// the fields dataset_id, ap_mac_address, ap_floor_id, ap_xyz_ft,
// ap_azimuth_rad, ap_elevation_rad, ap_antenna_name, ap_tx_power_dbm, ap_band,
// ap_rssi_dbm, client_floor_id, client_xyz_ft, client_tx_power_dbm, pair_id
// and count (count may be missing on input and then counts 1).
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "runtime/value.hpp"
#include "survey/dataset_records.hpp"

namespace halqon::survey {

struct DatasetOutputs {
    runtime::Value out1, out2, out3;
};

// The entry in its method form: method_str and the method's inputs in order
// (in1, in2; those a method does not use are ignored). Fails with
// "dataset_impl02:system" on an unknown method; asking for more results than the
// method gives fails with the runtime's argument error.
DatasetOutputs dataset_impl(const runtime::Value& method_str, std::span<const runtime::Value> inputs,
                            std::size_t nargout = 1);

// "init": the empty dataset, 0x1 with the fifteen fields in order.
runtime::Value dataset_init();

struct DatasetValidation {
    runtime::Value dataset_valid;  // the kept samples, in input order, with all their fields
    runtime::Value valid_idx;      // their 1-based positions, a column (0x1 when none)
};
// "validate": checks (while input_checking_enable is set), adds count, drops
// samples whose band and antenna the antenna table lacks and, unless
// keep_different_floor is given and is not all zeros, samples whose AP and
// client floors differ. Absent and empty keep_different_floor differ: an
// empty one keeps such samples.
DatasetValidation dataset_validate(const runtime::Value& dataset,
                                   const std::optional<runtime::Value>& keep_different_floor = std::nullopt);

// The same validation, giving besides the columns of the kept samples that an
// add of dataset_valid takes (datamatrix_add), read in the same pass over the
// records. None when some record holds a value that the add has to refuse
// itself; results and failures are those of dataset_validate.
struct DatasetValidationForAdd {
    DatasetValidation validation;
    std::optional<DatasetColumns> columns;
};
DatasetValidationForAdd dataset_validate_for_add(const runtime::Value& dataset,
                                                 const std::optional<runtime::Value>& keep_different_floor =
                                                     std::nullopt);

// "get_ap_info": the AP records of the samples, Nx1 in element form.
runtime::Value dataset_get_ap_info(const runtime::Value& dataset);
// "upgrade_cd": count = 1 in every element; "downgrade_cd": without count.
runtime::Value dataset_upgrade_cd(const runtime::Value& dataset);
runtime::Value dataset_downgrade_cd(const runtime::Value& dataset);

}  // namespace halqon::survey
