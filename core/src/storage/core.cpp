/*
 * Implements the checks and defaults that every storage's reads share. The base-class defaults
 * offer no compact view, no bytes in place and no operands. region_num_items and region_bytes
 * count a region's items and bytes, turning 64-bit overflow into nothing or an error.
 * validate_region, validate_read and validate_kernel_output reject requests in a fixed order: axis
 * count, reversed range, out-of-bounds range, buffer size, then buffer alignment.
 * default_read_data validates a region against an input, takes a pool buffer of exactly the
 * region's size and alignment, and has the input fill it.
 */
#include "storage/core.hpp"

#include "storage/compressed.hpp"
#include "util/checked.hpp"
#include "util/fmt.hpp"

namespace qel::storage::core {

using util::fmt::bracketed;
using util::fmt::format;

// By default a storage is not the compressed kind, so there is no borrowed view.
std::optional<CompactRef> ArrayStorage::as_compact() const { return std::nullopt; }

// The default gives callers no in-place view, whatever the region.
std::optional<std::span<const std::uint8_t>> ArrayStorage::dense_bytes(std::span<const Range>) const {
  return std::nullopt;
}

// The default behaves as a leaf and appends nothing.
void ArrayStorage::append_operands(std::vector<const any::ArrayStorageAny*>&) const {}

std::optional<std::uint64_t> region_num_items(std::span<const Range> region) {
  // Starts at 1 so a region with no axes counts one item. Any zero-length axis makes the product
  // 0. Example: ranges 2..5 and 0..4 give 3 × 4 = 12.
  std::uint64_t n = 1;
  for (const Range& r : region) {
    auto next = util::checked_mul(n, r.len());
    if (!next) return std::nullopt;
    n = *next;
  }
  return n;
}

Status validate_region(std::span<const std::uint64_t> shape, std::span<const Range> region) {
  if (region.size() != shape.size()) {
    return make_error(ErrorKind::InvalidIndex, format(NDIM_MISMATCH_MSG, region.size(), shape.size()));
  }
  for (std::size_t k = 0; k < shape.size(); ++k) {
    const Range& r = region[k];
    // Range order is checked before bounds, so 5..3 is reported as reversed even when 5 exceeds
    // the axis.
    if (r.start > r.end) {
      return make_error(ErrorKind::InvalidIndex, format(RANGE_REVERSED_MSG, r, k));
    }
    // end is exclusive, so end equal to the axis length is accepted. start needs no check of its
    // own because start <= end.
    if (r.end > shape[k]) {
      return make_error(ErrorKind::InvalidIndex,
                        format(RANGE_OUT_OF_BOUNDS_MSG, r, bracketed(shape), k));
    }
  }
  return {};
}

Result<std::uint64_t> region_bytes(std::span<const Range> region, std::uint64_t out_len,
                                   const dtype::Dtype& dtype) {
  auto n = region_num_items(region);
  std::optional<std::uint64_t> bytes;
  // Multiplies only when the item count fit. Either overflow then gives the same error, which
  // names out_len as the offending buffer.
  if (n) bytes = util::checked_mul(*n, static_cast<std::uint64_t>(dtype.itemsize()));
  if (!bytes) {
    return make_error(ErrorKind::InvalidBufferSize,
                      format(BUFFER_SIZE_OVERFLOW_MSG, out_len, bracketed(region), dtype));
  }
  return *bytes;
}

Status validate_read(std::span<const std::uint64_t> shape, const dtype::Dtype& dtype,
                     std::span<const Range> region, std::span<const std::uint8_t> out) {
  QEL_TRY(validate_region(shape, region));
  // out.size() is passed only so an overflow message can name the caller's buffer.
  const std::uint64_t required = QEL_TRY(region_bytes(region, out.size(), dtype));
  if (out.size() != required) {
    return make_error(ErrorKind::InvalidBufferSize,
                      format(BUFFER_SIZE_MSG, out.size(), bracketed(region), dtype, required));
  }
  const std::uint64_t align = dtype.alignment();
  if (reinterpret_cast<std::uintptr_t>(out.data()) % align != 0) {
    return make_error(ErrorKind::InvalidArgument, format(BUFFER_ALIGNMENT_MSG, align, dtype));
  }
  return {};
}

Result<codec::TmpBuf> default_read_data(const ArrayStorage& input, std::span<const Range> region,
                                        codec::ReadContext& ctx) {
  const dtype::Dtype& dtype = input.dtype();
  QEL_TRY(validate_region(input.shape(), region));
  // There is no caller buffer yet, so an overflow message reports a size of 0.
  const std::uint64_t bytes = QEL_TRY(region_bytes(region, 0, dtype));
  // Sized and aligned exactly as read_data requires of `out`.
  codec::TmpBuf buf = ctx.pool().get(bytes, dtype.alignment());
  QEL_TRY(input.read_data(region, buf.span(), ctx));
  return buf;
}

Status validate_kernel_output(std::uint64_t nitems, const dtype::Dtype& dtype,
                              std::span<const std::uint8_t> out) {
  auto required = util::checked_mul(nitems, static_cast<std::uint64_t>(dtype.itemsize()));
  // An overflowing size matches no buffer and prints as "overflow". Example: 10 items of an 8-byte
  // dtype need exactly 80 bytes.
  if (!required || out.size() != *required) {
    return make_error(ErrorKind::InvalidBufferSize,
                      format(KERNEL_BUFFER_SIZE_MSG, out.size(), nitems, dtype,
                             required ? format("{}", *required) : std::string("overflow")));
  }
  const std::uint64_t align = dtype.alignment();
  if (reinterpret_cast<std::uintptr_t>(out.data()) % align != 0) {
    return make_error(ErrorKind::InvalidArgument, format(BUFFER_ALIGNMENT_MSG, align, dtype));
  }
  return {};
}

}  // namespace qel::storage::core
