/*
 * Serves both the module function compact and Array.compact through compact_array. compact_array
 * checks the argument types, converts the input with asarray, resolves the params and applies an
 * optional cast. It then recompresses the storage with the interpreter lock released and wraps the
 * result as a new Array.
 */
#include "compact.hpp"

#include "array_class.hpp"
#include "compact_doc.hpp"
#include "dtype_numpy.hpp"
#include "ops/as_array.hpp"
#include "ops/astype_py.hpp"
#include "params.hpp"
#include "read_context.hpp"
#include "storage/compact.hpp"
#include "util/args.hpp"
#include "util/boundary.hpp"
#include "util/call.hpp"
#include "util/fmt.hpp"
#include "util/gil.hpp"

namespace qel::py {

namespace {

PyObject* compact_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(COMPACT_DOC);
    // Four slots in signature order: array, dtype, params and context, with absent arguments left
    // null.
    QEL_BIND_ARGS(a, sig, 4, args, nargs, kwnames);
    return compact_array(a[0], a[1], a[2], a[3]);
  });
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
  // Both null (the method form) and None skip the cast, so the source's own dtype is kept.
  if (dtype != nullptr && dtype != Py_None) {
    Ref cast = QEL_PY_TRY(astype(source.get(), dtype));
    arr = array_of(cast.get());
  }

  // The lock stays released for the whole read and recompression; arr and resolved are held by
  // this frame throughout.
  PyResult<array::ArrayAny> compacted = allow_threads([&]() -> PyResult<array::ArrayAny> {
    return with_read_context(cell, [&](codec::ReadContext& ctx) -> PyResult<array::ArrayAny> {
      auto storage = QEL_PY_TRY(into_py_result(storage::compact::compact_with(arr.storage(), resolved, ctx)));
      return array::Array<storage::compressed::Compact>(std::move(storage)).into_any();
    });
  });
  if (!compacted) return std::unexpected(std::move(compacted).error());
  return wrap_array(std::move(*compacted));
}

}  // namespace qel::py
