// Array parameters (what a user asks for, every field optional) and the
// settled spec every storage carries: block shape, per-axis tags, block and
// read sizes in bytes, codec settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "codec/encoder_params.hpp"
#include "dimension.hpp"
#include "dtype.hpp"
#include "error.hpp"
#include "util/arrayvec.hpp"
#include "util/cpu_cache.hpp"

namespace qel::storage::params {

// How freely tuning may re-choose an axis's block length.
enum class BlockShapeTag : std::uint8_t {
  Fixed = 0,       // "fixed": used exactly
  MultipleOf = 1,  // "multiple-of": re-chosen in steps of the given length
  Any = 2,         // "any": chosen freely
};

// "fixed", "multiple-of", "any" (the params dict spelling).
std::string_view params_name(BlockShapeTag tag);
std::optional<BlockShapeTag> tag_from_params_name(std::string_view name);
// "Fixed", "MultipleOf", "Any".
std::string_view debug_name(BlockShapeTag tag);

using BlockShape = util::ArrayVec<std::uint32_t, dimension::NDIM_MAX>;
using BlockShapeTags = util::ArrayVec<BlockShapeTag, dimension::NDIM_MAX>;

inline constexpr std::string_view TAG_WITHOUT_SHAPE_MSG =
    "block_shape_tag is specified but block_shape is not specified";
inline constexpr std::string_view TAG_NDIM_MSG =
    "ndim does not match block_shape_tag length: expected {}, got {}";
inline constexpr std::string_view SHAPE_NDIM_MSG =
    "ndim does not match block_shape length: expected {}, got {}";
inline constexpr std::string_view INVALID_BLOCK_SHAPE_MSG =
    "block_shape {} is invalid for array shape {}";

// Heap record of the sizes and codec settings; its address stays fixed for
// the life of the spec that owns it, so storage handles may point at it.
struct ArraySpecSettings {
  std::uint64_t block_size = 1;  // bytes, at least 1
  std::uint64_t read_size = 1;   // bytes, at least 1
  codec::EncoderParams codec;

  friend bool operator==(const ArraySpecSettings&, const ArraySpecSettings&) = default;
};

// Borrowed view of a spec, as a storage's `spec` returns it.
struct ArraySpec {
  const ArraySpecSettings* settings = nullptr;
  std::span<const std::uint32_t> block_shape;
  std::span<const BlockShapeTag> block_shape_tag;

  std::uint64_t block_size() const { return settings->block_size; }
  std::uint64_t read_size() const { return settings->read_size; }
  const codec::EncoderParams& codec() const { return settings->codec; }

  // Read-window shape for a region of `extent` in an array of shape `full`:
  // the block shape scaled to max(1, read_size / itemsize) elements, axes
  // grown from scale_order's last index down to its first.
  util::ArrayVec<std::uint64_t, dimension::NDIM_MAX> read_shape_heuristic_with_scale_order(
      std::span<const std::uint64_t> extent, std::span<const std::uint64_t> full,
      std::uint16_t itemsize, dimension::Range scale_order) const;
};

// The settled layout of a storage. Copies are deep.
class ArraySpecOwned {
 public:
  ArraySpecOwned(ArraySpecSettings settings, BlockShape block_shape, BlockShapeTags block_shape_tag)
      : settings_(std::make_unique<ArraySpecSettings>(std::move(settings))),
        block_shape_(block_shape),
        block_shape_tag_(block_shape_tag) {}
  ArraySpecOwned(const ArraySpecOwned& other)
      : ArraySpecOwned(*other.settings_, other.block_shape_, other.block_shape_tag_) {}
  ArraySpecOwned& operator=(const ArraySpecOwned& other) {
    if (this != &other) *this = ArraySpecOwned(other);
    return *this;
  }
  ArraySpecOwned(ArraySpecOwned&&) noexcept = default;
  ArraySpecOwned& operator=(ArraySpecOwned&&) noexcept = default;

  const ArraySpecSettings& settings() const { return *settings_; }
  std::uint64_t block_size() const { return settings_->block_size; }
  std::uint64_t read_size() const { return settings_->read_size; }
  const codec::EncoderParams& codec() const { return settings_->codec; }
  const BlockShape& block_shape() const { return block_shape_; }
  const BlockShapeTags& block_shape_tag() const { return block_shape_tag_; }

  ArraySpec view() const { return {settings_.get(), block_shape_.span(), block_shape_tag_.span()}; }

 private:
  std::unique_ptr<ArraySpecSettings> settings_;
  BlockShape block_shape_;
  BlockShapeTags block_shape_tag_;
};

// Compaction parameters; every field unset until given, inherited from a
// source array, or completed by tune.
struct ArrayParams {
  std::optional<BlockShape> block_shape;
  std::optional<BlockShapeTags> block_shape_tag;
  std::optional<std::uint64_t> block_size;  // bytes
  std::optional<std::uint64_t> read_size;   // bytes
  std::optional<codec::EncoderParams> codec;

  // Replace block_shape / block_shape_tag. More than 8 entries is a broken
  // invariant (callers check axis counts first); nothing changes then.
  void set_block_shape(std::span<const std::uint32_t> lengths);
  void set_block_shape_tag(std::span<const BlockShapeTag> tags);
  // Makes codec present with the defaults (level 3, byte shuffle) if unset.
  void set_codec();
  // Make codec present, then set its level / filters; errors leave codec
  // present and otherwise unchanged.
  Status set_level(std::uint32_t level);
  Status set_filters(std::span<const codec::filter::Filter> filters);

  // Completes the parameters for an array of `shape` and `dtype`: checks the
  // given block shape and tags, chooses every non-fixed block length, and
  // fills block_size and read_size. On error nothing changes.
  Status tune(std::span<const std::uint64_t> shape, const dtype::Dtype& dtype);
  // The same with explicit cache sizes instead of the process's.
  Status tune(std::span<const std::uint64_t> shape, const dtype::Dtype& dtype,
              const util::cpu_cache::CacheSizes& caches);

  // One block length: `unit` the step (1 for a free axis), `length` the axis
  // length, `budget` the element budget, `product` the product of the block
  // lengths already chosen for later axes. unit and product must be > 0.
  static std::uint32_t block_len_heuristic(std::uint32_t unit, std::uint64_t length,
                                           std::uint64_t budget, std::uint64_t product);

  // The spec of parameters that `tune` has already completed, as they stand.
  // Tuning twice is not idempotent: a "multiple-of" axis steps by the length
  // it is given, so a second pass would re-choose an already tuned length.
  Result<ArraySpecOwned> tuned_spec(std::span<const std::uint64_t> shape) const;

  // Tunes a copy and settles it into a spec.
  Result<ArraySpecOwned> into_spec(std::span<const std::uint64_t> shape,
                                   const dtype::Dtype& dtype) const;
  Result<ArraySpecOwned> into_spec(std::span<const std::uint64_t> shape, const dtype::Dtype& dtype,
                                   const util::cpu_cache::CacheSizes& caches) const;

  friend bool operator==(const ArrayParams&, const ArrayParams&) = default;
};

}  // namespace qel::storage::params
