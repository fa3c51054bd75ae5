/*
 * Converts Python argument objects into fixed-width integers and integer lists for the shape
 * functions, with the parameter name attached to each failure. Single integers go through to_i32,
 * to_i64 or to_u64 and then noted. The item-or-sequence forms try one integer first and then a
 * sequence, and report both failures together in one TypeError. The optional forms turn a missing
 * argument or None into an empty optional before converting anything.
 */
#include "ops/shape_ops/shape_args.hpp"

#include "util/args.hpp"
#include "util/axis.hpp"
#include "util/convert.hpp"
#include "util/fmt.hpp"

namespace qel::py {

using util::fmt::format;

namespace {

constexpr const char* ITEM_OR_SEQUENCE_FAILED =
    "argument '{}': failed to extract enum ItemOrSequence ('Item | Sequence')\n"
    "- variant Item (Item): {}\n"
    "- variant Sequence (Sequence): {}";

// The single-integer reading is tried first, so 3 becomes [3]. Only if that fails is the object
// read as a sequence, so (0, 1) fails as an item and then succeeds as [0, 1]. When both readings
// fail, the display text of each error fills the matching line of the message.
template <typename T, typename Convert>
PyResult<std::vector<T>> item_or_sequence(PyObject* obj, std::string_view param, Convert convert) {
  auto item = convert(obj);
  if (item) return std::vector<T>{*item};
  const std::string item_reason = item.error().display();
  auto seq = to_vector<T>(obj, convert);
  if (seq) return std::move(*seq);
  const std::string seq_reason = seq.error().display();
  return type_error(format(ITEM_OR_SEQUENCE_FAILED, param, item_reason, seq_reason));
}

// Passes a success through unchanged. A failure gets the parameter name added by while_processing,
// so the Python error says which argument was bad.
template <typename T>
PyResult<T> noted(PyResult<T>&& r, std::string_view param) {
  if (!r) return std::unexpected(while_processing(std::move(r).error(), param));
  return std::move(*r);
}

}  // namespace

PyResult<std::vector<int32_t>> axes_argument(PyObject* obj, std::string_view param) {
  return item_or_sequence<int32_t>(obj, param, to_i32);
}

PyResult<std::vector<int64_t>> shape_argument(PyObject* obj, std::string_view param) {
  return item_or_sequence<int64_t>(obj, param, to_i64);
}

PyResult<std::optional<std::vector<int32_t>>> optional_axes_argument(PyObject* obj, std::string_view param) {
  // A null pointer here means the caller left an optional parameter out, and that is treated the
  // same as an explicit None.
  if (obj == nullptr || obj == Py_None) return std::optional<std::vector<int32_t>>{};
  return std::optional<std::vector<int32_t>>(QEL_PY_TRY(axes_argument(obj, param)));
}

PyResult<int32_t> i32_argument(PyObject* obj, std::string_view param) { return noted(to_i32(obj), param); }
PyResult<int64_t> i64_argument(PyObject* obj, std::string_view param) { return noted(to_i64(obj), param); }
PyResult<uint64_t> u64_argument(PyObject* obj, std::string_view param) { return noted(to_u64(obj), param); }

PyResult<std::optional<int32_t>> optional_i32_argument(PyObject* obj, std::string_view param) {
  if (obj == nullptr || obj == Py_None) return std::optional<int32_t>{};
  return std::optional<int32_t>(QEL_PY_TRY(i32_argument(obj, param)));
}

}  // namespace qel::py
