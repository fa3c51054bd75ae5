/*
 * Turns the optional `params` dict into `ArrayParams`. The dict is first copied into a map ordered
 * by key. Each known key is then removed from the map and converted by `take`, and any keys left
 * over are rejected together. The values are then validated and applied in a fixed order. A value
 * of the wrong type gives a TypeError naming its key, while unknown tag, codec or filter names
 * give a ValueError. The setters' own failures pass through `map_error`, and on any error the
 * partly built `out` is discarded.
 */
#include "params.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codec/filter.hpp"
#include "util/args.hpp"
#include "util/axis.hpp"
#include "util/boundary.hpp"
#include "util/convert.hpp"
#include "util/fmt.hpp"
#include "util/ref.hpp"

namespace qel::py {

using storage::params::ArrayParams;
using storage::params::BlockShapeTag;
using util::fmt::format;

namespace {

constexpr const char* TYPE_MSG = "{} must be of type {}: {}";
constexpr const char* UNEXPECTED_KEYS = "Unexpected array params kwargs: {}";
constexpr const char* INVALID_TAG = "Invalid block_shape_tag: {}";
constexpr const char* UNSUPPORTED_CODEC = "Unsupported codec: {}";
constexpr const char* UNSUPPORTED_FILTER = "Unsupported filter: {}";

// Converts a key's value; a failure becomes the key's type message holding
// the conversion error's class and text.
template <typename F>
auto take(std::map<std::string, Ref>& items, const char* key, const char* type, F&& convert)
    -> PyResult<std::optional<typename std::invoke_result_t<F, PyObject*>::value_type>> {
  using T = typename std::invoke_result_t<F, PyObject*>::value_type;
  // A key that is absent gives an empty optional rather than an error, so `ArrayParams` keeps its
  // default for it.
  auto it = items.find(key);
  if (it == items.end()) return std::optional<T>{};
  Ref value = std::move(it->second);
  // Erasing the taken key leaves only unknown keys in `items` for the check that follows.
  items.erase(it);
  auto converted = convert(value.get());
  // For example, `block_size="x"` gives "block_size must be of type unsigned 64-bit integer: "
  // followed by the converter's error.
  if (!converted) return type_error(format(TYPE_MSG, key, type, converted.error().display()));
  return std::optional<T>(std::move(*converted));
}

PyResult<std::vector<uint32_t>> u32_list(PyObject* obj) { return to_vector<uint32_t>(obj, to_u32); }
PyResult<std::vector<std::string>> text_list(PyObject* obj) { return to_vector<std::string>(obj, to_string); }

}  // namespace

PyResult<PyObject*> params_argument(PyObject* obj, const char* param) {
  // None is treated like absence and yields null, which `resolve_array_params` turns into default
  // parameters.
  if (obj == nullptr || obj == Py_None) return nullptr;
  if (!PyDict_Check(obj)) return std::unexpected(argument_type_error(param, obj, "PyDict"));
  return obj;
}

PyResult<ArrayParams> resolve_array_params(PyObject* params) {
  ArrayParams out;
  if (params == nullptr) return out;

  // A private copy ordered by key, so the caller's dict is never touched.
  std::map<std::string, Ref> items;
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(params, &pos, &key, &value)) {
    // A key that `to_string` cannot convert stops the call with that error.
    std::string name = QEL_PY_TRY(to_string(key));
    items.emplace(std::move(name), Ref::borrow(value));
  }

  // Keys are taken in this fixed order, not in dict order. The first failing key in this order is
  // the one reported.
  auto block_shape = QEL_PY_TRY(take(items, "block_shape", "list of unsigned 32-bit integers", u32_list));
  auto block_shape_tag = QEL_PY_TRY(take(items, "block_shape_tag", "list of str", text_list));
  auto block_size = QEL_PY_TRY(take(items, "block_size", "unsigned 64-bit integer", to_u64));
  auto read_size = QEL_PY_TRY(take(items, "read_size", "unsigned 64-bit integer", to_u64));
  auto codec = QEL_PY_TRY(take(items, "codec", "str", to_string));
  auto level = QEL_PY_TRY(take(items, "compression_level", "unsigned 32-bit integer", to_u32));
  auto filters = QEL_PY_TRY(take(items, "filters", "list of str", text_list));

  // The leftover names come out sorted, because `std::map` orders by key. For example, {"zz": 1,
  // "aa": 2} gives "Unexpected array params kwargs: aa, zz".
  if (!items.empty()) {
    std::string keys;
    for (const auto& [name, _] : items) {
      if (!keys.empty()) keys += ", ";
      keys += name;
    }
    return type_error(format(UNEXPECTED_KEYS, keys));
  }

  // Longer lists than any array has axes are the caller's error, as a 9-d
  // array is.
  if (block_shape) QEL_PY_TRY(check_axis_count(block_shape->size()));
  // Both list lengths are checked before either list is applied.
  if (block_shape_tag) QEL_PY_TRY(check_axis_count(block_shape_tag->size()));
  if (block_shape) out.set_block_shape(*block_shape);
  if (block_shape_tag) {
    std::vector<BlockShapeTag> tags;
    for (const std::string& text : *block_shape_tag) {
      auto tag = storage::params::tag_from_params_name(text);
      // An unknown tag name is a ValueError quoting the text exactly as given.
      if (!tag) return value_error(format(INVALID_TAG, text));
      tags.push_back(*tag);
    }
    out.set_block_shape_tag(tags);
  }
  if (block_size) out.block_size = *block_size;
  if (read_size) out.read_size = *read_size;
  if (codec) {
    // Only "zstd" is accepted; `set_codec` takes no argument.
    if (*codec != "zstd") return value_error(format(UNSUPPORTED_CODEC, *codec));
    out.set_codec();
  }
  if (level) {
    // This runs after `set_codec`, so the level is set on params that already carry the codec
    // given in the same dict.
    if (auto st = out.set_level(*level); !st) return std::unexpected(map_error(std::move(st).error()));
  }
  if (filters) {
    std::vector<codec::filter::Filter> list;
    for (const std::string& text : *filters) {
      auto filter = codec::filter::from_params_name(text);
      if (!filter) return value_error(format(UNSUPPORTED_FILTER, text));
      list.push_back(*filter);
    }
    // Every filter name is resolved before `set_filters` runs, so an unknown name stops the call
    // before any filter is set.
    if (auto st = out.set_filters(list); !st) return std::unexpected(map_error(std::move(st).error()));
  }
  return out;
}

}  // namespace qel::py
