/*
 * Serves reads from a strided buffer that someone else owns, keeping owner_ alive alongside the
 * raw pointer. make checks the stride count, the alignment of the pointer and of every stride, and
 * a nonzero item size. It then tunes free parameters over the shape to build the spec. read_data
 * validates the request and copies the region into a dense row-major buffer. dense_bytes returns a
 * view with no copy when the region is already laid out that way.
 */
#include "storage/plain.hpp"

#include "util/fmt.hpp"
#include "util/nd_copy.hpp"

namespace qel::storage::plain {

using util::fmt::format;

params::ArrayParams free_params(std::size_t ndim) {
  params::ArrayParams p;
  // Units of 1 tagged "any" leave no axis fixed, so tuning chooses every length.
  p.block_shape = params::BlockShape::filled(ndim, 1);
  p.block_shape_tag = params::BlockShapeTags::filled(ndim, params::BlockShapeTag::Any);
  return p;
}

Result<Plain> Plain::make(std::shared_ptr<const void> owner, const std::uint8_t* data,
                          std::span<const std::uint64_t> shape, std::span<const std::int64_t> strides,
                          dtype::Dtype dtype) {
  QEL_TRY(dimension::check_max_ndim(shape.size()));
  if (strides.size() != shape.size()) {
    // Checked before the alignment loop and any later code that pairs strides with axes.
    return make_error(ErrorKind::InvalidArgument, format(STRIDES_LENGTH_MSG, strides.size(), shape.size()));
  }
  const std::uint64_t align = dtype.alignment();
  bool aligned = reinterpret_cast<std::uintptr_t>(data) % align == 0;
  // Items lie at data plus multiples of the strides, so the pointer and every stride must each be
  // a multiple of the alignment.
  for (std::int64_t s : strides) aligned = aligned && static_cast<std::uint64_t>(s) % align == 0;
  if (!aligned) return make_error(ErrorKind::InvalidArgument, format(NOT_ALIGNED_MSG, align));
  // Tuning the spec divides by the item size.
  QEL_TRY(dtype::check_itemsize_nonzero(dtype));
  params::ArraySpecOwned spec = QEL_TRY(free_params(shape.size()).into_spec(shape, dtype));
  return Plain(std::move(dtype), std::move(owner), std::move(spec), data, dimension::DimDyn(shape),
               dimension::Strides::from_slice(strides));
}

Status Plain::read_data(std::span<const core::Range> region, std::span<std::uint8_t> out,
                        codec::ReadContext&) const {
  // All validation happens before any address arithmetic, so the region is in bounds and out has
  // the exact size.
  QEL_TRY(core::validate_read(shape_.span(), dtype_, region, out));
  const std::uint64_t itemsize = dtype_.itemsize();
  dimension::DimDyn extents;
  std::uint64_t src_off = 0;
  for (std::size_t k = 0; k < region.size(); ++k) {
    extents.push(region[k].len());
    // This is the byte offset of the region's first item. Example: strides 32, 8 and starts 1, 2
    // give 32 + 16 = 48. Products are unsigned and are added on uintptr_t, so a negative stride
    // wraps to the same address a subtraction would reach.
    src_off += region[k].start * static_cast<std::uint64_t>(strides_[k]);
  }
  // Dense output strides. Example: extents 3, 4 with itemsize 8 give 32, 8.
  const dimension::Strides ostride = util::nd_copy::row_major_strides(extents.span(), itemsize);
  const auto src = reinterpret_cast<const std::uint8_t*>(reinterpret_cast<std::uintptr_t>(data_) + src_off);
  util::nd_copy::nd_copy(src, out.data(), extents.span(), strides_.span(), ostride.span(), itemsize);
  return {};
}

std::optional<std::span<const std::uint8_t>> Plain::dense_bytes(std::span<const core::Range> region) const {
  // An invalid region yields no view rather than an error.
  if (!core::validate_region(shape_.span(), region)) return std::nullopt;
  // Dense when every axis longer than 1 steps over exactly the items of the
  // axes after it; axes of length 1 are never stepped along.
  std::uint64_t bytes = dtype_.itemsize();
  std::uint64_t src_off = 0;
  for (std::size_t k = region.size(); k-- > 0;) {
    const std::uint64_t len = region[k].len();
    // An empty region has no bytes to view.
    if (len == 0) return std::nullopt;
    // `bytes` holds the size of one step along axis k. Example: itemsize 8 with extents 3, 4 needs
    // a last stride of 8 and a first stride of 32.
    if (len > 1 && strides_[k] != static_cast<std::int64_t>(bytes)) return std::nullopt;
    // The region lies inside the array, so neither product can overflow.
    bytes *= len;
    src_off += region[k].start * static_cast<std::uint64_t>(strides_[k]);
  }
  const auto src = reinterpret_cast<const std::uint8_t*>(reinterpret_cast<std::uintptr_t>(data_) + src_off);
  // The view starts at the region's first item and spans items × itemsize bytes.
  return std::span<const std::uint8_t>(src, static_cast<std::size_t>(bytes));
}

}  // namespace qel::storage::plain
