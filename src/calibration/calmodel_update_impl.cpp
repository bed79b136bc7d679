/*
 * Applies one batch of survey samples to a calibration model record and returns the changed record
 * with new fits and progress figures. Both batches are validated, then either merged into the
 * caches and data matrices, or removed from the caches and the matrices rebuilt. The new matrices
 * go into the record before the image update and the fit, which are both fed from it. The image is
 * written last through a replaceable writer with retries; if that fails for good, the exception
 * leaves before a result exists, so the caller gets no new record to store.
 */
#include "calibration/calmodel_update_impl.hpp"

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "calibration/calimage_info.hpp"
#include "calibration/calmodel_compute_plmodel_impl.hpp"
#include "calibration/calmodel_get_progress_impl.hpp"
#include "runtime/error.hpp"
#include "runtime/image_file.hpp"
#include "survey/datamatrix_add.hpp"
#include "survey/dataset_edit.hpp"
#include "survey/dataset_impl.hpp"

namespace halqon::calibration {

using runtime::Value;

namespace {

// Counts all writes, the first included, so there are at most four pauses between them.
constexpr int kAttemptNum = 5;

// Empty text of any two-dimensional shape passes, because it asks for no file; other text must be
// a single row.
bool is_filename(const Value& v) { return v.is_char() && v.ndims() == 2 && (v.empty() || v.rows() == 1); }

// The shape is settled before element 0 is read. The comparison is exact, so 1.5 and NaN are
// refused.
bool is_delete_value(const Value& v) {
    if (!(v.is_numeric() && v.ndims() == 2 && v.rows() == 1 && v.cols() == 1) || v.is_complex()) return false;
    const double d = v.number_at(0);
    return d == 0 || d == 1 || d == 2;
}

// The branch tests of an unchecked is_delete: a condition holds when the value
// is not empty and every element meets it (NaN meets none).
template <class Pred>
bool all_of(const Value& v, Pred pred) {
    // An empty value or another type answers false, so with checking off it takes the adding
    // branch. [1 2] is above 0 throughout but not 1 throughout, so it deletes by dataset_id.
    if (v.empty() || !(v.is_numeric() || v.is_logical() || v.is_char())) return false;
    for (std::size_t i = 0; i < v.numel(); ++i)
        if (!pred(v.number_at(i))) return false;
    return true;
}

// The samples of the batch on the floor that the image shows, in batch order.
Value samples_on_floor(const Value& dataset, const Value& floor_id) {
    // A negative index means that the field does not exist; then no sample is kept.
    const std::ptrdiff_t pos = dataset.field_index("client_floor_id");
    std::vector<std::size_t> keep;
    if (pos >= 0 && floor_id.is_char()) {
        const std::u16string floor = floor_id.to_u16string();
        for (std::size_t i = 0; i < dataset.numel(); ++i) {
            const Value& f = dataset.field_at(static_cast<std::size_t>(pos), i);
            if (f.is_char() && f.to_u16string() == floor) keep.push_back(i);
        }
    }
    // With nothing to drop, the batch goes back in its own shape, which also covers an empty
    // batch. Otherwise the result is a column: 2 matches among 5 samples give 2x1.
    if (keep.size() == dataset.numel()) return dataset;
    const std::vector<std::string>& names = dataset.field_names();
    // The field names are carried over, so even a result without samples has the fields of the
    // batch.
    Value out = Value::struct_array(runtime::Dims(keep.size(), 1), names);
    for (std::size_t k = 0; k < keep.size(); ++k) {
        for (std::size_t f = 0; f < names.size(); ++f) out.set_field_at(f, dataset.field_at(f, keep[k]), k);
    }
    return out;
}

// The writer takes palette indices as bytes, picture rows first.
std::vector<std::uint8_t> pixel_rows_of(const Value& calimage) {
    const auto img = calimage.view<double>();
    const std::size_t rows = img.rows(), cols = img.cols();
    std::vector<std::uint8_t> px(rows * cols);
    for (std::size_t c = 0; c < cols; ++c) {
        for (std::size_t r = 0; r < rows; ++r) {
            const double v = img(r, c);
            // The row-first index puts pixel (1, 2) of a 2x3 image at 1 * 3 + 2 = 5. Values are
            // clamped before the cast, since converting an out-of-range double to a byte is
            // undefined: 300 gives 255, -3 gives 0, and NaN fails both tests and gives 0.
            px[r * cols + c] = v >= 255 ? 255 : v > 0 ? static_cast<std::uint8_t>(std::round(v)) : 0;
        }
    }
    return px;
}

// The display of calimage + 1, which shows values only for a row of at most
// two pixels: only that case needs the sum itself.
std::string shifted_image_disp(const Value& calimage) {
    if (calimage.ndims() == 2 && calimage.rows() <= 1 && calimage.cols() <= 2) {
        std::vector<double> v = calimage.to_doubles();
        for (double& x : v) x += 1;
        return bridge::variable_disp(Value::from_vector(calimage.dims(), std::move(v)));
    }
    // Larger images are described by class and size alone, so their pixels are not copied for the
    // message.
    return "double" + calimage.dims().to_string();
}

// With checking off the filename may be something other than text, and the error message must
// still be built.
std::string filename_text(const Value& filename) {
    return filename.is_char() ? filename.to_string() : bridge::variable_disp(filename);
}

void write_calimage(const Value& calimage_info, const Value& filename) {
    const Value& calimage = calimage_info.field("calimage");
    const Value& color_map = calimage_info.field("color_map");
    // Converted once, outside the loop, so every attempt writes the same bytes.
    const std::vector<std::uint8_t> px = pixel_rows_of(calimage);
    const CalimageWriter& writer = calimage_writer();
    // The loop has no end test: it leaves by the return after a successful write or by the raise
    // on the fifth failure. Only an EngineError is retried; another exception passes straight
    // through.
    for (int attempt = 1;; ++attempt) {
        try {
            writer.write(px, calimage.rows(), calimage.cols(), color_map, filename);
            return;
        } catch (const runtime::EngineError& e) {
            if (attempt == kAttemptNum) {
                runtime::raise("calmodel_update_impl07:system",
                               "Unexpected inability to imwrite calmodel progress image " +
                                   shifted_image_disp(calimage) + " with colormap " + bridge::variable_disp(color_map) +
                                   " to " + filename_text(filename) + ": " + e.message());
            }
        }
        writer.pause();
    }
}

}  // namespace

// Gives a new pair of functions on each call, so a replaced writer can be set back to the
// defaults.
CalimageWriter default_calimage_writer() {
    return {[](std::span<const std::uint8_t> pixel_rows, std::size_t rows, std::size_t cols, const Value& color_map,
               const Value& filename) { runtime::imwrite_rows(pixel_rows, rows, cols, color_map, filename); },
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }};
}

// One writer for the whole process, built on first use. Assigning through the reference changes it
// for all later image writes.
CalimageWriter& calimage_writer() {
    static CalimageWriter writer = default_calimage_writer();
    return writer;
}

CalmodelUpdateResult calmodel_update_impl(const Value& calmodel_in, const Value& dataset_in,
                                          const Value& dataset_accuracy_in, const Value& filename,
                                          const Value& is_delete) {
    runtime::Frame frame("calmodel_update_impl");
    // Replaced before validation, so that dataset_validate receives a proper empty dataset in
    // place of a bare empty value.
    const Value dataset_accuracy_raw = dataset_accuracy_in.empty() ? survey::dataset_init() : dataset_accuracy_in;
    const bool checking = bridge::input_checking_enabled();
    // The batches are validated before filename and is_delete are checked, so a bad batch is
    // reported first.
    const Value dataset = survey::dataset_validate(dataset_in).dataset_valid;
    const Value dataset_accuracy = survey::dataset_validate(dataset_accuracy_raw).dataset_valid;
    if (checking) {
        if (!is_filename(filename)) {
            runtime::raise("calmodel_update_impl05:system",
                           "Unexpected filename: expected string; observed " + bridge::variable_disp(filename));
        }
        if (!is_delete_value(is_delete)) {
            runtime::raise("calmodel_update_impl06:system",
                           "Unexpected is_delete: expected 0, 1 or 2; observed " + bridge::variable_disp(is_delete));
        }
    }

    Value calmodel = calmodel_in;
    Value cache = calmodel.field("dataset_cache");
    Value cache_accuracy = calmodel.field("dataset_accuracy_cache");
    Value datamatrix, datamatrix_accuracy;
    // 2 passes this test but fails the inner one, which separates deletion by dataset_id from
    // deletion by position.
    if (all_of(is_delete, [](double d) { return d > 0; })) {
        if (all_of(is_delete, [](double d) { return d == 1; })) {
            cache = survey::dataset_delete_by_floor_id_xyz_ft(cache, dataset);
            cache_accuracy = survey::dataset_delete_by_floor_id_xyz_ft(cache_accuracy, dataset_accuracy);
        } else {
            cache = survey::dataset_delete(cache, dataset);
            cache_accuracy = survey::dataset_delete(cache_accuracy, dataset_accuracy);
        }
        // After a deletion the matrices are built again from all the samples left, starting from
        // an empty value, so the caches must be reduced first.
        datamatrix = survey::datamatrix_add(Value(), cache);
        datamatrix_accuracy = survey::datamatrix_add(Value(), cache_accuracy);
    } else {
        cache = survey::dataset_add(cache, dataset);
        cache_accuracy = survey::dataset_add(cache_accuracy, dataset_accuracy);
        // Only the batch goes in, because the stored matrix already stands for the earlier
        // samples; passing the whole cache would hand those in twice.
        datamatrix = survey::datamatrix_add(calmodel.field("datamatrix"), dataset);
        datamatrix_accuracy = survey::datamatrix_add(calmodel.field("datamatrix_accuracy"), dataset_accuracy);
    }
    calmodel.set_field("dataset_cache", std::move(cache));
    calmodel.set_field("dataset_accuracy_cache", std::move(cache_accuracy));
    // Not moved, unlike the accuracy matrix, because the image update and the progress count below
    // still read datamatrix.
    calmodel.set_field("datamatrix", datamatrix);
    calmodel.set_field("datamatrix_accuracy", std::move(datamatrix_accuracy));

    // Taken from the batch as given, in deletions too, so the image is updated around the batch's
    // own samples.
    const Value changed = samples_on_floor(dataset, calmodel.field("active_floor_id"));
    calmodel.set_field("calimage_info", calimage_info_update(calmodel.field("calimage_info"), datamatrix, changed));

    // The fit is given the record, so it must follow the set_field calls above to see this batch.
    // Its fifth output stays in the record; the first four go to the caller.
    CalmodelComputePlmodelResult fit = calmodel_compute_plmodel_impl(calmodel, Value::scalar(1));
    calmodel.set_field("z_tobin", std::move(fit.out5));

    const Progress progress = calmodel_get_progress_impl(datamatrix);

    // The image is read from calmodel, so this must come before the record is moved into the
    // result.
    if (!filename.empty()) write_calimage(calmodel.field("calimage_info"), filename);

    CalmodelUpdateResult out;
    out.calmodel = std::move(calmodel);
    out.plmodel_a = std::move(fit.out1);
    out.plmodel_bg = std::move(fit.out2);
    out.err_a = std::move(fit.out3);
    out.err_bg = std::move(fit.out4);
    out.relative_progress_a_bg = row_of(progress.relative);
    out.measurements_a_bg_num = row_of(progress.measurements);
    out.locations_a_bg_num = row_of(progress.locations);
    return out;
}

}  // namespace halqon::calibration
