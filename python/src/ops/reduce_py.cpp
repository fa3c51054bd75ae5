#include "ops/reduce_py.hpp"

#include <algorithm>

#include "array_class.hpp"
#include "ops/as_array.hpp"
#include "ops/reduction/product.hpp"
#include "ops/reduction/sum.hpp"
#include "ops/shape_ops/insert_axis.hpp"
#include "util/axis.hpp"
#include "util/convert.hpp"
#include "util/fmt.hpp"

namespace qel::py::reduction {

using util::fmt::format;

namespace {

constexpr const char* CANNOT_CONVERT = "argument '{}': '{}' object cannot be converted to '{}'";

PyError conversion_error(PyObject* type, std::string_view param, PyObject* given, std::string_view expected) {
  return PyError(type, format(CANNOT_CONVERT, param, type_name(given), expected));
}

// None, one integer (anything with __index__, NumPy integers too), or a
// sequence of them (not a str), each a 32-bit signed value; anything else is
// a TypeError naming `axis`.
PyResult<std::optional<std::vector<int32_t>>> axis_list(PyObject* obj) {
  constexpr const char* expected = "Union[int, Sequence[int]]";
  if (obj == nullptr || obj == Py_None) return std::optional<std::vector<int32_t>>();
  auto refuse = [&] { return std::unexpected(conversion_error(PyExc_TypeError, "axis", obj, expected)); };
  if (PyIndex_Check(obj)) {
    auto v = to_i32(obj);
    if (!v) return refuse();
    return std::optional<std::vector<int32_t>>(std::vector<int32_t>{*v});
  }
  if (PyUnicode_Check(obj) || PyBytes_Check(obj) || !PySequence_Check(obj)) return refuse();
  auto items = to_vector<int32_t>(obj, [](PyObject* item) -> PyResult<int32_t> {
    if (!PyIndex_Check(item)) return type_error("not an integer");
    return to_i32(item);
  });
  if (!items) return refuse();
  return std::optional<std::vector<int32_t>>(std::move(*items));
}

PyResult<bool> keepdims_flag(PyObject* obj) {
  if (obj == nullptr) return false;
  auto flag = to_bool_flag(obj);
  if (!flag) return std::unexpected(conversion_error(PyExc_TypeError, "keepdims", obj, "PyBool"));
  return *flag;
}

PyResult<double> ddof_value(PyObject* obj) {
  if (obj == nullptr) return 0.0;
  if (!PyFloat_Check(obj) && !PyIndex_Check(obj)) {
    return std::unexpected(conversion_error(PyExc_TypeError, "ddof", obj, "PyFloat"));
  }
  const double v = PyFloat_AsDouble(obj);
  if (v == -1.0 && PyErr_Occurred()) return fetched();
  return v;
}

// One int (32-bit signed) or None for argmax/argmin: a TypeError for other
// types, an OverflowError for an int out of range, both naming `axis`.
PyResult<std::optional<int32_t>> single_axis(PyObject* obj) {
  if (obj == nullptr || obj == Py_None) return std::optional<int32_t>();
  if (!PyIndex_Check(obj)) return std::unexpected(conversion_error(PyExc_TypeError, "axis", obj, "int"));
  auto v = to_i32(obj);
  if (!v) return std::unexpected(conversion_error(PyExc_OverflowError, "axis", obj, "i32"));
  return std::optional<int32_t>(*v);
}

PyResult<array::ArrayAny> insert_axes(array::ArrayAny result, std::span<const std::size_t> gaps) {
  using ops::shape_ops::insert_axis::InsertAxis;
  InsertAxis node = QEL_PY_TRY(into_py_result(InsertAxis::make(result.storage(), gaps)));
  return array::Array<InsertAxis>(std::move(node)).into_any();
}

// Every reduced axis back in its place with extent 1.
PyResult<array::ArrayAny> keepdims_after_reduction(array::ArrayAny result, std::span<const std::size_t> axes) {
  std::vector<std::size_t> sorted(axes.begin(), axes.end());
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] -= i;
  return insert_axes(std::move(result), sorted);
}

PyResult<array::ArrayAny> source_of(PyObject* array) {
  Ref source = QEL_PY_TRY(asarray(array));
  return array_of(source.get());
}

}  // namespace

PyResult<Ref> reduce_multi(PyObject* array, PyObject* axis, PyObject* keepdims_obj, PyObject* ddof_obj,
                           PyResult<array::ArrayAny> (*dispatch)(array::ArrayAny, std::vector<std::uint64_t>,
                                                                 double)) {
  auto axes_given = QEL_PY_TRY(axis_list(axis));
  const bool keepdims = QEL_PY_TRY(keepdims_flag(keepdims_obj));
  const double ddof = QEL_PY_TRY(ddof_value(ddof_obj));
  array::ArrayAny source = QEL_PY_TRY(source_of(array));
  const std::vector<std::size_t> axes =
      QEL_PY_TRY(normalize_axes_optional(std::move(axes_given), source.storage().ndim()));
  std::vector<std::uint64_t> args(axes.begin(), axes.end());
  array::ArrayAny result = QEL_PY_TRY(dispatch(std::move(source), std::move(args), ddof));
  if (keepdims) result = QEL_PY_TRY(keepdims_after_reduction(std::move(result), axes));
  return wrap_array(std::move(result));
}

PyResult<Ref> reduce_single(PyObject* array, PyObject* axis_obj, PyObject* keepdims_obj,
                            PyResult<array::ArrayAny> (*dispatch)(array::ArrayAny, std::uint64_t)) {
  const std::optional<int32_t> axis_given = QEL_PY_TRY(single_axis(axis_obj));
  const bool keepdims = QEL_PY_TRY(keepdims_flag(keepdims_obj));
  array::ArrayAny source = QEL_PY_TRY(source_of(array));
  const std::size_t axis = QEL_PY_TRY(single_axis_or_only(axis_given, source.storage().ndim()));
  array::ArrayAny result = QEL_PY_TRY(dispatch(std::move(source), axis));
  if (keepdims) result = QEL_PY_TRY(insert_axes(std::move(result), std::span<const std::size_t>(&axis, 1)));
  return wrap_array(std::move(result));
}

// ---- sum and product --------------------------------------------------------

namespace {

using ops::common::dispatch::CastKind;
using enum DtypeScalarKind;

Table<Op::sum> init_sum_dispatch_table() {
  return table_of<AxesArgs, ops::reduction::SumPolicy, Bool, U8, I8, U16, I16, U32, I32, U64, I64, F16, F32, F64,
                  ComplexF32, ComplexF64>("sum", CastKind::None);
}

Table<Op::product> init_product_dispatch_table() {
  return table_of<AxesArgs, ops::reduction::ProductPolicy, U8, I8, U16, I16, U32, I32, U64, I64, F16, F32, F64,
                  ComplexF32, ComplexF64>("product", CastKind::None);
}

const ops::common::dispatch::LazyTable<Table<Op::sum>> SUM_DISPATCH_TABLE(init_sum_dispatch_table);
const ops::common::dispatch::LazyTable<Table<Op::product>> PRODUCT_DISPATCH_TABLE(init_product_dispatch_table);

}  // namespace

template <>
const Table<Op::sum>& dispatch_table<Op::sum>() {
  return *SUM_DISPATCH_TABLE;
}

template <>
const Table<Op::product>& dispatch_table<Op::product>() {
  return *PRODUCT_DISPATCH_TABLE;
}

}  // namespace qel::py::reduction
