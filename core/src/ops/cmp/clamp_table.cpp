#include <optional>
#include <string>
#include <utility>

#include "ops/cmp/clamp.hpp"

namespace qel::ops::cmp::clamp {

namespace {

// The entry of kind K: the bounds converted to K (min first), their order
// tested when both are present, then the node.
template <DtypeScalarKind K>
Result<ArrayStorageAny> build(View<K> view, ClampArgs&& args) {
  std::optional<T<K>> lo;
  std::optional<T<K>> hi;
  for (auto [bound, out] : {std::pair{&args.min, &lo}, std::pair{&args.max, &hi}}) {
    if (!*bound) continue;
    *out = convert_clamp_bound<K>(**bound);
    if (!*out) return make_error(ErrorKind::InvalidType, std::string(COMPLEX_LIMITS_MSG));
  }
  if (lo && hi && !bounds_ordered<K>(*lo, *hi))
    return make_error(ErrorKind::InvalidValue, std::string(LIMITS_ORDER_MSG));
  return clamp_node<K>(std::move(view), lo, hi);
}

template <DtypeScalarKind... Ks>
ClampTable table_of(element::Kinds<Ks...>, std::string_view name) {
  std::vector<ClampTable::Entry> entries;
  entries.reserve(sizeof...(Ks));
  (entries.push_back(ClampTable::Entry::new1_args<Ks>(common::dtype_promote::CastKind::None, &build<Ks>)), ...);
  return ClampTable{std::move(entries), name};
}

ClampTable init_clamp_dispatch_table() { return table_of(element::OrderedKinds{}, "clamp"); }

}  // namespace

const common::dispatch::LazyTable<ClampTable> DISPATCH_TABLE(&init_clamp_dispatch_table);

}  // namespace qel::ops::cmp::clamp
