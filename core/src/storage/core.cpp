#include "storage/core.hpp"

#include "storage/compressed.hpp"
#include "util/checked.hpp"
#include "util/fmt.hpp"

namespace qel::storage::core {

using util::fmt::bracketed;
using util::fmt::format;

std::optional<CompactRef> ArrayStorage::as_compact() const { return std::nullopt; }

std::optional<std::uint64_t> region_num_items(std::span<const Range> region) {
  std::uint64_t n = 1;
  for (const Range& r : region) {
    auto next = util::checked_mul(n, r.len());
    if (!next) return std::nullopt;
    n = *next;
  }
  return n;
}

Status validate_read(std::span<const std::uint64_t> shape, const dtype::Dtype& dtype,
                     std::span<const Range> region, std::span<const std::uint8_t> out) {
  if (region.size() != shape.size()) {
    return make_error(ErrorKind::InvalidIndex, format(NDIM_MISMATCH_MSG, region.size(), shape.size()));
  }
  for (std::size_t k = 0; k < shape.size(); ++k) {
    const Range& r = region[k];
    if (r.start > r.end) {
      return make_error(ErrorKind::InvalidIndex, format(RANGE_REVERSED_MSG, r, k));
    }
    if (r.end > shape[k]) {
      return make_error(ErrorKind::InvalidIndex,
                        format(RANGE_OUT_OF_BOUNDS_MSG, r, bracketed(shape), k));
    }
  }
  std::optional<std::uint64_t> required;
  if (auto n = region_num_items(region)) {
    required = util::checked_mul(*n, static_cast<std::uint64_t>(dtype.itemsize()));
  }
  if (!required) {
    return make_error(ErrorKind::InvalidBufferSize,
                      format(BUFFER_SIZE_OVERFLOW_MSG, out.size(), bracketed(region), dtype));
  }
  if (out.size() != *required) {
    return make_error(ErrorKind::InvalidBufferSize,
                      format(BUFFER_SIZE_MSG, out.size(), bracketed(region), dtype, *required));
  }
  const std::uint64_t align = dtype.alignment();
  if (reinterpret_cast<std::uintptr_t>(out.data()) % align != 0) {
    return make_error(ErrorKind::InvalidArgument, format(BUFFER_ALIGNMENT_MSG, align, dtype));
  }
  return {};
}

Status validate_kernel_output(std::uint64_t nitems, const dtype::Dtype& dtype,
                              std::span<const std::uint8_t> out) {
  auto required = util::checked_mul(nitems, static_cast<std::uint64_t>(dtype.itemsize()));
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
