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
#include "ops/kernel/lane.hpp"
#include "ops/region.hpp"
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

// The typed read of a one-operand node: the operand is read for the same
// region into pooled scratch memory and `f` maps every element, lane by lane.
// Region errors are the operand's (same shape, same messages). The output
// buffer (size, then alignment) is checked before the scratch memory is
// sized, so a request that no buffer can match never allocates.
template <typename In, typename Out, typename Source, typename F>
Status read_map1(const Source& source, const dtype::Dtype& out_dtype,
                 std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                 codec::ReadContext& ctx, const F& f) {
  QEL_TRY(region::check_region(source.shape(), region));
  const std::uint64_t in_bytes = QEL_TRY(region::region_bytes(region, out.size(), source.dtype()));
  const std::uint64_t n = in_bytes / sizeof(In);
  QEL_TRY(storage::core::validate_kernel_output(n, out_dtype, out));
  codec::TmpBuf scratch = ctx.pool().get(in_bytes, alignof(In));
  QEL_TRY(source.read_data(region, scratch.span(), ctx));
  kernel::lane::map1(f, std::span<const In>(reinterpret_cast<const In*>(scratch.data()), n),
                     std::span<Out>(reinterpret_cast<Out*>(out.data()), n));
  return {};
}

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
      return read_map1<std::uint8_t, Out>(source_, dtype_, region, out, ctx, CastFromBoolBytes<Out>{});
    } else {
      return read_map1<In, Out>(source_, dtype_, region, out, ctx, CastKernel<Out>{});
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
