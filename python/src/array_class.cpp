/*
 * Defines the Python Array class as a heap type whose instances point to a separately allocated
 * ArrayData, which holds the storage handle and a mutex-guarded cache of the NumPy dtype object.
 * array_type builds the type once from static method, property and slot tables; wrap_array
 * allocates instances of it and attaches their data, and array_dealloc frees that data together
 * with the cached dtype. Every read, whether through a[key], iteration or the numpy method, ends
 * in array_numpy. It parses a basic index and allocates an empty NumPy array of the region's exact
 * byte size. It then fills that array with the interpreter lock released and reshapes it to the
 * shape the index asks for.
 */
#include "array_class.hpp"

#include <mutex>
#include <string>
#include <vector>

#include "archive/functions.hpp"
#include "array_doc.hpp"
#include "compact.hpp"
#include "dtype_numpy.hpp"
#include "numpy/api.hpp"
#include "ops/arith_py.hpp"
#include "ops/astype_py.hpp"
#include "ops/bitwise_binary_py.hpp"
#include "ops/bitwise_unary_py.hpp"
#include "ops/clamp_py.hpp"
#include "ops/cmp_py.hpp"
#include "ops/reduce_py.hpp"
#include "ops/shape_ops/basic_index.hpp"
#include "ops/shape_ops/shape_functions.hpp"
#include "ops/unary_py.hpp"
#include "util/args.hpp"
#include "util/boundary.hpp"
#include "util/call.hpp"
#include "util/checked.hpp"
#include "util/convert.hpp"
#include "util/fmt.hpp"
#include "util/gil.hpp"
#include "util/heap_type.hpp"

namespace qel::py {

using util::fmt::format;

namespace {

// Message templates: each {} is filled by format in argument order; INDEX_OUT_OF_BOUNDS, for
// example, takes the range text, the axis number and the axis length.
constexpr const char* NO_LENGTH = "zero-dimensional array has no length";
constexpr const char* CACHE_LOCK_FAILED = "Failed to acquire cache lock";
constexpr const char* INDEX_NDIM = "index has {} dimensions, but array has {}";
constexpr const char* INDEX_OUT_OF_BOUNDS = "index {} is out of bounds for axis {} with size {}";
constexpr const char* TEXT_FORM = "Array(shape=({}), dtype={})";
constexpr const char* TOO_LARGE = "a region of shape {} with dtype {} is too large to allocate";
constexpr const char* NOT_NDARRAY = "'{}' object cannot be converted to 'PyArray'";

// The per-array cache of the NumPy dtype object. The mutex is only ever held
// for a pointer exchange, with the interpreter lock held throughout, never
// while Python code runs.
struct ArrayCache {
  std::mutex mutex;
  // Checked together with the lock: while it is set, every dtype request fails with
  // CACHE_LOCK_FAILED instead of reading the pointer.
  bool poisoned = false;
  // Filled at most once, by the first build to be stored, and released only in array_dealloc.
  PyObject* dtype = nullptr;  // owned
};

// The Python object's memory comes from tp_alloc, which runs no C++ constructors, so the mutex and
// handle live here instead. This data is created with new in wrap_array and deleted in
// array_dealloc. Copying is deleted so that no two copies can share the mutex and the owned dtype
// pointer.
struct ArrayData {
  array::ArrayAny array;
  ArrayCache cache;

  explicit ArrayData(array::ArrayAny a) : array(std::move(a)) {}
  ArrayData(const ArrayData&) = delete;
  ArrayData& operator=(const ArrayData&) = delete;
};

// tp_alloc zero-fills, so data is null from allocation until wrap_array assigns it; array_dealloc
// checks for that.
struct ArrayObject {
  PyObject_HEAD
  ArrayData* data;
};

// Set by heap_type_once in array_type; while it is null, is_array reports false for every object.
PyTypeObject* array_class = nullptr;

// No type check: callers must pass an Array instance whose data is attached.
ArrayData& data_of(PyObject* obj) { return *reinterpret_cast<ArrayObject*>(obj)->data; }

// Locks the cache, or fails. Every holder keeps the interpreter lock from
// taking the mutex to giving it back, so the mutex is never found held; it
// is not waited for should it be, since a holder that had waited for it
// without the interpreter lock could be one that the interpreter's exit
// ended on its way back, holding it for good.
std::unique_lock<std::mutex> lock_cache(ArrayCache& cache) {
  // try_to_lock returns at once; each caller checks owns_lock and raises CACHE_LOCK_FAILED when it
  // is false.
  return std::unique_lock(cache.mutex, std::try_to_lock);
}

// ---- slots -----------------------------------------------------------------

void array_dealloc(PyObject* obj) {
  auto* self = reinterpret_cast<ArrayObject*>(obj);
  if (self->data != nullptr) {
    // The cache's dtype reference is dropped before the ArrayData that holds the pointer is
    // deleted.
    Py_XDECREF(self->data->cache.dtype);
    delete self->data;
  }
  free_instance(obj);
}

Py_ssize_t array_length(PyObject* self) {
  return boundary_value<Py_ssize_t>(-1, [&]() -> PyResult<Py_ssize_t> {
    auto shape = data_of(self).array.storage().shape();
    // An empty shape means zero-dimensional, and len() raises ValueError instead of returning 0.
    if (shape.empty()) return value_error(NO_LENGTH);
    // The extent is unsigned 64-bit; one above PY_SSIZE_T_MAX cannot travel through this slot's
    // return type, so OverflowError is raised.
    if (shape[0] > static_cast<uint64_t>(PY_SSIZE_T_MAX)) return overflow_error("");
    return static_cast<Py_ssize_t>(shape[0]);
  });
}

PyObject* array_subscript(PyObject* self, PyObject* key) {
  // a[key] reads with no read context; any key form that parse_basic_index accepts works here.
  return boundary([&]() -> PyResult<Ref> { return array_numpy(self, key, nullptr); });
}

// Iteration and `in` go through positions: the item at i is a[i].
PyObject* array_item(PyObject* self, Py_ssize_t i) {
  // Python's fallback iteration calls this with i = 0, 1, 2, … and stops at the IndexError that
  // the index parse raises for the first i equal to the first extent.
  return boundary([&]() -> PyResult<Ref> {
    Ref key = Ref::steal(PyLong_FromSsize_t(i));
    if (!key) return fetched();
    return array_numpy(self, key.get(), nullptr);
  });
}

PyObject* array_str(PyObject* self) {
  return boundary([&]() -> PyResult<Ref> {
    const auto& storage = data_of(self).array.storage();
    std::string extents;
    // Extents are joined with ", " and no trailing comma: shape (3, 2) prints as "Array(shape=(3,
    // 2), dtype=…)", and shape (4,) prints as "(4)".
    for (uint64_t n : storage.shape()) {
      if (!extents.empty()) extents += ", ";
      extents += std::to_string(n);
    }
    std::string text = format(TEXT_FORM, extents, storage.dtype().display());
    Ref out = Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!out) return fetched();
    return out;
  });
}

// ---- properties ------------------------------------------------------------

PyObject* get_shape(PyObject* self, void*) {
  return boundary([&]() -> PyResult<Ref> {
    auto shape = data_of(self).array.storage().shape();
    // The shape is returned as a tuple of Python ints, with one entry per axis.
    return int_tuple(shape.data(), shape.size());
  });
}

PyObject* get_ndim(PyObject* self, void*) {
  // No boundary wrapper is needed: on failure PyLong_FromSize_t returns null with the error set,
  // which is what a getter must return.
  return PyLong_FromSize_t(data_of(self).array.storage().shape().size());
}

PyObject* get_size(PyObject* self, void*) {
  return boundary([&]() -> PyResult<Ref> {
    // Exact, in Python integers: a product past 64 bits is still reported.
    Ref size = Ref::steal(PyLong_FromLong(1));
    if (!size) return fetched();
    // Example: shape (3, 2) gives 1·3·2 = 6; an empty shape leaves 1, and any zero extent gives 0.
    for (uint64_t n : data_of(self).array.storage().shape()) {
      Ref extent = Ref::steal(PyLong_FromUnsignedLongLong(n));
      if (!extent) return fetched();
      size = Ref::steal(PyNumber_Multiply(size.get(), extent.get()));
      if (!size) return fetched();
    }
    return size;
  });
}

PyObject* get_dtype(PyObject* self, void*) {
  // Each access returns the cached object, so repeated a.dtype calls give the same dtype instance.
  return boundary([&]() -> PyResult<Ref> { return array_dtype(self); });
}

// ---- methods ---------------------------------------------------------------

PyObject* method_numpy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(NUMPY_DOC, "Array");
    QEL_BIND_ARGS(a, sig, 2, args, nargs, kwnames);
    ContextCell* context = QEL_PY_TRY(context_argument(a[1]));
    // a[0] is the index and a[1] the context; a None index becomes null, which array_numpy reads
    // as the whole array.
    PyObject* index = a[0] == Py_None ? nullptr : a[0];
    return array_numpy(self, index, context);
  });
}

PyObject* method_read_ctx(PyObject*, PyObject*) {
  return boundary([&]() -> PyResult<Ref> { return wrap_read_context(fresh_read_context()); });
}

PyObject* method_compact(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(COMPACT_METHOD_DOC, "Array");
    QEL_BIND_ARGS(a, sig, 2, args, nargs, kwnames);
    // Null is passed for dtype, so the module function's cast step is skipped; a[0] is params and
    // a[1] is context.
    return compact_array(self, nullptr, a[0], a[1]);
  });
}

// fastcall_entry adapts the fastcall function to the PyMethodDef field, and the flags must name
// that same calling form.
PyMethodDef NUMPY_METHOD_DEF = {"numpy", fastcall_entry(method_numpy), METH_FASTCALL | METH_KEYWORDS, NUMPY_DOC};
PyMethodDef READ_CTX_METHOD_DEF = {"read_ctx", method_read_ctx, METH_NOARGS, READ_CTX_DOC};
PyMethodDef COMPACT_METHOD_DEF = {"compact", fastcall_entry(method_compact), METH_FASTCALL | METH_KEYWORDS,
                                  COMPACT_METHOD_DOC};

// ---- reading ---------------------------------------------------------------

// The region again against the array: the parser guarantees it, a read must
// never rely on that alone.
PyStatus check_region(const dimension::Region& region, std::span<const uint64_t> shape) {
  if (region.size() != shape.size()) return index_error(format(INDEX_NDIM, region.size(), shape.size()));
  for (size_t k = 0; k < shape.size(); ++k) {
    const auto& r = region[k];
    // Example: with shape (10, 4), a range [3, 12) on axis 0 fails because 12 > 10. A range with
    // start == end passes as an empty selection.
    if (r.start > r.end || r.end > shape[k]) return index_error(format(INDEX_OUT_OF_BOUNDS, r.display(), k, shape[k]));
  }
  return {};
}

}  // namespace

PyResult<PyObject*> array_type() {
  // The tables are made on first use, not at load time: the method records of
  // other files (the method forms of the operations) are copied into them,
  // and those are only set once their own files' initialisers have run.
  // Every method in the class's declared order.
  static const PyMethodDef* const METHOD_ORDER[] = {
      &NUMPY_METHOD_DEF,
      &READ_CTX_METHOD_DEF,
      &COMPACT_METHOD_DEF,
      &archive::WRITE_TO_METHOD_DEF,
      &ADD_METHOD_DEF,
      &SUBTRACT_METHOD_DEF,
      &MULTIPLY_METHOD_DEF,
      &DIVIDE_METHOD_DEF,
      &POW_METHOD_DEF,
      &NEGATIVE_METHOD_DEF,
      &ABS_METHOD_DEF,
      &EXP_METHOD_DEF,
      &SQRT_METHOD_DEF,
      &SQUARE_METHOD_DEF,
      &CEIL_METHOD_DEF,
      &FLOOR_METHOD_DEF,
      &ROUND_METHOD_DEF,
      &reduction::METHOD_DEF<reduction::Op::all>,
      &reduction::METHOD_DEF<reduction::Op::any>,
      &reduction::METHOD_DEF<reduction::Op::max>,
      &reduction::METHOD_DEF<reduction::Op::min>,
      &reduction::METHOD_DEF<reduction::Op::argmax>,
      &reduction::METHOD_DEF<reduction::Op::argmin>,
      &reduction::METHOD_DEF<reduction::Op::sum>,
      &reduction::METHOD_DEF<reduction::Op::mean>,
      &reduction::METHOD_DEF<reduction::Op::product>,
      &reduction::METHOD_DEF<reduction::Op::std>,
      &reduction::METHOD_DEF<reduction::Op::var>,
      &ASTYPE_METHOD_DEF,
      &RESHAPE_METHOD_DEF,
      &FLATTEN_METHOD_DEF,
      &PERMUTE_AXES_METHOD_DEF,
      &BROADCAST_METHOD_DEF,
      &SLICE_METHOD_DEF,
      &SQUEEZE_METHOD_DEF,
      &UNSQUEEZE_METHOD_DEF,
      &REPEAT_METHOD_DEF,
      &FLIP_METHOD_DEF,
      &ROLL_METHOD_DEF,
      &TILE_METHOD_DEF,
      &SIN_METHOD_DEF,
      &COS_METHOD_DEF,
      &TAN_METHOD_DEF,
      &ASIN_METHOD_DEF,
      &ACOS_METHOD_DEF,
      &ATAN_METHOD_DEF,
      &LOG_METHOD_DEF,
      &CLAMP_METHOD_DEF,
      &SIGN_METHOD_DEF,
      &IS_FINITE_METHOD_DEF,
      &IS_INFINITE_METHOD_DEF,
      &IS_NAN_METHOD_DEF,
      &INSERT_AXIS_METHOD_DEF,
      &REMOVE_AXIS_METHOD_DEF,
  };
  // The entry past the copied records stays zeroed and serves as the sentinel that ends the table.
  static PyMethodDef methods[std::size(METHOD_ORDER) + 1] = {};
  // The lambda runs once under static-initialisation rules and copies each record by value into
  // methods; Python sees these copies.
  static const bool methods_filled = [] {
    size_t n = 0;
    for (const PyMethodDef* def : METHOD_ORDER) methods[n++] = *def;
    return true;
  }();
  // The properties in the class's declared order.
  static PyGetSetDef getset[] = {
      {"shape", get_shape, nullptr, SHAPE_DOC, nullptr},
      {"ndim", get_ndim, nullptr, NDIM_DOC, nullptr},
      {"size", get_size, nullptr, SIZE_DOC, nullptr},
      {"dtype", get_dtype, nullptr, DTYPE_DOC, nullptr},
      T_GETSET_DEF,
      REAL_GETSET_DEF,
      IMAG_GETSET_DEF,
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  // repr and str share array_str. mp_subscript serves a[key], while sq_item serves iteration and
  // `in`.
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(ARRAY_DOC)},
      {Py_tp_dealloc, reinterpret_cast<void*>(array_dealloc)},
      {Py_tp_methods, methods},
      {Py_tp_getset, getset},
      {Py_mp_length, reinterpret_cast<void*>(array_length)},
      {Py_mp_subscript, reinterpret_cast<void*>(array_subscript)},
      {Py_sq_item, reinterpret_cast<void*>(array_item)},
      {Py_tp_str, reinterpret_cast<void*>(array_str)},
      {Py_tp_repr, reinterpret_cast<void*>(array_str)},
      // Arrays compare element-wise, so they are not hashable.
      {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
      // The number slots and the rich comparison.
      {Py_nb_negative, reinterpret_cast<void*>(array_negative)},
      {Py_nb_absolute, reinterpret_cast<void*>(array_absolute)},
      {Py_nb_invert, reinterpret_cast<void*>(array_invert)},
      {Py_nb_add, reinterpret_cast<void*>(array_add)},
      {Py_nb_subtract, reinterpret_cast<void*>(array_subtract)},
      {Py_nb_multiply, reinterpret_cast<void*>(array_multiply)},
      {Py_nb_lshift, reinterpret_cast<void*>(array_lshift)},
      {Py_nb_and, reinterpret_cast<void*>(array_and)},
      {Py_nb_or, reinterpret_cast<void*>(array_or)},
      {Py_nb_xor, reinterpret_cast<void*>(array_xor)},
      {Py_nb_true_divide, reinterpret_cast<void*>(array_true_divide)},
      {Py_nb_floor_divide, reinterpret_cast<void*>(array_floor_divide)},
      {Py_nb_power, reinterpret_cast<void*>(array_power)},
      {Py_tp_richcompare, reinterpret_cast<void*>(array_richcompare)},
      {0, nullptr},
  };
  (void)methods_filled;
  // DISALLOW_INSTANTIATION makes Array() raise TypeError from Python, so instances come only from
  // wrap_array.
  static PyType_Spec spec = {
      "qel.Array",
      sizeof(ArrayObject),
      0,
      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
      slots,
  };
  return heap_type_once(array_class, spec);
}

// The null check lets this be called before the class exists, when no object can be an Array yet.
bool is_array(PyObject* obj) { return array_class != nullptr && PyObject_TypeCheck(obj, array_class); }

// Returned by reference into the object's data, so it is valid only while that object lives.
const array::ArrayAny& array_of(PyObject* obj) { return data_of(obj).array; }

PyResult<Ref> wrap_array(array::ArrayAny arr) {
  PyObject* type = QEL_PY_TRY(array_type());
  auto* cls = reinterpret_cast<PyTypeObject*>(type);
  Ref obj = Ref::steal(cls->tp_alloc(cls, 0));
  if (!obj) return fetched();
  // data is null until this line, so an obj released before it would pass array_dealloc's null
  // check.
  reinterpret_cast<ArrayObject*>(obj.get())->data = new ArrayData(std::move(arr));
  return obj;
}

PyResult<Ref> array_dtype(PyObject* self) {
  ArrayData& data = data_of(self);
  {
    auto lock = lock_cache(data.cache);
    // A failed try-lock or a poisoned cache raises RuntimeError rather than waiting.
    if (!lock.owns_lock() || data.cache.poisoned) return runtime_error(CACHE_LOCK_FAILED);
    if (data.cache.dtype != nullptr) return Ref::borrow(data.cache.dtype);
  }
  // Built outside the mutex: NumPy may run Python code that lets other
  // threads in. The first result stored is the one every caller gets.
  Ref built = QEL_PY_TRY(dtype_to_numpy(data.array.storage().dtype()));
  auto lock = lock_cache(data.cache);
  if (!lock.owns_lock() || data.cache.poisoned) return runtime_error(CACHE_LOCK_FAILED);
  // If another thread stored its dtype while this one was building, `built` is dropped at scope
  // exit and the stored one is returned instead.
  if (data.cache.dtype == nullptr) data.cache.dtype = built.release();
  return Ref::borrow(data.cache.dtype);
}

PyResult<Ref> array_numpy(PyObject* self, PyObject* index, ContextCell* context) {
  const array::ArrayAny& arr = data_of(self).array;
  const auto& storage = arr.storage();
  auto shape = storage.shape();

  BasicIndex parsed = QEL_PY_TRY(parse_basic_index(shape, index));
  QEL_PY_TRY(check_region(parsed.ranges, shape));
  std::vector<uint64_t> out_shape;
  // Walks dropped_axes in step with k, so the list must be in ascending order. Example: shape (5,
  // 6, 7) with index (2, slice(1, 4)) gives ranges [2,3), [1,4), [0,7) and dropped axis 0, so
  // out_shape is (3, 7).
  for (size_t k = 0, d = 0; k < parsed.ranges.size(); ++k) {
    if (d < parsed.dropped_axes.size() && parsed.dropped_axes[d] == k) {
      ++d;
      continue;
    }
    out_shape.push_back(parsed.ranges[k].len());
  }
  // A dtype with a sub-array shape reads as the region followed by its axes,
  // which is how NumPy lays out such an array.
  for (uint16_t n : storage.dtype().shape()) out_shape.push_back(n);

  // Fetched before allocation because PyArray_Empty consumes one reference to the descriptor.
  Ref descr = QEL_PY_TRY(array_dtype(self));

  // Allocation uses the region's extents, where an integer-indexed axis has length 1. Example:
  // extents (1, 3, 7) with an 8-byte dtype give 21 items and 168 bytes. An overflowing count or
  // byte product (nullopt), or any extent above NPY_MAX_INTP, raises MemoryError before NumPy is
  // called.
  const dimension::DimDyn extents = dimension::region_extent(parsed.ranges);
  auto nitems = extents.checked_num_elements();
  auto nbytes = nitems ? util::checked_mul<uint64_t>(*nitems, storage.dtype().itemsize()) : std::nullopt;
  std::vector<npy_intp> dims;
  for (uint64_t n : extents) dims.push_back(static_cast<npy_intp>(n));
  if (!nbytes || *nbytes > static_cast<uint64_t>(NPY_MAX_INTP) ||
      std::any_of(extents.begin(), extents.end(), [](uint64_t n) { return n > static_cast<uint64_t>(NPY_MAX_INTP); })) {
    return raise(PyExc_MemoryError, format(TOO_LARGE, extents, storage.dtype().display()));
  }

  // NumPy takes over the descriptor's reference.
  Ref out = Ref::steal(PyArray_Empty(static_cast<int>(dims.size()), dims.data(),
                                     reinterpret_cast<PyArray_Descr*>(descr.release()), 0));
  if (!out) return fetched();

  // The read writes exactly this many bytes; NumPy must have made room for them.
  QEL_ASSERT(static_cast<uint64_t>(PyArray_NBYTES(reinterpret_cast<PyArrayObject*>(out.get()))) == *nbytes);
  // An empty region skips the decode entirely, since there are no bytes to write.
  if (*nbytes != 0) {
    std::span<uint8_t> buffer(static_cast<uint8_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.get()))),
                              static_cast<size_t>(*nbytes));
    // The decode runs with the interpreter lock released; buffer points into out, which this frame
    // holds until the read returns.
    PyStatus read = allow_threads([&]() -> PyStatus {
      return with_read_context(context, [&](codec::ReadContext& ctx) -> PyStatus {
        return into_py_result(array::to_ndarray_buf(arr, parsed.ranges.span(), buffer, ctx));
      });
    });
    // On a read error, out is released when it leaves scope, and the error is passed on as it is.
    if (!read) return std::unexpected(std::move(read).error());
  }

  Ref new_shape = QEL_PY_TRY(int_list(out_shape.data(), out_shape.size()));
  // reshape is called by name, so it maps the allocated extents onto out_shape, which has the same
  // element count; for example, (1, 3, 7) becomes (3, 7). Its result could be any object, so it is
  // checked before being returned as an ndarray.
  Ref reshaped = QEL_PY_TRY(call_method(out.get(), "reshape", {new_shape.get()}));
  if (!PyArray_Check(reshaped.get())) return type_error(format(NOT_NDARRAY, type_name(reshaped.get())));
  return reshaped;
}

}  // namespace qel::py
