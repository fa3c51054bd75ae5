/*
 * Thin wrappers over interpreter calls that return a new reference held by a Ref, or, when the
 * call returns null, the error taken through `fetched()`.
 */
#include "util/call.hpp"

#include <vector>

namespace qel::py {

PyResult<Ref> call_method(PyObject* obj, const char* name, std::initializer_list<PyObject*> args) {
  // The method name becomes a new str on every call.
  Ref name_obj = Ref::steal(PyUnicode_FromString(name));
  if (!name_obj) return fetched();
  // Slot 0 holds the receiver, as the vectorcall protocol for methods wants.
  std::vector<PyObject*> stack;
  stack.reserve(args.size() + 1);
  stack.push_back(obj);
  stack.insert(stack.end(), args.begin(), args.end());
  // The count includes the receiver and no keyword names are passed, so `args` are purely
  // positional.
  Ref r = Ref::steal(PyObject_VectorcallMethod(name_obj.get(), stack.data(), stack.size(), nullptr));
  if (!r) return fetched();
  return r;
}

PyResult<Ref> import_module(const char* name) {
  Ref m = Ref::steal(PyImport_ImportModule(name));
  if (!m) return fetched();
  return m;
}

PyResult<Ref> get_attr(PyObject* obj, const char* name) {
  Ref r = Ref::steal(PyObject_GetAttrString(obj, name));
  if (!r) return fetched();
  return r;
}

}  // namespace qel::py
