/*
 * Converts between NumPy dtype descriptors and the library's Dtype, in both directions, with the
 * interpreter lock held. Reading: dtype_from_numpy collects any sub-array shape. It then converts
 * a struct descriptor field by field, recursing into each field, or a scalar descriptor by its
 * kind code and element size. Finally it requires the built Dtype to have the descriptor's exact
 * item size and alignment. Writing: dtype_to_numpy builds a builtin descriptor for a scalar, or a
 * names/offsets/formats/itemsize dict for a struct, wraps it with the sub-array shape, and checks
 * the same two numbers on NumPy's result. Both public entry points call numpy::ensure_api before
 * any NumPy macro or function is used.
 */
#include "dtype_numpy.hpp"

#include <limits>
#include <string>
#include <vector>

#include "numpy/api.hpp"
#include "util/call.hpp"
#include "util/convert.hpp"
#include "util/fmt.hpp"

namespace qel::py {

using dtype::Dtype;
using dtype::DtypeScalarKind;
using util::fmt::format;

namespace {

// Message templates: util::fmt::format fills each {} in order, so the count of arguments at each
// call must match the count of placeholders.
constexpr const char* TOO_MANY_DIMENSIONS = "Unsupported dtype: too many dimensions: {}";
constexpr const char* UNSUPPORTED_DTYPE = "Unsupported dtype: {}";
constexpr const char* UNSUPPORTED_BOOL = "Unsupported bool itemsize: {}";
constexpr const char* UNSUPPORTED_SIGNED = "Unsupported signed integer itemsize: {}";
constexpr const char* UNSUPPORTED_UNSIGNED = "Unsupported unsigned integer itemsize: {}";
constexpr const char* UNSUPPORTED_FLOAT = "Unsupported float itemsize: {}";
constexpr const char* UNSUPPORTED_COMPLEX = "Unsupported complex itemsize: {}";
constexpr const char* UNSUPPORTED_STRUCT = "Unsupported struct dtype: {}";
constexpr const char* UNSUPPORTED_SHAPE = "Unsupported dtype shape: {}";
// The first pair is always the NumPy descriptor's (itemsize, alignment) and the second pair is the
// Dtype's, in both conversion directions.
constexpr const char* MISMATCH = "numpy dtype itemsize or alignment mismatch: ({}, {}) != ({}, {})";
// Limits of the 16-bit fields of a dtype, which NumPy descriptors can pass.
constexpr const char* EXTENT_TOO_LARGE = "Unsupported dtype shape: extent {} exceeds 65535";
// Checked before the narrowing casts to uint16_t, so a 70000-byte item is rejected rather than
// truncated to 4464.
constexpr const char* ITEMSIZE_TOO_LARGE = "Unsupported dtype: itemsize {} exceeds 65535";
constexpr const char* OFFSET_TOO_LARGE = "Unsupported struct dtype: field offset {} exceeds 65535";
constexpr const char* BAD_ALIGNMENT = "Unsupported dtype: alignment {}";
constexpr const char* NON_NATIVE_ORDER = "Unsupported dtype: {} is not in native (little-endian) byte order";
constexpr const char* ZERO_ITEMSIZE = "Unsupported dtype: {} has item size 0";

// Held as uint64_t so that comparisons against the 64-bit sizes, offsets and extents need no
// conversion.
constexpr uint64_t U16_MAX = std::numeric_limits<uint16_t>::max();

// This cast is only meaningful for an object already known to be a descriptor: checked by
// dtype_from_numpy, or taken from a descriptor's own fields.
PyArray_Descr* as_descr(PyObject* obj) { return reinterpret_cast<PyArray_Descr*>(obj); }

// Builds text for error messages only. Any failure in repr or in UTF-8 encoding is cleared and
// replaced by "?", so that the ValueError raised next is the pending exception.
std::string repr_text(PyObject* obj) {
  Ref r = Ref::steal(PyObject_Repr(obj));
  if (!r) {
    PyErr_Clear();
    return "?";
  }
  const char* utf8 = PyUnicode_AsUTF8(r.get());
  if (utf8 == nullptr) {
    PyErr_Clear();
    return "?";
  }
  return utf8;
}

// Inverse of scalar_kind for the writing direction. Each enumerator maps to one NumPy builtin type
// number, which PyArray_DescrFromType turns into a descriptor.
int typenum_of(DtypeScalarKind kind) {
  switch (kind) {
    case DtypeScalarKind::I8: return NPY_BYTE;
    case DtypeScalarKind::I16: return NPY_SHORT;
    case DtypeScalarKind::I32: return NPY_INT;
    case DtypeScalarKind::I64: return NPY_LONG;
    case DtypeScalarKind::U8: return NPY_UBYTE;
    case DtypeScalarKind::U16: return NPY_USHORT;
    case DtypeScalarKind::U32: return NPY_UINT;
    case DtypeScalarKind::U64: return NPY_ULONG;
    case DtypeScalarKind::F16: return NPY_HALF;
    case DtypeScalarKind::F32: return NPY_FLOAT;
    case DtypeScalarKind::F64: return NPY_DOUBLE;
    case DtypeScalarKind::ComplexF32: return NPY_CFLOAT;
    case DtypeScalarKind::ComplexF64: return NPY_CDOUBLE;
    case DtypeScalarKind::Bool: return NPY_BOOL;
  }
  // Reached only for a value outside the listed enumerators.
  QEL_UNREACHABLE();
}

// Picks a scalar kind from NumPy's kind character ('b', 'i', 'u', 'f', 'c') and the element size
// in bytes. For example, 'i' with size 4 gives I32. 'f' with size 1 matches no entry and yields
// "Unsupported float itemsize: 1". Any other kind character, such as a string or datetime kind,
// reports the element's repr instead.
PyResult<DtypeScalarKind> scalar_kind(PyObject* elem, char kind, uint64_t size) {
  auto pick = [&](const char* msg, std::initializer_list<std::pair<uint64_t, DtypeScalarKind>> table)
      -> PyResult<DtypeScalarKind> {
    // A linear search over a table of at most four entries; the first size that matches wins.
    for (auto [s, k] : table) {
      if (s == size) return k;
    }
    return value_error(format(msg, size));
  };
  using K = DtypeScalarKind;
  switch (kind) {
    case 'b': return pick(UNSUPPORTED_BOOL, {{1, K::Bool}});
    case 'i': return pick(UNSUPPORTED_SIGNED, {{1, K::I8}, {2, K::I16}, {4, K::I32}, {8, K::I64}});
    case 'u': return pick(UNSUPPORTED_UNSIGNED, {{1, K::U8}, {2, K::U16}, {4, K::U32}, {8, K::U64}});
    case 'f': return pick(UNSUPPORTED_FLOAT, {{2, K::F16}, {4, K::F32}, {8, K::F64}});
    case 'c': return pick(UNSUPPORTED_COMPLEX, {{8, K::ComplexF32}, {16, K::ComplexF64}});
    default: return value_error(format(UNSUPPORTED_DTYPE, repr_text(elem)));
  }
}

// The sub-array extents of a descriptor (empty for none).
PyResult<std::vector<uint16_t>> subarray_shape(PyArray_Descr* descr) {
  // A descriptor with no sub-array returns an empty vector, which convert treats as a scalar
  // shape.
  std::vector<uint16_t> out;
  if (!PyDataType_HASSUBARRAY(descr)) return out;
  PyObject* shape = PyDataType_SUBARRAY(descr)->shape;
  // NumPy keeps a tuple; an int is accepted too for old descriptors.
  Ref tuple = PyTuple_Check(shape) ? Ref::borrow(shape) : Ref::steal(PyTuple_Pack(1, shape));
  // Only the PyTuple_Pack path can fail here; a borrowed tuple is never null.
  if (!tuple) return fetched();
  Py_ssize_t n = PyTuple_GET_SIZE(tuple.get());
  // The dimension count is checked before any extent is read, so an over-long shape fails without
  // converting its items.
  if (n > static_cast<Py_ssize_t>(dtype::DTYPE_SHAPE_MAX)) return value_error(format(TOO_MANY_DIMENSIONS, n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // QEL_PY_TRY returns early with the error from to_u64 if an item cannot be read as an unsigned
    // 64-bit value.
    uint64_t extent = QEL_PY_TRY(to_u64(PyTuple_GET_ITEM(tuple.get(), i)));
    // For example, a shape (70000,) stops here, because each extent must fit the 16-bit field it
    // is stored in.
    if (extent > U16_MAX) return value_error(format(EXTENT_TOO_LARGE, extent));
    out.push_back(static_cast<uint16_t>(extent));
  }
  return out;
}

// Recursive: each struct field's descriptor goes through convert again, so nested structs and
// field sub-arrays are handled at every level.
PyResult<Dtype> convert(PyObject* obj) {
  PyArray_Descr* descr = as_descr(obj);
  std::vector<uint16_t> shape = QEL_PY_TRY(subarray_shape(descr));
  // Item size and alignment come from the outer descriptor, so they include the sub-array. For
  // example, ('<f4', (2, 3)) has itemsize 24 and alignment 4.
  uint64_t itemsize = static_cast<uint64_t>(PyDataType_ELSIZE(descr));
  uint64_t alignment = static_cast<uint64_t>(PyDataType_ALIGNMENT(descr));
  if (itemsize > U16_MAX) return value_error(format(ITEMSIZE_TOO_LARGE, itemsize));
  // Accepts only powers of two from 1 to 32768. For alignment 8, 8 & 7 is 0 and the check passes;
  // for 12, 12 & 11 is 8 and the check fails.
  if (alignment == 0 || alignment > 32768 || (alignment & (alignment - 1)) != 0) {
    return value_error(format(BAD_ALIGNMENT, alignment));
  }

  // For a sub-array the element is its base descriptor. The shape was already taken from the outer
  // one, so the element is converted without it.
  PyObject* elem = PyDataType_HASSUBARRAY(descr) ? reinterpret_cast<PyObject*>(PyDataType_SUBARRAY(descr)->base) : obj;
  PyArray_Descr* elem_descr = as_descr(elem);

  // A placeholder; each branch below overwrites it or returns an error.
  Dtype out = Dtype::scalar(DtypeScalarKind::U8);
  if (PyDataType_HASFIELDS(elem_descr)) {
    std::vector<dtype::DtypeField> fields;
    PyObject* names = PyDataType_NAMES(elem_descr);
    PyObject* field_map = PyDataType_FIELDS(elem_descr);
    // Field order follows NumPy's names tuple, not the order of the fields dict.
    Py_ssize_t n = PyTuple_GET_SIZE(names);
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* name = PyTuple_GET_ITEM(names, i);
      PyObject* entry = PyDict_GetItemWithError(field_map, name);  // (descr, offset[, title])
      // PyDict_GetItemWithError returns a borrowed entry. A null result with no exception set
      // means the name has no entry; this is reported as a RuntimeError rather than a ValueError.
      if (entry == nullptr) return PyErr_Occurred() ? fetched() : runtime_error("struct field without entry");
      std::string name_text = QEL_PY_TRY(to_string(name));
      // The entry's item 1 is the byte offset and item 0 the field's descriptor; an optional title
      // in item 2 is ignored.
      uint64_t offset = QEL_PY_TRY(to_u64(PyTuple_GET_ITEM(entry, 1)));
      if (offset > U16_MAX) return value_error(format(OFFSET_TOO_LARGE, offset));
      Dtype field = QEL_PY_TRY(convert(PyTuple_GET_ITEM(entry, 0)));
      fields.push_back({std::move(name_text), static_cast<uint16_t>(offset), std::move(field)});
    }
    // The outer sub-array shape and total item size are handed to new_struct, so a struct array
    // such as ([('x','<f4')], (2,)) is built as one struct Dtype carrying shape (2,).
    auto built = Dtype::new_struct(std::move(fields), shape, static_cast<uint16_t>(itemsize),
                                   static_cast<dtype::Alignment>(alignment));
    if (!built) return value_error(format(UNSUPPORTED_STRUCT, built.error().message()));
    out = std::move(*built);
    // NumPy's own flag decides for a layout that is both packed and aligned.
    if ((PyDataType_FLAGS(elem_descr) & NPY_ALIGNED_STRUCT) == 0) out.mark_packed();
  } else {
    // Multi-byte data in the other byte order would read as wrong values.
    if (elem_descr->byteorder == '>') return value_error(format(NON_NATIVE_ORDER, repr_text(elem)));
    // For a sub-array this is the element's size, not the outer itemsize. In the ('<f4', (2, 3))
    // example it is 4, not 24.
    uint64_t elem_size = static_cast<uint64_t>(PyDataType_ELSIZE(elem_descr));
    // The scalar is built first and the shape applied after it; set_shape may refuse a shape, and
    // that error is reported as an unsupported dtype shape.
    out = Dtype::scalar(QEL_PY_TRY(scalar_kind(elem, elem_descr->kind, elem_size)));
    if (auto st = out.set_shape(shape); !st) return value_error(format(UNSUPPORTED_SHAPE, st.error().message()));
  }

  // The result must describe the descriptor's bytes exactly.
  if (out.itemsize() != itemsize || out.alignment() != alignment) {
    // This catches layouts the Dtype computes differently from NumPy, such as padding or alignment
    // that new_struct derives in another way.
    return value_error(format(MISMATCH, itemsize, alignment, out.itemsize(), out.alignment()));
  }
  return out;
}

// Calls numpy.dtype(spec, align=True) from Python, so NumPy treats the result as an aligned
// struct, which convert later reads back through NPY_ALIGNED_STRUCT.
PyResult<Ref> numpy_aligned_struct(PyObject* spec) {
  Ref numpy = QEL_PY_TRY(import_module("numpy"));
  Ref dtype_class = QEL_PY_TRY(get_attr(numpy.get(), "dtype"));
  Ref args = Ref::steal(PyTuple_Pack(1, spec));
  Ref kwargs = Ref::steal(Py_BuildValue("{s:O}", "align", Py_True));
  if (!args || !kwargs) return fetched();
  Ref descr = Ref::steal(PyObject_Call(dtype_class.get(), args.get(), kwargs.get()));
  if (!descr) return fetched();
  return descr;
}

// PyArray_DescrConverter2 returns 0 with an exception set on failure, and gives back a new
// reference, which Ref::steal takes over.
PyResult<Ref> converted(PyObject* spec) {
  PyArray_Descr* descr = nullptr;
  if (!PyArray_DescrConverter2(spec, &descr)) return fetched();
  // PyArray_DescrConverter2 leaves the descriptor null for None, so a null result is reported
  // instead of being wrapped.
  if (descr == nullptr) return runtime_error("NumPy gave no dtype");
  return Ref::steal(reinterpret_cast<PyObject*>(descr));
}

// Builds the descriptor without the Dtype's own shape, which dtype_to_numpy adds afterwards. A
// field's shape is included, because each field goes through dtype_to_numpy.
PyResult<Ref> element_to_numpy(const Dtype& dt) {
  if (auto kind = dt.scalar_kind()) {
    PyArray_Descr* descr = PyArray_DescrFromType(typenum_of(*kind));
    if (descr == nullptr) return fetched();
    return Ref::steal(reinterpret_cast<PyObject*>(descr));
  }
  auto fields = dt.fields();
  // PyList_New fills slots with NULL. An early return drops a partly filled list through its Ref,
  // which skips the NULL slots.
  Ref names = Ref::steal(PyList_New(static_cast<Py_ssize_t>(fields.size())));
  Ref offsets = Ref::steal(PyList_New(static_cast<Py_ssize_t>(fields.size())));
  Ref formats = Ref::steal(PyList_New(static_cast<Py_ssize_t>(fields.size())));
  if (!names || !offsets || !formats) return fetched();
  for (size_t i = 0; i < fields.size(); ++i) {
    const auto& f = fields[i];
    PyObject* name = PyUnicode_FromStringAndSize(f.name.data(), static_cast<Py_ssize_t>(f.name.size()));
    if (name == nullptr) return fetched();
    // PyList_SET_ITEM takes over the new reference, so name needs no release of its own.
    PyList_SET_ITEM(names.get(), static_cast<Py_ssize_t>(i), name);
    PyObject* offset = PyLong_FromUnsignedLong(f.offset);
    if (offset == nullptr) return fetched();
    PyList_SET_ITEM(offsets.get(), static_cast<Py_ssize_t>(i), offset);
    // Recursion through the public entry point: every field is converted and checked against its
    // own item size and alignment before it joins the spec.
    Ref format_descr = QEL_PY_TRY(dtype_to_numpy(f.dtype));
    // release hands the reference to the list, which PyList_SET_ITEM steals.
    PyList_SET_ITEM(formats.get(), static_cast<Py_ssize_t>(i), format_descr.release());
  }
  Ref spec = Ref::steal(Py_BuildValue("{s:O,s:O,s:O,s:I}", "names", names.get(), "offsets", offsets.get(), "formats",
                                      formats.get(), "itemsize", static_cast<unsigned>(dt.base_itemsize())));
  if (!spec) return fetched();
  // Only structs flagged as aligned go through numpy.dtype with align=True; the others use the
  // plain converter.
  if (dt.is_aligned_struct()) return numpy_aligned_struct(spec.get());
  return converted(spec.get());
}

}  // namespace

// The API must be loaded before PyArray_DescrCheck, which reads NumPy's type object from the
// table.
PyResult<Dtype> dtype_from_numpy(PyObject* descr) {
  QEL_PY_TRY(numpy::ensure_api());
  if (!PyArray_DescrCheck(descr)) return type_error("'" + type_name(descr) + "' object is not a NumPy dtype");
  Dtype out = QEL_PY_TRY(convert(descr));
  // Runs after convert, so a zero-size descriptor that matches its Dtype in size and alignment
  // still ends here.
  if (out.itemsize() == 0) return value_error(format(ZERO_ITEMSIZE, repr_text(descr)));
  return out;
}

// The element descriptor is built first. A non-empty shape then makes a (descriptor, shape) tuple,
// which NumPy turns into a sub-array descriptor. For example, f32 with shape (2, 3) gives a
// descriptor with itemsize 24 and alignment 4.
PyResult<Ref> dtype_to_numpy(const Dtype& dt) {
  QEL_PY_TRY(numpy::ensure_api());
  Ref elem = QEL_PY_TRY(element_to_numpy(dt));
  Ref out = std::move(elem);
  if (!dt.shape().empty()) {
    // The 16-bit extents are widened because int_tuple takes 64-bit values.
    std::vector<uint64_t> extents(dt.shape().begin(), dt.shape().end());
    Ref shape = QEL_PY_TRY(int_tuple(extents.data(), extents.size()));
    Ref spec = Ref::steal(PyTuple_Pack(2, out.get(), shape.get()));
    if (!spec) return fetched();
    out = QEL_PY_TRY(converted(spec.get()));
  }
  // After the shape wrap, out holds the sub-array descriptor, so the check uses its total size
  // rather than the element's.
  PyArray_Descr* descr = as_descr(out.get());
  uint64_t np_itemsize = static_cast<uint64_t>(PyDataType_ELSIZE(descr));
  uint64_t np_alignment = static_cast<uint64_t>(PyDataType_ALIGNMENT(descr));
  // Round-trip guard: NumPy must lay out the descriptor exactly as the Dtype does, or the caller
  // gets a ValueError instead of a descriptor.
  if (np_itemsize != dt.itemsize() || np_alignment != dt.alignment()) {
    return value_error(format(MISMATCH, np_itemsize, np_alignment, dt.itemsize(), dt.alignment()));
  }
  return out;
}

}  // namespace qel::py
