/*
 * Builds and reads the where node. make_where checks that x and y share a dtype and that both
 * match the condition's shape, then wraps the three handles in a Where. A read validates the
 * request, takes two scratch buffers from the context's pool, reads the condition, then x into the
 * caller's buffer, then y. select then overwrites the elements whose condition byte is 0 with y's,
 * using a branchless word blend for 1, 2, 4, 8 and 16-byte elements and a per-element copy for
 * every other size.
 */
#include "ops/where_op.hpp"

#include <cstring>
#include <memory>

#include "util/fmt.hpp"

namespace qel::ops::where_op {

using util::fmt::format;

namespace {

// One fixed-size unit per element, copied without alignment assumptions
// (a fixed-size memcpy is one load); the blend has no branch, so it
// vectorises.
template <std::size_t S>
struct Unit {
  std::uint8_t b[S];
};

template <typename U>
void select_words(const std::uint8_t* cond, std::uint8_t* out, const std::uint8_t* y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    U o;
    U v;
    std::memcpy(&o, out + i * sizeof(U), sizeof(U));
    std::memcpy(&v, y + i * sizeof(U), sizeof(U));
    // keep is all ones for any nonzero condition byte, so a byte of 2 keeps x's word just as 1
    // does.
    const U keep = cond[i] != 0 ? ~U{0} : U{0};
    const U r = static_cast<U>((o & keep) | (v & ~keep));
    std::memcpy(out + i * sizeof(U), &r, sizeof(U));
  }
}

// Covers sizes with no matching word, such as 3, 12 or struct dtypes: y's whole element is copied
// only where the condition is 0.
void select_bytes(const std::uint8_t* cond, std::uint8_t* out, const std::uint8_t* y, std::size_t n,
                  std::size_t s) {
  for (std::size_t i = 0; i < n; ++i)
    if (cond[i] == 0) std::memcpy(out + i * s, y + i * s, s);
}

}  // namespace

void select(std::span<const std::uint8_t> condition, std::uint8_t* out, const std::uint8_t* y,
            std::size_t itemsize) {
  const std::uint8_t* c = condition.data();
  const std::size_t n = condition.size();
  // Returning here keeps a zero itemsize away from select_bytes and skips the loops when there are
  // no elements.
  if (n == 0 || itemsize == 0) return;
  switch (itemsize) {
    case 1: return select_words<std::uint8_t>(c, out, y, n);
    case 2: return select_words<std::uint16_t>(c, out, y, n);
    case 4: return select_words<std::uint32_t>(c, out, y, n);
    case 8: return select_words<std::uint64_t>(c, out, y, n);
    case 16: {
      // Two 8-byte halves with the same mask.
      for (std::size_t i = 0; i < n; ++i) {
        // Element i spans bytes 16i to 16i+15, so for i = 3 the two blended words are bytes 48..55
        // and 56..63.
        const std::uint8_t half_cond[2] = {c[i], c[i]};
        select_words<std::uint64_t>(half_cond, out + 16 * i, y + 16 * i, 2);
      }
      return;
    }
    default: return select_bytes(c, out, y, n, itemsize);
  }
}

Status Where::read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                        codec::ReadContext& ctx) const {
  const dtype::Dtype& dt = x_.dtype();
  QEL_TRY(storage::core::validate_read(shape(), dt, region, out));
  const std::uint64_t n = *storage::core::region_num_items(region);  // fits: the bytes did
  // One byte per element, matching the bool condition's layout.
  codec::TmpBuf cond = ctx.pool().get(static_cast<std::size_t>(n), dtype::Alignment(1));
  // y's scratch uses x's size and alignment, which holds because make_where requires one dtype for
  // both.
  codec::TmpBuf ys = ctx.pool().get(out.size(), dt.alignment());
  QEL_TRY(condition_.read_data(region, cond.span(), ctx));
  QEL_TRY(x_.read_data(region, out, ctx));
  QEL_TRY(y_.read_data(region, ys.span(), ctx));
  // out already holds x, so only the positions whose condition is false change.
  select(cond.span(), out.data(), ys.data(), dt.itemsize());
  return {};
}

Result<Condition> condition_view(ArrayStorageAny condition) {
  return Condition::make(std::move(condition));
}

Result<ArrayStorageAny> make_where(Condition condition, ArrayStorageAny x, ArrayStorageAny y) {
  // The dtype is checked before the shapes, so a call wrong in both reports the dtype mismatch.
  if (!(x.dtype() == y.dtype())) {
    return make_error(ErrorKind::UnsupportedDtype,
                      format(DTYPE_MISMATCH_MSG, x.dtype().display(), y.dtype().display()));
  }
  const auto c = condition.shape();
  // Both rank and every extent must match: [2,3] against [3,2] or [6] is refused.
  auto same = [&](std::span<const std::uint64_t> s) {
    return s.size() == c.size() && std::equal(s.begin(), s.end(), c.begin());
  };
  if (!same(x.shape()) || !same(y.shape())) {
    return make_error(ErrorKind::InvalidArgument,
                      format(SHAPE_MISMATCH_MSG, util::fmt::bracketed(c),
                             util::fmt::bracketed(x.shape()), util::fmt::bracketed(y.shape())));
  }
  return ArrayStorageAny(
      std::make_shared<const Where>(std::move(condition), std::move(x), std::move(y)));
}

}  // namespace qel::ops::where_op
