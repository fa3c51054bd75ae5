// Argument extraction for functions and methods called with the fast-call
// convention. Each function's parameters come from the text signature on the
// first line of its docstring: parameters before "*" may be given by position
// or by name, those after it only by name; "$self" marks a method.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/py_error.hpp"

namespace qel::py {

class Signature {
 public:
  // `doc` begins with the text signature, e.g. "compact(array, *, dtype=None)";
  // `class_name` is given for methods, whose messages say "Array.numpy()".
  explicit Signature(std::string_view doc, std::string_view class_name = {});

  // Binds the call's arguments to the parameters: `out` receives one borrowed
  // object per parameter, null for a parameter that was not given.
  PyStatus bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, std::span<PyObject*> out) const;

  size_t size() const { return params_.size(); }
  const std::string& name(size_t i) const { return params_[i].name; }
  // "compact()" or "Array.numpy()".
  const std::string& display_name() const { return display_; }

 private:
  struct Param {
    std::string name;
    bool required;
    bool keyword_only;
  };
  std::vector<Param> params_;
  size_t n_positional_ = 0;
  size_t n_required_positional_ = 0;
  std::string display_;
};

// Entry routines of the fast-call-with-keywords convention, as a method
// table wants them.
using FastCallWithKeywords = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
inline PyCFunction fastcall_entry(FastCallWithKeywords f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// The parameter of a conversion failure, as a note on the failure:
// "while processing 'axis'".
PyError while_processing(PyError&& error, std::string_view param);

// The failure of an argument that is not of an accepted type:
// TypeError "argument 'params': 'list' object cannot be converted to 'dict'".
PyError argument_type_error(std::string_view param, PyObject* given, std::string_view expected);
// The same message under another exception type (OverflowError for an
// integer out of range).
PyError argument_error(PyObject* type, std::string_view param, PyObject* given, std::string_view expected);

// A bool flag (a NumPy bool too); false when not given; anything else is
// argument_type_error(param, ..., "PyBool").
PyResult<bool> flag_argument(PyObject* obj, std::string_view param);

// A float or an integer as a double; `absent` when not given; anything else
// is argument_type_error(param, ..., "PyFloat").
PyResult<double> float_argument(PyObject* obj, std::string_view param, double absent);

}  // namespace qel::py

// Binds a fast-call's arguments with the function's signature, made once from
// its docstring; declares `PyObject* NAME[n]` holding the borrowed arguments.
#define QEL_BIND_ARGS(NAME, SIGNATURE, N, ARGS, NARGS, KWNAMES)        \
  PyObject* NAME[N] = {};                                              \
  QEL_PY_TRY((SIGNATURE).bind((ARGS), (NARGS), (KWNAMES), std::span<PyObject*>(NAME, N)))
