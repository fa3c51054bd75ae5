// Cast nodes: one operand read through a typed view and converted element by
// element to the target kind when the node is read; and the table of pairs
// of kinds that may be cast at all.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "codec/read_context.hpp"
#include "dtype.hpp"
#include "ops/element.hpp"
#include "ops/into_type.hpp"
#include "ops/kernel/convert.hpp"
#include "ops/typed_read.hpp"
#include "storage/core.hpp"

namespace qel::ops::cast {

using dtype::DtypeScalarKind;
using into_type::View;
using storage::any::ArrayStorageAny;

// Whether a cast from `src` to `dst` (different kinds) builds a node: a
// complex source only reaches the complex kinds and bool; every other source
// reaches every kind.
constexpr bool cast_admitted(DtypeScalarKind src, DtypeScalarKind dst) {
  const bool src_complex = src == DtypeScalarKind::ComplexF32 || src == DtypeScalarKind::ComplexF64;
  const bool dst_complex_or_bool = dst == DtypeScalarKind::ComplexF32 ||
                                   dst == DtypeScalarKind::ComplexF64 ||
                                   dst == DtypeScalarKind::Bool;
  return !src_complex || dst_complex_or_bool;
}

// The element kernel of a cast to To.
template <typename To>
struct CastKernel {
  template <typename From>
  To apply(From x) const {
    return kernel::convert::convert<To>(x);
  }
};

// Bool elements are read as bytes and tested for non-zero, so a stored byte
// other than 0 and 1 never becomes an invalid C++ bool.
template <typename To>
struct CastFromBoolBytes {
  To apply(std::uint8_t x) const { return kernel::convert::convert<To>(x != 0); }
};

template <DtypeScalarKind Src, DtypeScalarKind Dst>
class Cast {
 public:
  static_assert(Src != Dst && cast_admitted(Src, Dst));
  using In = element::native_t<Src>;
  using Out = element::native_t<Dst>;

  explicit Cast(View<Src> source) : source_(std::move(source)), dtype_(dtype::Dtype::scalar(Dst)) {}

  Status read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const {
    if constexpr (Src == DtypeScalarKind::Bool) {
      return typed_read::read_map1<std::uint8_t, Out>(source_.handle(), dtype_, region, out, ctx,
                                                      CastFromBoolBytes<Out>{});
    } else {
      return typed_read::read_map1<In, Out>(source_.handle(), dtype_, region, out, ctx,
                                            CastKernel<Out>{});
    }
  }
  std::span<const std::uint64_t> shape() const { return source_.shape(); }
  const dtype::Dtype& dtype() const { return dtype_; }
  storage::params::ArraySpec spec() const { return source_.spec(); }

  const View<Src>& source() const { return source_; }

 private:
  View<Src> source_;
  dtype::Dtype dtype_;
};

// A cast node from `src` (the handle's exact plain dtype) to Dst, as a new
// handle. One instance per target kind, each in its own translation unit.
template <DtypeScalarKind Dst>
ArrayStorageAny cast_to(ArrayStorageAny handle, DtypeScalarKind src);

// Dispatches on the target kind. The pair must be admitted and the kinds
// different; the handle's dtype must be src's plain dtype.
ArrayStorageAny build_cast(ArrayStorageAny handle, DtypeScalarKind src, DtypeScalarKind dst);

}  // namespace qel::ops::cast
