// Typed views of storages. `IntoType<ArrayStorageAny, Ty<K>>` is an operand
// handle whose dtype has been checked to be exactly K's plain scalar dtype;
// `IntoType<S, TypeDyn>` exposes a node S (an operation node, a constant
// storage, or a handle passed through) through the storage interface.
#pragma once

#include <concepts>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "element_type.hpp"
#include "ops/element.hpp"
#include "storage/any.hpp"
#include "storage/core.hpp"

namespace qel::ops::into_type {

using element_type::Ty;
using element_type::TypeDyn;
using storage::any::ArrayStorageAny;

inline constexpr std::string_view EXPECTED_DTYPE_MSG = "expected dtype {} but got {}";

// Succeeds when `actual` equals the plain scalar dtype of `kind`; otherwise
// an UnsupportedDtype error naming the expected dtype, then the actual one.
Status check_plain_dtype(dtype::DtypeScalarKind kind, const dtype::Dtype& actual);

template <typename S, typename ET>
class IntoType;

// The typed node: S answers every question itself; the view adds nothing.
// Typed nodes are never compressed storages, so `as_compact` keeps the
// interface's default.
template <typename S>
class IntoType<S, TypeDyn> final : public storage::core::ArrayStorage {
 public:
  explicit IntoType(S source) : source_(std::move(source)) {}

  Status read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override {
    return source_.read_data(region, out, ctx);
  }
  std::span<const std::uint64_t> shape() const override { return source_.shape(); }
  const dtype::Dtype& dtype() const override { return source_.dtype(); }
  storage::params::ArraySpec spec() const override { return source_.spec(); }
  // Found through the node's accessors: a storage (a constant, a handle
  // passed through) names its own, a one-operand node has `source()`, a
  // two-operand node `a()` and `b()`, a reduction its layout's source.
  void append_operands(std::vector<const ArrayStorageAny*>& out) const override {
    if constexpr (std::derived_from<S, storage::core::ArrayStorage>) {
      source_.append_operands(out);
    } else if constexpr (requires { source_.source().handle(); }) {
      out.push_back(&source_.source().handle());
    } else if constexpr (requires { source_.a().handle(); }) {
      out.insert(out.end(), {&source_.a().handle(), &source_.b().handle()});
    } else {
      static_assert(requires { source_.layout().source; }, "a typed node must name its operands");
      out.push_back(&source_.layout().source);
    }
  }

  const S& source() const { return source_; }

 private:
  S source_;
};

// The operand view: only obtainable through the dtype check of `make`, so
// holders may treat every element of the handle's storage as a K.
template <dtype::DtypeScalarKind K>
class IntoType<ArrayStorageAny, Ty<K>> {
 public:
  using Elem = element::native_t<K>;
  static constexpr dtype::DtypeScalarKind kind = K;

  // On failure the handle is released with the argument.
  static Result<IntoType> make(ArrayStorageAny handle) {
    QEL_TRY(check_plain_dtype(K, handle.dtype()));
    return IntoType(std::move(handle));
  }

  Status read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const {
    return handle_.read_data(region, out, ctx);
  }
  std::span<const std::uint64_t> shape() const { return handle_.shape(); }
  const dtype::Dtype& dtype() const { return handle_.dtype(); }
  storage::params::ArraySpec spec() const { return handle_.spec(); }

  const ArrayStorageAny& handle() const { return handle_; }
  ArrayStorageAny into_handle() && { return std::move(handle_); }

 private:
  explicit IntoType(ArrayStorageAny handle) : handle_(std::move(handle)) {}

  ArrayStorageAny handle_;
};

template <dtype::DtypeScalarKind K>
using View = IntoType<ArrayStorageAny, Ty<K>>;

// Places a node behind a shared pointer as a typed node and makes a handle
// over it, which takes its dtype, shape and layout from the node.
template <typename S>
ArrayStorageAny typed_node_into_any(S node) {
  return ArrayStorageAny(std::make_shared<const IntoType<S, TypeDyn>>(std::move(node)));
}

}  // namespace qel::ops::into_type
