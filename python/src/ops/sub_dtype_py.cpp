/*
 * Exposes `dtype_sub_field` to Python. The entry binds two arguments against the signature in the
 * docstring, then checks that the field name is a `str`. It converts the array with `asarray` and
 * builds a `SubDtype` node over the source's storage handle. That node is returned wrapped as a
 * new lazy `Array`; any error from `SubDtype::make` is turned into a Python error on the way out.
 */
#include "ops/sub_dtype_py.hpp"

#include <memory>

#include "array_class.hpp"
#include "ops/as_array.hpp"
#include "ops/sub_dtype.hpp"
#include "util/args.hpp"
#include "util/boundary.hpp"

namespace qel::py {

namespace {

constexpr const char* DTYPE_SUB_FIELD_DOC = R"doc(dtype_sub_field(array, sub_field)
--

Selects one named field of an array with a struct dtype, lazily.

The result has the field's dtype and the input's shape; reading it slices the
field's bytes out of every element, like NumPy's `a["field"]`.

Args:
    array: An `Array` or anything `qel.asarray` accepts, with a struct dtype.
    sub_field: The field's name (case-sensitive).

Returns:
    A lazy `qel.Array`.

Raises:
    RuntimeError: when the dtype has no field of that name, is not a struct,
        or has a sub-array shape.
    TypeError: when `sub_field` is not a string.)doc";

PyResult<Ref> dtype_sub_field(PyObject* array, PyObject* sub_field) {
  // The name is checked before `asarray` runs, so a non-string name is reported even when the
  // array argument would also fail.
  if (!PyUnicode_Check(sub_field)) return std::unexpected(argument_type_error("sub_field", sub_field, "str"));
  Py_ssize_t len = 0;
  const char* name = PyUnicode_AsUTF8AndSize(sub_field, &len);
  // A null result means Python has set an exception, for instance for a string with lone
  // surrogates that cannot be encoded as UTF-8; `fetched()` turns it into the error result.
  if (name == nullptr) return fetched();
  Ref source = QEL_PY_TRY(asarray(array));
  storage::any::ArrayStorageAny handle = array_of(source.get()).storage();
  // Only `handle` is used from here on, so the Python reference to the converted array is released
  // early.
  source = Ref();
  auto node = QEL_PY_TRY(into_py_result(
      ops::sub_dtype::SubDtype::make(std::move(handle), std::string_view(name, static_cast<size_t>(len)))));
  return wrap_array(array::ArrayAny(storage::any::ArrayStorageAny(
      std::make_shared<const ops::sub_dtype::SubDtype>(std::move(node)))));
}

PyObject* dtype_sub_field_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    // The signature is parsed from the docstring once, on the first call, and is then shared by
    // every later call.
    static const Signature sig(DTYPE_SUB_FIELD_DOC);
    QEL_BIND_ARGS(a, sig, 2, args, nargs, kwnames);
    return dtype_sub_field(a[0], a[1]);
  });
}

}  // namespace

PyMethodDef DTYPE_SUB_FIELD_DEF = {"dtype_sub_field", fastcall_entry(dtype_sub_field_entry),
                                   METH_FASTCALL | METH_KEYWORDS, DTYPE_SUB_FIELD_DOC};

}  // namespace qel::py
