// Dispatch tables: an operation's typed implementations in match order, and
// the dispatcher that picks the first one accepting every operand, casts the
// operands to its kinds and calls its constructor.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ops/astype.hpp"
#include "ops/common/dispatch_match.hpp"
#include "ops/common/operand.hpp"
#include "ops/into_type.hpp"

namespace qel::ops::common::dispatch {

using operand::Operand;
using storage::any::ArrayStorageAny;

// The extra-argument type of operations that have none.
struct NoArgs {};

// How the dispatcher turns a scalar operand into its entry's operand: like
// an array (a constant storage of the scalar's own element type, then a cast
// node to the slot's kind), or at once as a constant of the slot's kind, so
// that no cast runs again on every window read. The values are the same.
enum class ScalarPolicy { Cast, Constant };

// A scalar operand as a constant of `kind`, its value converted exactly as
// a cast node from the scalar's own element type would convert it.
Result<ArrayStorageAny> scalar_constant(const operand::ScalarOperand& scalar, DtypeScalarKind kind);

// One entry: a constructor and one slot per operand. The constructor takes
// the converted handles, each already of exactly its slot's plain dtype.
template <std::size_t N, typename Extra = NoArgs>
struct OpFnDescriptor {
  using Output = Result<ArrayStorageAny>;
  using Constructor = std::function<Output(std::array<ArrayStorageAny, N>&&, Extra&&)>;

  Constructor constructor;
  Signature<N> signature;

  // One operand, with the operation's extra arguments; `f(View<K>, Extra)`.
  template <DtypeScalarKind K, typename F>
    requires(N == 1)
  static OpFnDescriptor new1_args(CastKind cast, F f) {
    return {[f = std::move(f)](std::array<ArrayStorageAny, 1>&& h, Extra&& extra) -> Output {
              return f(view<K>(std::move(h[0])), std::move(extra));
            },
            {SignatureSlot{cast, K}}};
  }

  // Two operands, one permission each; `f(View<A>, View<B>)`.
  template <DtypeScalarKind A, DtypeScalarKind B, typename F>
    requires(N == 2 && std::is_same_v<Extra, NoArgs>)
  static OpFnDescriptor new2(CastKind cast_a, CastKind cast_b, F f) {
    return {[f = std::move(f)](std::array<ArrayStorageAny, 2>&& h, Extra&&) -> Output {
              return f(view<A>(std::move(h[0])), view<B>(std::move(h[1])));
            },
            {SignatureSlot{cast_a, A}, SignatureSlot{cast_b, B}}};
  }

  // Two operands with extra arguments, one permission for both;
  // `f(View<A>, View<B>, Extra)`.
  template <DtypeScalarKind A, DtypeScalarKind B, typename F>
    requires(N == 2)
  static OpFnDescriptor new2_args(CastKind cast, F f) {
    return {[f = std::move(f)](std::array<ArrayStorageAny, 2>&& h, Extra&& extra) -> Output {
              return f(view<A>(std::move(h[0])), view<B>(std::move(h[1])), std::move(extra));
            },
            {SignatureSlot{cast, A}, SignatureSlot{cast, B}}};
  }

 private:
  // The dispatcher cast every operand to its slot's dtype already.
  template <DtypeScalarKind K>
  static into_type::View<K> view(ArrayStorageAny handle) {
    return expect(into_type::View<K>::make(std::move(handle)), "dispatch entry operand view");
  }
};

// An operation's table: its entries in match order and its name as messages
// show it.
template <std::size_t N, typename Extra = NoArgs>
struct OpDescriptor {
  using Entry = OpFnDescriptor<N, Extra>;
  using Output = typename Entry::Output;

  std::vector<Entry> entries;
  std::string_view name;

  // Classifies the operands, takes the first entry that accepts them all,
  // converts them to the slots' dtypes (a scalar as `scalars` says) and
  // calls the entry's constructor. Operands and extra arguments are consumed
  // on every path.
  Output dispatch_args(std::array<Operand, N> operands, Extra extra,
                       ScalarPolicy scalars = ScalarPolicy::Cast) const {
    std::array<RankPrecision, N> classes;
    for (std::size_t i = 0; i < N; ++i) classes[i] = operands[i].rank_precision();
    const auto index =
        first_match<N>(entries, [](const Entry& e) -> const Signature<N>& { return e.signature; },
                       classes);
    if (!index) {
      std::array<std::string, N> names;
      for (std::size_t i = 0; i < N; ++i) names[i] = operands[i].display_name();
      return std::unexpected(no_match_error(name, names));
    }
    const Entry& entry = entries[*index];
    std::array<std::optional<ArrayStorageAny>, N> converted;
    for (std::size_t i = 0; i < N; ++i) {
      const DtypeScalarKind kind = entry.signature[i].kind;
      if (scalars == ScalarPolicy::Constant && !operands[i].is_array()) {
        converted[i].emplace(QEL_TRY(scalar_constant(operands[i].as_scalar(), kind)));
      } else {
        ArrayStorageAny handle = QEL_TRY(operand::into_array(std::move(operands[i])));
        converted[i].emplace(QEL_TRY(astype(std::move(handle), dtype::Dtype::scalar(kind))));
      }
    }
    return entry.constructor(unwrap_all(std::move(converted), std::make_index_sequence<N>{}),
                             std::move(extra));
  }

 private:
  template <std::size_t... I>
  static std::array<ArrayStorageAny, N> unwrap_all(std::array<std::optional<ArrayStorageAny>, N>&& c,
                                                   std::index_sequence<I...>) {
    return {std::move(*c[I])...};
  }
};

// A table built on first use, exactly once; concurrent first users wait.
template <typename D>
class LazyTable {
 public:
  explicit constexpr LazyTable(D (*init)()) : init_(init) {}

  const D& get() const {
    std::call_once(once_, [this] { table_.emplace(init_()); });
    return *table_;
  }
  const D& operator*() const { return get(); }
  const D* operator->() const { return &get(); }

 private:
  D (*init_)();
  mutable std::once_flag once_;
  mutable std::optional<D> table_;
};

}  // namespace qel::ops::common::dispatch
