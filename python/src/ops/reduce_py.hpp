// The eleven reduction front-ends: the module functions and Array methods of
// all, any, max, min, sum, product, mean, var, std, argmax and argmin.
//
// The call paths (axis handling, dispatch, keepdims) are shared; an operation is
// only its dispatch table (ops/reduction/tables.hpp). A reduction is
// registered by
//   - its line in `OpTraits` below, naming its table, with its summary and
//     details in reduce_doc.hpp;
//   - `&reduction::FUNCTION_DEF<Op::X>` in module.cpp's FUNCTIONS;
//   - `&reduction::METHOD_DEF<Op::X>` in array_class.cpp's METHOD_ORDER
//     (the method name: "prod" for product).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "array.hpp"
#include "ops/reduce_doc.hpp"
#include "ops/reduction/engine.hpp"
#include "ops/reduction/tables.hpp"
#include "util/args.hpp"
#include "util/boundary.hpp"
#include "util/py_error.hpp"
#include "util/ref.hpp"

namespace qel::py::reduction {

using dtype::DtypeScalarKind;
using ops::reduction::AxesArgs;
using ops::reduction::AxesDdofArgs;
using ops::reduction::AxisArgs;

enum class Op { all, any, max, min, sum, product, mean, var, std, argmax, argmin };

// The axis arguments an operation takes: several axes, several axes and
// ddof, or a single axis.
enum class AxisForm { multi, multi_ddof, single };

template <Op R>
struct OpTraits;
// The docstrings are built from the operation's summary and details and its
// axis form's pieces (reduce_doc.hpp); `table` is its dispatch table.
#define QEL_REDUCTION_TRAITS(OP, NAME, METHOD, FORM, ARGS, DOC)                                               \
  template <>                                                                                                 \
  struct OpTraits<Op::OP> {                                                                                   \
    using Args = ARGS;                                                                                        \
    static constexpr const ops::reduction::LazyTable<ops::reduction::TableOf<ARGS>>& table =                  \
        ops::reduction::DOC##_TABLE;                                                                          \
    static constexpr const char* name = NAME;                                                                 \
    static constexpr const char* method = METHOD;                                                             \
    static constexpr AxisForm axis_form = AxisForm::FORM;                                                     \
    static constexpr auto doc_text = doc::function_doc<doc::FORM>(NAME, doc::DOC##_SUMMARY, doc::DOC##_DETAILS); \
    static constexpr auto method_doc_text = doc::method_doc<doc::FORM>(METHOD, doc::DOC##_SUMMARY, NAME);        \
    static constexpr const char* doc = doc_text.c_str();                                                      \
    static constexpr const char* method_doc = method_doc_text.c_str();                                        \
  };
QEL_REDUCTION_TRAITS(all, "all", "all", multi, AxesArgs, ALL)
QEL_REDUCTION_TRAITS(any, "any", "any", multi, AxesArgs, ANY)
QEL_REDUCTION_TRAITS(max, "max", "max", multi, AxesArgs, MAX)
QEL_REDUCTION_TRAITS(min, "min", "min", multi, AxesArgs, MIN)
QEL_REDUCTION_TRAITS(sum, "sum", "sum", multi, AxesArgs, SUM)
QEL_REDUCTION_TRAITS(product, "product", "prod", multi, AxesArgs, PRODUCT)
QEL_REDUCTION_TRAITS(mean, "mean", "mean", multi, AxesArgs, MEAN)
QEL_REDUCTION_TRAITS(var, "var", "var", multi_ddof, AxesDdofArgs, VAR)
QEL_REDUCTION_TRAITS(std, "std", "std", multi_ddof, AxesDdofArgs, STD)
QEL_REDUCTION_TRAITS(argmax, "argmax", "argmax", single, AxisArgs, ARGMAX)
QEL_REDUCTION_TRAITS(argmin, "argmin", "argmin", single, AxisArgs, ARGMIN)
#undef QEL_REDUCTION_TRAITS

// The two call paths, for several axes and for one: `array` through
// asarray, the axes normalised, the operation dispatched, keepdims applied.
// `ddof` is null for an operation without one.
PyResult<Ref> reduce_multi(PyObject* array, PyObject* axis, PyObject* keepdims, PyObject* ddof,
                           PyResult<array::ArrayAny> (*dispatch)(array::ArrayAny, std::vector<std::uint64_t>,
                                                                 double));
PyResult<Ref> reduce_single(PyObject* array, PyObject* axis, PyObject* keepdims,
                            PyResult<array::ArrayAny> (*dispatch)(array::ArrayAny, std::uint64_t));

namespace detail {

// The operation's table applied to `array` with its arguments.
template <Op R>
PyResult<array::ArrayAny> dispatch(array::ArrayAny array, typename OpTraits<R>::Args args) {
  return array::ArrayAny(QEL_PY_TRY(into_py_result(
      OpTraits<R>::table->dispatch_args({ops::common::operand::Operand::array(array.storage())}, std::move(args)))));
}

template <Op R>
PyResult<array::ArrayAny> dispatch_multi(array::ArrayAny array, std::vector<std::uint64_t> axes, double ddof) {
  typename OpTraits<R>::Args args;
  args.axes = std::move(axes);
  if constexpr (requires { args.ddof; }) args.ddof = ddof;
  return dispatch<R>(std::move(array), std::move(args));
}

template <Op R>
PyResult<array::ArrayAny> dispatch_single(array::ArrayAny array, std::uint64_t axis) {
  return dispatch<R>(std::move(array), AxisArgs{axis});
}

// Parameters after the array: axis, keepdims and, for var and std, ddof.
template <Op R>
inline constexpr std::size_t N_PARAMS = OpTraits<R>::axis_form == AxisForm::multi_ddof ? 3 : 2;

template <Op R>
PyResult<Ref> call(PyObject* array, PyObject* const* a) {
  using T = OpTraits<R>;
  if constexpr (T::axis_form == AxisForm::single) {
    return reduce_single(array, a[0], a[1], &dispatch_single<R>);
  } else {
    return reduce_multi(array, a[0], a[1], T::axis_form == AxisForm::multi_ddof ? a[2] : nullptr, &dispatch_multi<R>);
  }
}

template <Op R>
PyObject* function_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(OpTraits<R>::doc);
    QEL_BIND_ARGS(a, sig, N_PARAMS<R> + 1, args, nargs, kwnames);
    return call<R>(a[0], a + 1);
  });
}

template <Op R>
PyObject* method_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(OpTraits<R>::method_doc, "Array");
    QEL_BIND_ARGS(a, sig, N_PARAMS<R>, args, nargs, kwnames);
    return call<R>(self, a);
  });
}

}  // namespace detail

template <Op R>
inline PyMethodDef FUNCTION_DEF = {OpTraits<R>::name, fastcall_entry(detail::function_entry<R>),
                                   METH_FASTCALL | METH_KEYWORDS, OpTraits<R>::doc};
template <Op R>
inline PyMethodDef METHOD_DEF = {OpTraits<R>::method, fastcall_entry(detail::method_entry<R>),
                                 METH_FASTCALL | METH_KEYWORDS, OpTraits<R>::method_doc};

}  // namespace qel::py::reduction
