// A strided array in someone else's memory (a NumPy array) read in place.
// The owner is opaque here: the Python layer hands in a keep-alive handle
// whose release drops its reference to the array.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "storage/core.hpp"

namespace qel::storage::plain {

inline constexpr std::string_view STRIDES_LENGTH_MSG =
    "Strides length {} does not match number of dimensions {}";
inline constexpr std::string_view NOT_ALIGNED_MSG =
    "Data pointer or strides are not aligned to required alignment {}";

// Array parameters with block length 1 and tag "any" on every axis: tuning
// then chooses every block length freely. Shared with the scalar storage.
params::ArrayParams free_params(std::size_t ndim);

class Plain final : public core::ArrayStorage {
 public:
  // owner keeps `data` alive; shape and byte strides describe its items
  // (the caller guarantees they lie inside the owner's memory).
  static Result<Plain> make(std::shared_ptr<const void> owner, const std::uint8_t* data,
                            std::span<const std::uint64_t> shape, std::span<const std::int64_t> strides,
                            dtype::Dtype dtype);

  Status read_data(std::span<const core::Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override;
  std::span<const std::uint64_t> shape() const override { return shape_.span(); }
  const dtype::Dtype& dtype() const override { return dtype_; }
  params::ArraySpec spec() const override { return spec_.view(); }
  std::optional<std::span<const std::uint8_t>> dense_bytes(std::span<const core::Range> region) const override;

  std::span<const std::int64_t> strides() const { return strides_.span(); }
  const std::uint8_t* data() const { return data_; }

 private:
  Plain(dtype::Dtype dtype, std::shared_ptr<const void> owner, params::ArraySpecOwned spec,
        const std::uint8_t* data, dimension::DimDyn shape, dimension::Strides strides)
      : dtype_(std::move(dtype)),
        owner_(std::move(owner)),
        spec_(std::move(spec)),
        data_(data),
        shape_(shape),
        strides_(strides) {}

  dtype::Dtype dtype_;
  std::shared_ptr<const void> owner_;
  params::ArraySpecOwned spec_;
  const std::uint8_t* data_;
  dimension::DimDyn shape_;
  dimension::Strides strides_;
};

}  // namespace qel::storage::plain
