/*
 * Turns a method name and its inputs into a call of the function that does the work, and packs the
 * results into up to three outputs. One table holds the names with their input and result limits,
 * so the argument checks are done here, ahead of the switch. The switch relies on them: it indexes
 * inputs without looking at the size again. No state is kept between calls.
 */
#include "survey/datamatrix_impl.hpp"

#include <array>
#include <string>

#include "bridge/value_display.hpp"
#include "runtime/error.hpp"
#include "survey/datamatrix_add.hpp"
#include "survey/datamatrix_ap2ap.hpp"
#include "survey/datamatrix_convert.hpp"
#include "survey/datamatrix_keys.hpp"
#include "survey/datamatrix_select.hpp"

namespace halqon::survey {
namespace {

using runtime::raise;
using runtime::Value;

// A new method needs an enumerator, a row in kMethods and a case in the switch.
enum class Method {
    add,
    delete_,
    select_a,
    select_bg,
    select_by_idx,
    select_by_mask,
    select_ap_by_dataset,
    select_ap_by_ap_info,
    select_ap_by_idx,
    compute_ap_hash,
    convert_to_dataset,
    ap2ap_rssi_dbm,
    make_canonical,
};

struct MethodInfo {
    const char16_t* text;
    Method method;
    std::size_t inputs;   // required after the method, datamatrix_in included
    std::size_t results;  // at most
};

// Rows are found by their text, so their order is free. The inputs column must cover the highest
// index the method's case reads: ap2ap_rssi_dbm reads inputs[4] and so needs 5.
constexpr std::array<MethodInfo, 13> kMethods = {{
    {u"add", Method::add, 2, 1},
    {u"delete", Method::delete_, 2, 1},
    {u"select_a", Method::select_a, 1, 1},
    {u"select_bg", Method::select_bg, 1, 1},
    {u"select_by_idx", Method::select_by_idx, 3, 1},
    {u"select_by_mask", Method::select_by_mask, 2, 3},
    {u"select_ap_by_dataset", Method::select_ap_by_dataset, 2, 2},
    {u"select_ap_by_ap_info", Method::select_ap_by_ap_info, 2, 2},
    {u"select_ap_by_idx", Method::select_ap_by_idx, 2, 2},
    {u"compute_ap_hash", Method::compute_ap_hash, 2, 1},
    {u"convert_to_dataset", Method::convert_to_dataset, 1, 1},
    {u"ap2ap_rssi_dbm", Method::ap2ap_rssi_dbm, 5, 1},
    {u"make_canonical", Method::make_canonical, 1, 1},
}};

// The whole text must match, case included. A value that is not row text skips the search and
// fails with the same error as an unknown name. The reference points into the constant table and
// stays valid.
const MethodInfo& find_method(const Value& method_str) {
    if (method_str.is_row_text()) {
        const std::u16string text = method_str.to_u16string();
        for (const MethodInfo& m : kMethods)
            if (text == m.text) return m;
    }
    raise("datamartix_impl02:system",
          "Unexpected datamatrix_impl method_str: expected one of add, delete, select_a, select_b, select_ap, "
          "antenna_gain, make_canonical; observed " +
              bridge::variable_disp(method_str));
}

// Both results are filled whatever nargout was; the third stays a default value.
DatamatrixOutputs ap_outputs(ApSelection r) { return {std::move(r.datamatrix), std::move(r.ap_info), {}}; }

}  // namespace

DatamatrixOutputs datamatrix_impl(const Value& method_str, std::span<const Value> inputs, std::size_t nargout) {
    runtime::Frame frame("datamatrix_impl");
    // The limit of 5 leaves out the method itself, which the message counts.
    if (inputs.size() > 5) raise(runtime::ids::args, "Too many input arguments: datamatrix_impl takes at most 6");
    // An empty value of any class is replaced before the method is known, so the functions called
    // below do not meet it.
    const Value datamatrix_in = inputs.empty() || inputs[0].empty() ? datamatrix_empty() : inputs[0];
    const MethodInfo& m = find_method(method_str);
    // Asking for fewer results than the method gives is fine. An unknown name has already failed
    // by now, so it is reported ahead of a wrong count.
    if (nargout > m.results) {
        raise(runtime::ids::args, "Too many output arguments: datamatrix_impl " + method_str.to_string() +
                                      " gives " + std::to_string(m.results));
    }
    // Only too few inputs fail here. Surplus ones, up to the limit of five, are ignored: select_a
    // with three inputs uses the first.
    if (inputs.size() < m.inputs) {
        raise(runtime::ids::args, "Not enough input arguments: datamatrix_impl " + method_str.to_string() +
                                      " takes " + std::to_string(m.inputs) + " after the method");
    }
    switch (m.method) {
        case Method::add: return {datamatrix_add(datamatrix_in, inputs[1]), {}, {}};
        case Method::delete_: return {datamatrix_delete(datamatrix_in, inputs[1]), {}, {}};
        case Method::select_a: return {datamatrix_select_band(datamatrix_in, 0), {}, {}};
        case Method::select_bg: return {datamatrix_select_band(datamatrix_in, 1), {}, {}};
        case Method::select_by_idx: return {datamatrix_select_by_idx(datamatrix_in, inputs[1], inputs[2]), {}, {}};
        case Method::select_by_mask: {
            MaskSelection r = datamatrix_select_by_mask(datamatrix_in, inputs[1]);
            return {std::move(r.datamatrix), std::move(r.keep_client_idx), std::move(r.keep_ap_idx)};
        }
        case Method::select_ap_by_dataset: return ap_outputs(datamatrix_select_ap_by_dataset(datamatrix_in, inputs[1]));
        case Method::select_ap_by_ap_info: return ap_outputs(datamatrix_select_ap_by_ap_info(datamatrix_in, inputs[1]));
        case Method::select_ap_by_idx: return ap_outputs(datamatrix_select_ap_by_idx(datamatrix_in, inputs[1]));
        case Method::compute_ap_hash: return {datamatrix_compute_ap_hash(datamatrix_in, inputs[1]), {}, {}};
        case Method::convert_to_dataset: return {datamatrix_convert_to_dataset(datamatrix_in), {}, {}};
        case Method::ap2ap_rssi_dbm:
            return {datamatrix_ap2ap_rssi_dbm(datamatrix_in, inputs[1], inputs[2], inputs[3], inputs[4]), {}, {}};
        case Method::make_canonical: return {datamatrix_make_canonical(datamatrix_in), {}, {}};
    }
    // Each row of kMethods has a case that returns, so control does not get here with a method
    // from the table.
    return {};
}

}  // namespace halqon::survey
