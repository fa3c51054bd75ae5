// An array of any shape whose every item is one value; the value is held
// once and written into every item of a read.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <cstring>
#include <span>

#include "storage/core.hpp"

namespace qel::storage::scalar {

// The scalar kind whose in-memory form a C++ value type has.
template <typename T>
constexpr dtype::DtypeScalarKind kind_of();
template <> constexpr dtype::DtypeScalarKind kind_of<std::int8_t>() { return dtype::DtypeScalarKind::I8; }
template <> constexpr dtype::DtypeScalarKind kind_of<std::int16_t>() { return dtype::DtypeScalarKind::I16; }
template <> constexpr dtype::DtypeScalarKind kind_of<std::int32_t>() { return dtype::DtypeScalarKind::I32; }
template <> constexpr dtype::DtypeScalarKind kind_of<std::int64_t>() { return dtype::DtypeScalarKind::I64; }
template <> constexpr dtype::DtypeScalarKind kind_of<std::uint8_t>() { return dtype::DtypeScalarKind::U8; }
template <> constexpr dtype::DtypeScalarKind kind_of<std::uint16_t>() { return dtype::DtypeScalarKind::U16; }
template <> constexpr dtype::DtypeScalarKind kind_of<std::uint32_t>() { return dtype::DtypeScalarKind::U32; }
template <> constexpr dtype::DtypeScalarKind kind_of<std::uint64_t>() { return dtype::DtypeScalarKind::U64; }
template <> constexpr dtype::DtypeScalarKind kind_of<float>() { return dtype::DtypeScalarKind::F32; }
template <> constexpr dtype::DtypeScalarKind kind_of<double>() { return dtype::DtypeScalarKind::F64; }
template <> constexpr dtype::DtypeScalarKind kind_of<std::complex<float>>() { return dtype::DtypeScalarKind::ComplexF32; }
template <> constexpr dtype::DtypeScalarKind kind_of<std::complex<double>>() { return dtype::DtypeScalarKind::ComplexF64; }
template <> constexpr dtype::DtypeScalarKind kind_of<bool>() { return dtype::DtypeScalarKind::Bool; }

class Scalar final : public core::ArrayStorage {
 public:
  // `value` holds the item's bytes in the kind's in-memory form (for F16 the
  // binary16 bits), exactly the kind's item size.
  static Result<Scalar> make(dtype::DtypeScalarKind kind, std::span<const std::uint8_t> value,
                             std::span<const std::uint64_t> shape);

  template <typename T>
  static Result<Scalar> make(T value, std::span<const std::uint64_t> shape) {
    std::uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if constexpr (std::is_same_v<T, bool>) bytes[0] = value ? 1 : 0;
    return make(kind_of<T>(), bytes, shape);
  }

  Status read_data(std::span<const core::Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override;
  std::span<const std::uint64_t> shape() const override { return shape_.span(); }
  const dtype::Dtype& dtype() const override { return dtype_; }
  params::ArraySpec spec() const override { return spec_.view(); }

  std::span<const std::uint8_t> value() const { return {value_.data(), dtype_.itemsize()}; }

 private:
  Scalar(dtype::Dtype dtype, params::ArraySpecOwned spec, dimension::DimDyn shape,
         std::array<std::uint8_t, 16> value)
      : dtype_(std::move(dtype)), spec_(std::move(spec)), shape_(shape), value_(value) {}

  dtype::Dtype dtype_;
  params::ArraySpecOwned spec_;
  dimension::DimDyn shape_;
  std::array<std::uint8_t, 16> value_;
};

// Writes `value` into every item of `out` (whose length is a multiple of the
// value's length), in wide copies.
void fill_items(std::span<std::uint8_t> out, std::span<const std::uint8_t> value);

}  // namespace qel::storage::scalar
