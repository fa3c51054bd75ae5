// Cast nodes: one operand read through a typed view and converted element by
// element to the target kind when the node is read; and the table of pairs
// of kinds that may be cast at all.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "dtype.hpp"
#include "ops/element.hpp"
#include "ops/into_type.hpp"
#include "ops/kernel/convert.hpp"
#include "ops/op1.hpp"
#include "storage/any.hpp"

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

namespace detail {
// The element kernel of a cast from Src to Dst.
template <DtypeScalarKind Src, DtypeScalarKind Dst>
using CastKernelOf = std::conditional_t<Src == DtypeScalarKind::Bool, CastFromBoolBytes<element::native_t<Dst>>,
                                        CastKernel<element::native_t<Dst>>>;
}  // namespace detail

// The cast node: a one-operand node whose element rule is the conversion.
template <DtypeScalarKind Src, DtypeScalarKind Dst>
class Cast : public op1::Op1<Src, Dst, detail::CastKernelOf<Src, Dst>> {
 public:
  static_assert(Src != Dst && cast_admitted(Src, Dst));
  explicit Cast(View<Src> source) : op1::Op1<Src, Dst, detail::CastKernelOf<Src, Dst>>(std::move(source)) {}
};

// A cast node from `src` (the handle's exact plain dtype) to Dst, as a new
// handle. One instance per target kind, each in its own translation unit.
template <DtypeScalarKind Dst>
ArrayStorageAny cast_to(ArrayStorageAny handle, DtypeScalarKind src);

// Dispatches on the target kind. The pair must be admitted and the kinds
// different; the handle's dtype must be src's plain dtype.
ArrayStorageAny build_cast(ArrayStorageAny handle, DtypeScalarKind src, DtypeScalarKind dst);

}  // namespace qel::ops::cast
