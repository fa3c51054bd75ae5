// Classes built from type specs, once per process.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "util/py_error.hpp"

namespace qel::py {

// The class of `spec`, built the first time (lock held) and kept in `slot`;
// borrowed.
inline PyResult<PyObject*> heap_type_once(PyTypeObject*& slot, PyType_Spec& spec) {
  if (slot == nullptr) {
    PyObject* type = PyType_FromSpec(&spec);
    if (type == nullptr) return fetched();
    slot = reinterpret_cast<PyTypeObject*>(type);
  }
  return reinterpret_cast<PyObject*>(slot);
}

// The last step of a heap type's dealloc: frees the object, then drops the
// reference every instance holds on its class.
inline void free_instance(PyObject* obj) {
  PyTypeObject* type = Py_TYPE(obj);
  type->tp_free(obj);
  Py_DECREF(type);
}

}  // namespace qel::py
