#include "survey/datamatrix_impl.hpp"

#include <array>
#include <string>

#include "bridge/value_display.hpp"
#include "runtime/error.hpp"
#include "survey/datamatrix_add.hpp"
#include "survey/datamatrix_keys.hpp"

namespace halqon::survey {
namespace {

using runtime::raise;
using runtime::Value;

enum class Method { add, not_built };

struct MethodInfo {
    const char16_t* text;
    Method method;
    std::size_t inputs;   // required after the method, datamatrix_in included
    std::size_t results;  // at most
};

constexpr std::array<MethodInfo, 13> kMethods = {{
    {u"add", Method::add, 2, 1},
    {u"delete", Method::not_built, 2, 1},
    {u"select_a", Method::not_built, 1, 1},
    {u"select_bg", Method::not_built, 1, 1},
    {u"select_by_idx", Method::not_built, 3, 1},
    {u"select_by_mask", Method::not_built, 2, 3},
    {u"select_ap_by_dataset", Method::not_built, 2, 2},
    {u"select_ap_by_ap_info", Method::not_built, 2, 2},
    {u"select_ap_by_idx", Method::not_built, 2, 2},
    {u"compute_ap_hash", Method::not_built, 2, 1},
    {u"convert_to_dataset", Method::not_built, 1, 1},
    {u"ap2ap_rssi_dbm", Method::not_built, 5, 1},
    {u"make_canonical", Method::not_built, 1, 1},
}};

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

}  // namespace

DatamatrixOutputs datamatrix_impl(const Value& method_str, std::span<const Value> inputs, std::size_t nargout) {
    runtime::Frame frame("datamatrix_impl");
    if (inputs.size() > 5) raise(runtime::ids::args, "Too many input arguments: datamatrix_impl takes at most 6");
    const Value datamatrix_in = inputs.empty() || inputs[0].empty() ? datamatrix_empty() : inputs[0];
    const MethodInfo& m = find_method(method_str);
    if (m.method == Method::not_built) {
        raise("datamatrix_impl03:system",
              "Unexpected datamatrix_impl method_str: expected a method built into this library; observed " +
                  bridge::variable_disp(method_str));
    }
    if (nargout > m.results) {
        raise(runtime::ids::args, "Too many output arguments: datamatrix_impl " + method_str.to_string() +
                                      " gives " + std::to_string(m.results));
    }
    if (inputs.size() < m.inputs) {
        raise(runtime::ids::args, "Not enough input arguments: datamatrix_impl " + method_str.to_string() +
                                      " takes " + std::to_string(m.inputs) + " after the method");
    }
    switch (m.method) {
        case Method::add: return {datamatrix_add(datamatrix_in, inputs[1]), {}, {}};
        case Method::not_built: break;
    }
    return {};
}

}  // namespace halqon::survey
