// The eleven reduction front-ends: the module functions and Array methods of
// all, any, max, min, sum, product, mean, var, std, argmax and argmin.
//
// The roads (axis handling, dispatch, keepdims) are shared; an operation is
// only its dispatch table. A reduction is registered by
//   - defining `dispatch_table<Op::X>()` in its own file, with `table_of`;
//   - its line in `OpTraits` below, with its summary and details in
//     reduce_doc.hpp;
//   - `&reduction::FUNCTION_DEF<Op::X>` in module.cpp's FUNCTIONS;
//   - `&reduction::METHOD_DEF<Op::X>` in array_class.cpp's METHOD_ORDER
//     (the method name: "prod" for product).
// Nothing of an operation whose table is not defined is compiled in.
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
#include "ops/common/dispatch_py.hpp"
#include "ops/reduce_doc.hpp"
#include "ops/reduction/engine.hpp"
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

enum class Road { multi, multi_ddof, single };

template <Op R>
struct OpTraits;
// The docstrings are built from the operation's summary and details and its
// road's pieces (reduce_doc.hpp).
#define QEL_REDUCTION_TRAITS(OP, NAME, METHOD, ROAD, ARGS, DOC)                                               \
  template <>                                                                                                 \
  struct OpTraits<Op::OP> {                                                                                   \
    using Args = ARGS;                                                                                        \
    static constexpr const char* name = NAME;                                                                 \
    static constexpr const char* method = METHOD;                                                             \
    static constexpr Road road = Road::ROAD;                                                                  \
    static constexpr auto doc_text = doc::function_doc<doc::ROAD>(NAME, doc::DOC##_SUMMARY, doc::DOC##_DETAILS); \
    static constexpr auto method_doc_text = doc::method_doc<doc::ROAD>(METHOD, doc::DOC##_SUMMARY, NAME);        \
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

template <typename Args>
using TableOf = PyOpDescriptor<1, Args>;
template <Op R>
using Table = TableOf<typename OpTraits<R>::Args>;

// The operation's table, built once on first use; defined in the
// operation's own file.
template <Op R>
const Table<R>& dispatch_table();
template <> const Table<Op::all>& dispatch_table<Op::all>();
template <> const Table<Op::any>& dispatch_table<Op::any>();
template <> const Table<Op::max>& dispatch_table<Op::max>();
template <> const Table<Op::min>& dispatch_table<Op::min>();
template <> const Table<Op::sum>& dispatch_table<Op::sum>();
template <> const Table<Op::product>& dispatch_table<Op::product>();
template <> const Table<Op::mean>& dispatch_table<Op::mean>();
template <> const Table<Op::var>& dispatch_table<Op::var>();
template <> const Table<Op::std>& dispatch_table<Op::std>();
template <> const Table<Op::argmax>& dispatch_table<Op::argmax>();
template <> const Table<Op::argmin>& dispatch_table<Op::argmin>();

// A table whose entries, one per kind in the given order, build
// `make_reduction<Policy<K>>` nodes. `Policy` is a template over the input
// kind; `cast` is the permission of every entry.
template <typename Args, template <DtypeScalarKind> class Policy, DtypeScalarKind... Ks>
TableOf<Args> table_of(std::string_view name, ops::common::dispatch::CastKind cast) {
  using Entry = PyOpFnDescriptor<1, Args>;
  TableOf<Args> table;
  table.name = name;
  table.entries.reserve(sizeof...(Ks));
  (table.entries.push_back(Entry::template new1_args<Ks>(
       cast,
       [](ops::into_type::View<Ks> view, Args args) -> PyResult<storage::any::ArrayStorageAny> {
         std::vector<std::uint64_t> axes;
         if constexpr (requires { args.axis; }) {
           axes.push_back(args.axis);
         } else {
           axes = std::move(args.axes);
         }
         Policy<Ks> policy{};
         if constexpr (requires { args.ddof; }) policy = Policy<Ks>{args.ddof};
         auto node = ops::reduction::make_reduction<Policy<Ks>>(std::move(view), axes, std::move(policy));
         if (!node) return std::unexpected(map_error(std::move(node).error()));
         return std::move(*node);
       })),
   ...);
  return table;
}

// The three roads; `array` through asarray, the axes normalised, the
// operation dispatched, keepdims applied. `ddof` is null for an operation
// without one.
PyResult<Ref> reduce_multi(PyObject* array, PyObject* axis, PyObject* keepdims, PyObject* ddof,
                           PyResult<array::ArrayAny> (*dispatch)(array::ArrayAny, std::vector<std::uint64_t>,
                                                                 double));
PyResult<Ref> reduce_single(PyObject* array, PyObject* axis, PyObject* keepdims,
                            PyResult<array::ArrayAny> (*dispatch)(array::ArrayAny, std::uint64_t));

namespace detail {

// The operation's table applied to `array` with its arguments.
template <Op R>
PyResult<array::ArrayAny> dispatch(array::ArrayAny array, typename OpTraits<R>::Args args) {
  auto out = dispatch_table<R>().dispatch_args({ops::common::operand::Operand::array(array.storage())},
                                               std::move(args));
  if (!out) return std::unexpected(std::move(out).error());
  return array::ArrayAny(std::move(*out));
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
inline constexpr std::size_t N_PARAMS = OpTraits<R>::road == Road::multi_ddof ? 3 : 2;

template <Op R>
PyResult<Ref> call(PyObject* array, PyObject* const* a) {
  using T = OpTraits<R>;
  if constexpr (T::road == Road::single) {
    return reduce_single(array, a[0], a[1], &dispatch_single<R>);
  } else {
    return reduce_multi(array, a[0], a[1], T::road == Road::multi_ddof ? a[2] : nullptr, &dispatch_multi<R>);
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
