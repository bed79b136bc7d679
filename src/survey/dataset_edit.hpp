// Dataset queries and edits: the distinct APs and client locations of a
// dataset, and appending and removing samples. Pure functions of validated
// datasets; a missing field or a value that cannot be read fails with the
// runtime's error and no partial result.
#pragma once

#include "runtime/value.hpp"

namespace halqon::survey {

struct DatasetUnique {
    runtime::Value records;     // K x 1, the first sample of each group
    runtime::Value first_idx;   // K x 1, ascending 1-based positions of those samples
    runtime::Value group_idx;   // N x 1, each sample's entry in records
};
// "get_ap_info_unique": APs equal in every field but MAC address and
// transmit power are one AP (numbers exactly, NaN equals nothing).
DatasetUnique dataset_get_ap_info_unique(const runtime::Value& dataset);
// "get_client_loc_unique": by client_floor_id and client_xyz_ft.
DatasetUnique dataset_get_client_loc_unique(const runtime::Value& dataset);

// "add": dataset_in followed by the fifteen fields of each element of
// dataset_new, as a column.
runtime::Value dataset_add(const runtime::Value& dataset_in, const runtime::Value& dataset_new);
// "delete": without the samples whose dataset_id occurs in dataset_new.
runtime::Value dataset_delete(const runtime::Value& dataset_in, const runtime::Value& dataset_new);
// "delete_by_floor_id_xyz_ft": without the samples taken at a client
// location of dataset_new (floor text and position exactly equal).
runtime::Value dataset_delete_by_floor_id_xyz_ft(const runtime::Value& dataset_in, const runtime::Value& dataset_new);

}  // namespace halqon::survey
