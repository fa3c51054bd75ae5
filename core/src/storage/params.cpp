/*
 * Turns array parameters into a settled spec and gives the tag spellings. into_spec tunes a copy,
 * so the caller's parameters never change, and then hands it to tuned_spec. tuned_spec asserts
 * that tuning filled every field consistently before packaging a spec, so tune must run first. The
 * setters panic instead of returning an error when given too many axes. The read-window heuristic
 * starts from the block shape and lets the shared scaler grow it within the read-size budget.
 */
#include "storage/params.hpp"

#include <algorithm>
#include <vector>

#include "util/fmt.hpp"
#include "util/scale_read_shape.hpp"

namespace qel::storage::params {

namespace {

// The setters' limit: the TooManyDimensions error, raised as a broken invariant.
void check_axis_count(std::size_t n) {
  // Exactly NDIM_MAX entries are still accepted.
  if (n <= dimension::NDIM_MAX) return;
  Error e = dimension::too_many_dimensions(n);
  // Panics with the text an unwrapped error would give, so the setters can return void.
  error::panic("called `Result::unwrap()` on an `Err` value: " + e.debug());
}

}  // namespace

std::string_view params_name(BlockShapeTag tag) {
  switch (tag) {
    case BlockShapeTag::Fixed: return "fixed";
    case BlockShapeTag::MultipleOf: return "multiple-of";
    case BlockShapeTag::Any: return "any";
  }
  // Every enumerator returns above; only a value outside the enum reaches this point.
  QEL_UNREACHABLE();
}

std::optional<BlockShapeTag> tag_from_params_name(std::string_view name) {
  if (name == "fixed") return BlockShapeTag::Fixed;
  if (name == "multiple-of") return BlockShapeTag::MultipleOf;
  if (name == "any") return BlockShapeTag::Any;
  // The match is exact and case-sensitive, so the debug spelling "Fixed" yields nothing.
  return std::nullopt;
}

std::string_view debug_name(BlockShapeTag tag) {
  switch (tag) {
    case BlockShapeTag::Fixed: return "Fixed";
    case BlockShapeTag::MultipleOf: return "MultipleOf";
    case BlockShapeTag::Any: return "Any";
  }
  QEL_UNREACHABLE();
}

void ArrayParams::set_block_shape(std::span<const std::uint32_t> lengths) {
  check_axis_count(lengths.size());
  // The count check ran first, so an oversized span panics before block_shape is replaced.
  block_shape = BlockShape::from_slice(lengths);
}

void ArrayParams::set_block_shape_tag(std::span<const BlockShapeTag> tags) {
  check_axis_count(tags.size());
  block_shape_tag = BlockShapeTags::from_slice(tags);
}

void ArrayParams::set_codec() {
  // An existing codec is kept as it is; defaults are filled in only when it is absent.
  if (!codec) codec = codec::EncoderParams{};
}

Status ArrayParams::set_level(std::uint32_t level) {
  set_codec();
  return codec->set_level(level);
}

Status ArrayParams::set_filters(std::span<const codec::filter::Filter> filters) {
  set_codec();
  return codec->set_filters(filters);
}

Result<ArraySpecOwned> ArrayParams::into_spec(std::span<const std::uint64_t> shape,
                                              const dtype::Dtype& dtype) const {
  // Uses the process's cache sizes, which supply tune's default byte budgets.
  return into_spec(shape, dtype, util::cpu_cache::cache_sizes());
}

Result<ArraySpecOwned> ArrayParams::into_spec(std::span<const std::uint64_t> shape,
                                              const dtype::Dtype& dtype,
                                              const util::cpu_cache::CacheSizes& caches) const {
  // tune mutates only this copy, so *this stays unchanged on both success and error.
  ArrayParams p = *this;
  QEL_TRY(p.tune(shape, dtype, caches));
  return p.tuned_spec(shape);
}

Result<ArraySpecOwned> ArrayParams::tuned_spec(std::span<const std::uint64_t> shape) const {
  // Too many axes is reported as a Status here, before the assertions below index by axis.
  QEL_TRY(dimension::check_max_ndim(shape.size()));
  // These hold only after a successful tune; calling this on untuned parameters breaks the
  // assertion.
  QEL_ASSERT(block_shape && block_shape_tag && block_size && read_size);
  const BlockShape& bs = *block_shape;
  QEL_ASSERT(bs.size() == shape.size());
  QEL_ASSERT(block_shape_tag->size() == shape.size());
  for (std::size_t i = 0; i < bs.size(); ++i) {
    // Each length lies in 1..max(shape, 1), so a zero-length axis still takes a block length of 1.
    QEL_ASSERT(bs[i] >= 1 && bs[i] <= std::max<std::uint64_t>(shape[i], 1));
  }
  // An absent codec falls back to the defaults.
  ArraySpecSettings settings{*block_size, *read_size, codec.value_or(codec::EncoderParams{})};
  ArraySpecOwned spec(std::move(settings), bs, *block_shape_tag);
  QEL_ASSERT(spec.block_size() > 0);
  QEL_ASSERT(spec.read_size() > 0);
  return spec;
}

util::ArrayVec<std::uint64_t, dimension::NDIM_MAX> ArraySpec::read_shape_heuristic_with_scale_order(
    std::span<const std::uint64_t> extent, std::span<const std::uint64_t> full,
    std::uint16_t itemsize, dimension::Range scale_order) const {
  const std::size_t n = full.size();
  // Too many axes panics here rather than returning an error.
  if (n > dimension::NDIM_MAX) dimension::ndim_panic(n);
  QEL_ASSERT(block_shape.size() >= n);
  QEL_ASSERT(extent.size() == n);
  QEL_ASSERT(scale_order.start <= scale_order.end && scale_order.end <= n);
  util::scale_read_shape::Window window;
  // The window starts as the block shape of the first n axes; any further block_shape entries are
  // ignored.
  for (std::size_t i = 0; i < n; ++i) window.push(block_shape[i]);
  const std::uint64_t budget = util::scale_read_shape::item_budget(read_size(), itemsize);
  util::ArrayVec<std::size_t, dimension::NDIM_MAX> order;
  // Lists the axes from scale_order.end − 1 down to start. Example: 0..3 gives the order 2, 1, 0.
  for (std::uint64_t axis = scale_order.end; axis > scale_order.start; --axis) {
    order.push(static_cast<std::size_t>(axis - 1));
  }
  util::scale_read_shape::scale_read_shape(window, extent, full, budget, order.span());
  return window;
}

}  // namespace qel::storage::params
