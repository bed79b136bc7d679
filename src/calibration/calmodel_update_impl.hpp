// One survey batch into an open calibration model, or out of it: the caches
// and data matrices change, the progress image is redrawn around the batch,
// both bands are fitted again, the progress is counted and the image written.
// The record given is not changed; the new one is returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "runtime/value.hpp"

namespace halqon::calibration {

struct CalmodelUpdateResult {
    runtime::Value calmodel;
    runtime::Value plmodel_a, plmodel_bg, err_a, err_bg;
    runtime::Value relative_progress_a_bg, measurements_a_bg_num, locations_a_bg_num;
};

// is_delete 0 adds the batches, 1 deletes the samples at their client floor
// and position, 2 deletes by dataset_id. An empty dataset_accuracy stands for
// the empty dataset; an empty filename writes no file. Five failed writes
// fail with "calmodel_update_impl07:system".
CalmodelUpdateResult calmodel_update_impl(const runtime::Value& calmodel, const runtime::Value& dataset,
                                          const runtime::Value& dataset_accuracy, const runtime::Value& filename,
                                          const runtime::Value& is_delete);

// How the progress image reaches its file: write() takes the pixels in file
// order (rows of the picture, top first, 0-based palette indices) and raises
// an EngineError on failure; pause() runs between failed attempts.
struct CalimageWriter {
    std::function<void(std::span<const std::uint8_t> pixel_rows, std::size_t rows, std::size_t cols,
                       const runtime::Value& color_map, const runtime::Value& filename)>
        write;
    std::function<void()> pause;
};

// The writer in use: the runtime's image file writer and a 0.1 s sleep.
// Tests put their own in its place and restore it.
CalimageWriter& calimage_writer();
CalimageWriter default_calimage_writer();

}  // namespace halqon::calibration
