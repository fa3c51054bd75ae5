/*
 * Builds a strided window onto a source with one start, end and positive step per axis. Bounds
 * come either from a SliceSpec, whose entries may count from the end or omit start or end, or from
 * plain ranges with step 1; both paths end in build, which derives the output shape and block
 * layout. read_data forwards unit-step reads shifted by each start; with any stepped axis,
 * read_stepped reads one window per combination of stepped positions and copies each into place.
 */
#include "ops/shape_ops/slice.hpp"

#include "util/nd_copy.hpp"

namespace qel::ops::shape_ops::slice {

namespace {

// A bound that may count from the end, resolved in unsigned arithmetic so
// extents past 2^63 need no signed intermediate.
Result<std::uint64_t> resolve_bound(std::int64_t given, std::uint64_t extent, std::string_view word) {
  if (given >= 0) {
    const auto v = static_cast<std::uint64_t>(given);
    if (v <= extent) return v;
  } else {
    // |given| without overflow for the minimum.
    const std::uint64_t back = static_cast<std::uint64_t>(-(given + 1)) + 1;
    // Example: extent 10 resolves -3 to 7 and -10 to 0; -11 and 11 are errors.
    if (back <= extent) return extent - back;
  }
  return make_error(ErrorKind::InvalidIndex, util::fmt::format(OUT_OF_BOUNDS_MSG, word, given, extent));
}

}  // namespace

Result<Resolved> DimSlice::resolve(std::uint64_t extent) const {
  const std::uint64_t s = start ? QEL_TRY(resolve_bound(*start, extent, "start")) : 0;
  const std::uint64_t e = end ? QEL_TRY(resolve_bound(*end, extent, "end")) : extent;
  if (s > e) return make_error(ErrorKind::InvalidIndex, util::fmt::format(START_AFTER_END_MSG, s, e));
  // A start after end is an error rather than an empty slice, while start equal to end gives
  // extent 0.
  if (step <= 0) return make_error(ErrorKind::InvalidIndex, util::fmt::format(STEP_MSG, step));
  return Resolved{s, e, step};
}

Slice Slice::build(ArrayStorageAny source, const util::ArrayVec<Resolved, dimension::NDIM_MAX>& slices) {
  Slice node(std::move(source));
  const auto src_shape = node.source_.shape();
  const auto src_block = node.source_.block_shape();
  const auto src_tags = node.source_.block_shape_tag();
  for (std::size_t i = 0; i < slices.size(); ++i) {
    const Resolved& r = slices[i];
    if (r.step != 1) node.unit_steps_ = false;
    // Example: start 2, end 9, step 3 gives ceil(7 / 3) = 3 elements, source 2, 5 and 8.
    const std::uint64_t n = util::checked::ceil_div(r.end - r.start, static_cast<std::uint64_t>(r.step));
    node.shape_.push(n);
    std::uint32_t block = src_block[i];
    // An axis not taken whole keeps its source block only if the block fits its new extent;
    // otherwise the block becomes that extent, or 1 when it is 0.
    if (n != src_shape[i] && n < block) block = static_cast<std::uint32_t>(n > 0 ? n : 1);
    node.block_shape_.push(block);
    node.block_shape_tag_.push(src_tags[i]);
  }
  node.slices_ = slices;
  return node;
}

Result<Slice> Slice::make(ArrayStorageAny source, const SliceSpec& spec) {
  if (spec.size() != source.ndim())
    return make_error(ErrorKind::InvalidIndex,
                      util::fmt::format(ITEMS_MISMATCH_MSG, spec.size(), source.ndim()));
  util::ArrayVec<Resolved, dimension::NDIM_MAX> slices;
  for (std::size_t i = 0; i < spec.size(); ++i) slices.push(QEL_TRY(spec[i].resolve(source.shape()[i])));
  return build(std::move(source), slices);
}

Result<Slice> Slice::from_ranges(ArrayStorageAny source, std::span<const storage::core::Range> ranges) {
  if (ranges.size() != source.ndim())
    return make_error(ErrorKind::InvalidIndex,
                      util::fmt::format(ITEMS_MISMATCH_MSG, ranges.size(), source.ndim()));
  util::ArrayVec<Resolved, dimension::NDIM_MAX> slices;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const auto& r = ranges[i];
    if (r.end > source.shape()[i])
      return make_error(ErrorKind::InvalidIndex,
                        util::fmt::format(OUT_OF_BOUNDS_MSG, "end", r.end, source.shape()[i]));
    if (r.start > r.end)
      return make_error(ErrorKind::InvalidIndex, util::fmt::format(START_AFTER_END_MSG, r.start, r.end));
    // Ranges are already absolute, so they need only the end and order checks before becoming
    // unit-step slices.
    slices.push(Resolved{r.start, r.end, 1});
  }
  return build(std::move(source), slices);
}

Status Slice::read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                        codec::ReadContext& ctx) const {
  if (!unit_steps_) return read_stepped(region, out, ctx);
  QEL_TRY(storage::core::validate_region(shape_.span(), region));
  dimension::Region request;
  for (std::size_t i = 0; i < region.size(); ++i)
    request.push({slices_[i].start + region[i].start, slices_[i].start + region[i].end});
  return source_.read_data(request.span(), out, ctx);
}

Status Slice::read_stepped(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                           codec::ReadContext& ctx) const {
  const dtype::Dtype& dt = dtype();
  QEL_TRY(storage::core::validate_read(shape_.span(), dt, region, out));
  const std::size_t n = region.size();
  const dimension::DimDyn requested = extents_of(region);
  // The window: the requested extent on unit-step axes, one element elsewhere.
  dimension::DimDyn window;
  for (std::size_t i = 0; i < n; ++i) window.push(slices_[i].step == 1 ? requested[i] : 1);
  for (std::size_t i = 0; i < n; ++i)
    if (slices_[i].step != 1 && requested[i] == 0) return {};
  const std::uint64_t window_bytes =
      QEL_TRY(storage::core::region_bytes(dimension::full_region(window.span()).span(), 0, dt));
  codec::TmpBuf scratch = ctx.pool().get(window_bytes, dt.alignment());
  const dimension::Strides src_strides = util::nd_copy::row_major_strides(window.span(), dt.itemsize());
  const dimension::Strides dst_strides = util::nd_copy::row_major_strides(requested.span(), dt.itemsize());

  std::uint64_t k[dimension::NDIM_MAX] = {};
  for (;;) {
    dimension::Region request;
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Resolved& s = slices_[i];
      if (s.step == 1) {
        request.push({s.start + region[i].start, s.start + region[i].end});
      } else {
        // Position k on a stepped axis is source element start + step * (region start + k); e.g.
        // start 2, step 3, region [1, 3) reads 5, then 8.
        const std::uint64_t p = s.start + static_cast<std::uint64_t>(s.step) * (region[i].start + k[i]);
        request.push({p, p + 1});
        offset += k[i] * static_cast<std::uint64_t>(dst_strides[i]);
      }
    }
    QEL_TRY(source_.read_data(request.span(), scratch.span(), ctx));
    // Stepped axes have extent 1 in the window, so one source read per combination fills scratch,
    // and offset places it where those positions sit in out.
    util::nd_copy::nd_copy(scratch.data(), out.data() + offset, window.span(), src_strides.span(),
                           dst_strides.span(), dt.itemsize());
    // Next position on the stepped axes, last axis fastest.
    std::size_t j = n;
    while (j-- > 0) {
      if (slices_[j].step == 1) continue;
      if (++k[j] < requested[j]) break;
      k[j] = 0;
    }
    // j wraps past zero only once every stepped axis has rolled over.
    if (j == static_cast<std::size_t>(-1)) return {};
  }
}

}  // namespace qel::ops::shape_ops::slice
