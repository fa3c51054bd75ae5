// Array shapes, strides and regions: inline vectors of at most NDIM_MAX axes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ranges>
#include <span>
#include <string>

#include "error.hpp"
#include "util/arrayvec.hpp"
#include "util/checked.hpp"
#include "util/fmt.hpp"

namespace qel::dimension {

inline constexpr std::size_t NDIM_MAX = 8;

inline constexpr std::string_view NDIM_EXCEEDED_MSG =
    "cannot create DimDyn with ndim {}: exceeds NDIM_MAX ({})";

[[noreturn]] inline void ndim_panic(std::size_t ndim) {
  error::panic(util::fmt::format(NDIM_EXCEEDED_MSG, ndim, NDIM_MAX));
}

inline constexpr std::string_view TOO_MANY_DIMENSIONS_MSG = "Too many dimensions: {} (max={})";

// The error for an axis count taken from outside that exceeds `max`.
inline Error too_many_dimensions(std::size_t ndim, std::size_t max = NDIM_MAX) {
  return Error(ErrorKind::TooManyDimensions, util::fmt::format(TOO_MANY_DIMENSIONS_MSG, ndim, max));
}

// Refuses more than NDIM_MAX axes with that error.
inline Status check_max_ndim(std::size_t ndim) {
  if (ndim > NDIM_MAX) return std::unexpected(too_many_dimensions(ndim));
  return {};
}

// The shape of an array: 0 to NDIM_MAX extents (0 axes is a single element).
// Building one from more than NDIM_MAX sizes is a broken invariant; callers
// that take axis counts from users check them first and report an error.
class DimDyn : public util::ArrayVec<std::uint64_t, NDIM_MAX> {
  using Base = util::ArrayVec<std::uint64_t, NDIM_MAX>;

 public:
  constexpr DimDyn() = default;
  constexpr DimDyn(const Base& v) : Base(v) {}
  DimDyn(std::initializer_list<std::uint64_t> sizes) : Base(from(sizes)) {}
  explicit DimDyn(std::span<const std::uint64_t> sizes) : Base(from(sizes)) {}

  // From any sequence of sizes (converted to 64 bits).
  template <std::ranges::sized_range R>
  static DimDyn from(const R& sizes) {
    std::size_t n = std::ranges::size(sizes);
    if (n > NDIM_MAX) ndim_panic(n);
    Base out;
    for (auto v : sizes) out.push(static_cast<std::uint64_t>(v));
    return DimDyn(out);
  }

  // A shape of n axes, each of length v.
  static DimDyn filled(std::size_t n, std::uint64_t v) {
    if (n > NDIM_MAX) ndim_panic(n);
    return DimDyn(Base::filled(n, v));
  }

  std::size_t ndim() const { return size(); }

  // Number of elements (1 for 0 axes), or nothing when it overflows 64 bits.
  std::optional<std::uint64_t> checked_num_elements() const {
    return util::checked_product(span());
  }
};

// Byte or element strides, one per axis; may be zero or negative.
using Strides = util::ArrayVec<std::int64_t, NDIM_MAX>;

// A half-open range of indices on one axis.
struct Range {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  constexpr std::uint64_t len() const { return end > start ? end - start : 0; }
  constexpr bool is_empty() const { return end <= start; }
  friend constexpr bool operator==(const Range&, const Range&) = default;
  // 3..1
  std::string display() const { return util::fmt::format("{}..{}", start, end); }
  std::string debug() const { return display(); }
};

// One range per axis; prints as [0..2, 3..5].
using Region = util::ArrayVec<Range, NDIM_MAX>;

// The region that covers a whole shape.
inline Region full_region(std::span<const std::uint64_t> shape) {
  if (shape.size() > NDIM_MAX) ndim_panic(shape.size());
  Region out;
  for (auto v : shape) out.push(Range{0, v});
  return out;
}

// The extents (end minus start) of a region.
inline DimDyn region_extent(const Region& region) {
  DimDyn out;
  for (const Range& r : region) out.push(r.len());
  return out;
}

}  // namespace qel::dimension
