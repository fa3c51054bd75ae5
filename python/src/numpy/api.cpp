#include "numpy/api.hpp"

#include <atomic>

#include "util/call.hpp"
#include "util/fmt.hpp"
#include "util/ref.hpp"

// The table and the runtime feature version that NumPy's headers read.
void** PyArray_API = nullptr;
int PyArray_RUNTIME_VERSION = 0;

namespace qel::py::numpy {

using util::fmt::format;

namespace {

// Newest ABI this module understands, and the oldest C API feature version
// it accepts (anything at or below is refused).
constexpr unsigned int ABI_VERSION_MAX = 0x2000000;
constexpr unsigned int FEATURE_VERSION_REFUSED_MAX = 11;

constexpr const char* ABI_TOO_NEW = "module compiled against ABI version 0x{} but this version of numpy is 0x{}";
constexpr const char* FEATURE_TOO_OLD = "the running NumPy has C-API version {}, which is too old for qel";
constexpr const char* NOT_LITTLE_ENDIAN = "qel needs a little-endian NumPy runtime";
constexpr const char* NOT_CAPSULE = "_ARRAY_API is not PyCapsule object";

std::atomic<bool> loaded{false};
PyObject* asarray = nullptr;

std::string hex(unsigned int v) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[v & 0xf]);
    v >>= 4;
  } while (v != 0);
  return out;
}

PyResult<Ref> import_multiarray() {
  auto m = import_module("numpy._core.multiarray");
  if (m || !m.error().matches(PyExc_ModuleNotFoundError)) return m;
  return import_module("numpy.core.multiarray");
}

PyStatus load() {
  Ref multiarray = QEL_PY_TRY(import_multiarray());
  Ref capsule = QEL_PY_TRY(get_attr(multiarray.get(), "_ARRAY_API"));
  if (!PyCapsule_CheckExact(capsule.get())) return runtime_error(NOT_CAPSULE);
  void** table = static_cast<void**>(PyCapsule_GetPointer(capsule.get(), nullptr));
  if (table == nullptr) return fetched();
  Ref asarray_fn = QEL_PY_TRY(get_attr(multiarray.get(), "asarray"));

  // The version queries are the first entries of the table; read them
  // through it before the table is published.
  PyArray_API = table;
  unsigned int abi = PyArray_GetNDArrayCVersion();
  unsigned int feature = PyArray_GetNDArrayCFeatureVersion();
  int endian = PyArray_GetEndianness();
  PyStatus refusal;
  if (abi > ABI_VERSION_MAX) {
    refusal = runtime_error(format(ABI_TOO_NEW, hex(ABI_VERSION_MAX), hex(abi)));
  } else if (feature <= FEATURE_VERSION_REFUSED_MAX) {
    refusal = runtime_error(format(FEATURE_TOO_OLD, feature));
  } else if (endian != NPY_CPU_LITTLE) {
    refusal = runtime_error(NOT_LITTLE_ENDIAN);
  }
  if (!refusal) {
    PyArray_API = nullptr;
    return refusal;
  }
  PyArray_RUNTIME_VERSION = static_cast<int>(feature);
  if (asarray == nullptr) asarray = asarray_fn.release();
  return {};
}

}  // namespace

PyStatus ensure_api() {
  // The interpreter lock serialises the loaders; the import may let another
  // thread in, which then loads the same table again, harmlessly.
  if (loaded.load(std::memory_order_acquire)) return {};
  QEL_PY_TRY(load());
  loaded.store(true, std::memory_order_release);
  return {};
}

PyObject* asarray_function() { return asarray; }

}  // namespace qel::py::numpy
