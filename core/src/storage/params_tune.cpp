// Block-shape tuning: completes array parameters for one array shape and
// element type.
#include <algorithm>
#include <limits>

#include "storage/params.hpp"
#include "util/fmt.hpp"

namespace qel::storage::params {

namespace {

constexpr std::uint64_t MAX_CANDIDATE = std::uint64_t{1} << 30;
constexpr std::uint64_t MAX_STEP_MULTIPLIER = std::uint64_t{1} << 20;
// Compaction refuses a block of more than 2^32 - 1 items or bytes; a tuned
// block stays within both.
constexpr std::uint64_t MAX_BLOCK_BYTES = std::numeric_limits<std::uint32_t>::max();

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out;
  return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

// The smallest power of two above q, capped at 2^20 (1 when q is 0).
std::uint64_t step_multiplier(std::uint64_t q) {
  if (q == 0) return 1;
  if (q >= MAX_STEP_MULTIPLIER) return MAX_STEP_MULTIPLIER;
  std::uint64_t m = 1;
  while (m <= q) m <<= 1;
  return m;
}

// Bytes of one block of a fully fixed shape; saturates rather than wraps.
std::uint64_t fixed_block_bytes(std::span<const std::uint32_t> lengths, std::uint16_t itemsize) {
  std::uint64_t product = 1;
  for (std::uint32_t len : lengths) product = saturating_mul(product, len);
  return saturating_mul(product, itemsize);
}

// Whole items in the byte budget (may be 0). Zero-sized items are refused
// where dtypes enter the library; here they count as one byte so that no
// division by zero is possible.
std::uint64_t element_budget(std::uint64_t budget_bytes, std::uint16_t itemsize) {
  return budget_bytes / std::max<std::uint64_t>(itemsize, 1);
}

// A tuned length cut to at most `cap` items: the largest g × 2^k within the
// cap, g the unit (or the cap itself when the unit is larger), so the cut
// length keeps the unit's steps where it can. A cap of 0 means the lengths
// the caller fixed are already past the limit by themselves; the length is
// left as it is and compaction refuses that block shape.
std::uint32_t within_cap(std::uint32_t length, std::uint32_t unit, std::uint64_t cap) {
  if (cap == 0 || length <= cap) return length;
  std::uint64_t m = std::min<std::uint64_t>(unit, cap);
  while (m <= cap / 2) m *= 2;
  return static_cast<std::uint32_t>(m);
}

}  // namespace

std::uint32_t ArrayParams::block_len_heuristic(std::uint32_t unit, std::uint64_t length,
                                               std::uint64_t budget, std::uint64_t product) {
  if (length < 2) return 1;
  if (product == 0) error::panic("attempt to divide by zero");
  if (unit == 0) error::panic("attempt to calculate the remainder with a divisor of zero");
  std::uint64_t c = std::min(length, budget / product);
  c = std::min(c, MAX_CANDIDATE);
  c -= c % unit;
  c = std::max<std::uint64_t>(c, 1);
  if (c == length) return static_cast<std::uint32_t>(length);

  // At most 16 blocks along the axis: the step is more than a sixteenth of it.
  const std::uint64_t g = std::min<std::uint64_t>(c, unit);
  const std::uint64_t step = g * step_multiplier(length / (16 * g));
  std::uint64_t result = step;
  if (step <= c) {
    // The largest multiple of the step whose last block overhangs the axis
    // end by at most an eighth of the axis.
    for (std::uint64_t o = c / step; o >= 2; --o) {
      const std::uint64_t m = o * step;
      const std::uint64_t overhang = (m - length % m) % m;
      if (overhang <= length / 8) {
        result = m;
        break;
      }
    }
  }
  if (result > std::numeric_limits<std::uint32_t>::max()) {
    error::panic(util::fmt::format("block length {} does not fit 32 bits", result));
  }
  return static_cast<std::uint32_t>(result);
}

Status ArrayParams::tune(std::span<const std::uint64_t> shape, const dtype::Dtype& dtype) {
  return tune(shape, dtype, util::cpu_cache::cache_sizes());
}

Status ArrayParams::tune(std::span<const std::uint64_t> shape, const dtype::Dtype& dtype,
                         const util::cpu_cache::CacheSizes& caches) {
  const std::size_t n = shape.size();
  QEL_TRY(dimension::check_max_ndim(n));
  const std::uint64_t l1 = caches.l1_data;
  if (block_shape_tag && !block_shape) {
    return make_error(ErrorKind::InvalidArgument, std::string(TAG_WITHOUT_SHAPE_MSG));
  }
  if (block_shape_tag && block_shape_tag->size() != n) {
    return make_error(ErrorKind::InvalidArgument,
                      util::fmt::format(TAG_NDIM_MSG, n, block_shape_tag->size()));
  }
  const BlockShapeTags tags =
      block_shape_tag ? *block_shape_tag : BlockShapeTags::filled(n, BlockShapeTag::Fixed);
  const bool all_fixed =
      std::ranges::all_of(tags, [](BlockShapeTag t) { return t == BlockShapeTag::Fixed; });
  const std::uint64_t budget_bytes = block_size.value_or(l1);

  BlockShape lengths;
  if (block_shape && block_shape->size() != n) {
    return make_error(ErrorKind::InvalidArgument,
                      util::fmt::format(SHAPE_NDIM_MSG, n, block_shape->size()));
  }
  if (block_shape && all_fixed) {
    lengths = *block_shape;
  } else {
    BlockShape units = BlockShape::filled(n, 1);
    util::ArrayVec<bool, dimension::NDIM_MAX> free = decltype(free)::filled(n, true);
    if (block_shape) {
      for (std::size_t i = 0; i < n; ++i) {
        units[i] = tags[i] == BlockShapeTag::Any ? 1 : (*block_shape)[i];
        free[i] = tags[i] != BlockShapeTag::Fixed;
      }
    }
    const std::uint64_t budget = element_budget(budget_bytes, dtype.itemsize());
    // The heuristic's minimum step (a sixteenth of the axis, up to 2^20)
    // may exceed the budget on every axis; the lengths it chooses must still
    // make a block that compaction takes.
    const std::uint64_t max_items = element_budget(MAX_BLOCK_BYTES, dtype.itemsize());
    lengths = BlockShape::filled(n, 0);
    // Later axes first; the running product saturates so it never wraps to
    // 0. A zero unit or a zero later length is not tuned: it is reported as
    // an invalid block shape below. `held` is the product of the lengths the
    // block holds already: the given ones of every axis not tuned, and those
    // tuned so far.
    std::uint64_t product = 1;
    std::uint64_t held = 1;
    for (std::size_t i = 0; i < n; ++i) {
      if (!free[i]) held = saturating_mul(held, units[i]);
    }
    for (std::size_t i = n; i-- > 0;) {
      const bool tunable = free[i] && units[i] > 0 && product > 0;
      if (tunable) {
        const std::uint64_t cap = held == 0 ? 0 : max_items / held;
        lengths[i] = within_cap(block_len_heuristic(units[i], shape[i], budget, product), units[i], cap);
        held = saturating_mul(held, lengths[i]);
      } else {
        lengths[i] = units[i];
      }
      product = saturating_mul(product, lengths[i]);
    }
  }

  for (std::size_t i = 0; i < n; ++i) {
    if (lengths[i] < 1 || lengths[i] > std::max<std::uint64_t>(shape[i], 1)) {
      return make_error(ErrorKind::InvalidArgument,
                        util::fmt::format(INVALID_BLOCK_SHAPE_MSG, lengths.debug(),
                                          util::fmt::bracketed(shape)));
    }
  }

  std::uint64_t new_block_size;
  if (block_size) {
    new_block_size = *block_size;
  } else if (all_fixed && block_shape) {
    new_block_size = fixed_block_bytes(lengths, dtype.itemsize());
  } else {
    new_block_size = budget_bytes;
  }
  block_size = std::max<std::uint64_t>(new_block_size, 1);
  read_size = std::max<std::uint64_t>(read_size.value_or(l1), 1);
  block_shape = lengths;
  block_shape_tag = tags;
  return {};
}

}  // namespace qel::storage::params
