#include "compact.hpp"

#include "array_class.hpp"
#include "compact_doc.hpp"
#include "dtype_numpy.hpp"
#include "ops/as_array.hpp"
#include "params.hpp"
#include "read_context.hpp"
#include "util/args.hpp"
#include "util/boundary.hpp"
#include "util/call.hpp"
#include "util/fmt.hpp"
#include "util/gil.hpp"

namespace qel::py {

using util::fmt::format;

namespace {

constexpr const char* UNSUPPORTED_CAST = "Unsupported cast from {} to {}";

PyObject* compact_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(COMPACT_DOC);
    QEL_BIND_ARGS(a, sig, 4, args, nargs, kwnames);
    return compact_array(a[0], a[1], a[2], a[3]);
  });
}

// The `dtype` argument: anything numpy.dtype accepts.
PyResult<dtype::Dtype> dtype_argument(PyObject* obj) {
  Ref numpy = QEL_PY_TRY(import_module("numpy"));
  Ref dtype_class = QEL_PY_TRY(get_attr(numpy.get(), "dtype"));
  Ref descr = Ref::steal(PyObject_CallOneArg(dtype_class.get(), obj));
  if (!descr) return fetched();
  return dtype_from_numpy(descr.get());
}

// Casting lives with the operation dispatch; until it is there, only the
// identity cast (which returns the array itself) is available.
PyResult<array::ArrayAny> cast_to(array::ArrayAny arr, const dtype::Dtype& target) {
  if (arr.storage().dtype() == target) return arr;
  return type_error(format(UNSUPPORTED_CAST, arr.storage().dtype().display(), target.display()));
}

}  // namespace

PyMethodDef COMPACT_DEF = {"compact", fastcall_entry(compact_entry),
                           METH_FASTCALL | METH_KEYWORDS, COMPACT_DOC};

PyResult<Ref> compact_array(PyObject* array, PyObject* dtype, PyObject* params, PyObject* context) {
  // Argument types first, params before context; then the order that fixes
  // which error wins: the input, the params, the cast.
  PyObject* params_dict = QEL_PY_TRY(params_argument(params));
  ContextCell* cell = QEL_PY_TRY(context_argument(context));

  Ref source = QEL_PY_TRY(asarray(array));
  storage::params::ArrayParams resolved = QEL_PY_TRY(resolve_array_params(params_dict));
  array::ArrayAny arr = array_of(source.get());
  if (dtype != nullptr && dtype != Py_None) {
    dtype::Dtype target = QEL_PY_TRY(dtype_argument(dtype));
    arr = QEL_PY_TRY(cast_to(std::move(arr), target));
  }

  PyResult<array::ArrayAny> compacted = allow_threads([&]() -> PyResult<array::ArrayAny> {
    ContextUse ctx(cell);
    auto storage = QEL_PY_TRY(into_py_result(array::compact_with(arr, resolved, ctx.get())));
    return array::Array<storage::compressed::Compact>(std::move(storage)).into_any();
  });
  if (!compacted) return std::unexpected(std::move(compacted).error());
  return wrap_array(std::move(*compacted));
}

}  // namespace qel::py
