#include "ops/shape_ops/reshape.hpp"

#include <algorithm>
#include <optional>

#include "util/nd_copy.hpp"

namespace qel::ops::shape_ops::reshape {

namespace {

// Contiguous element strides; they wrap only for shapes holding a zero
// extent, whose strides no read ever uses.
dimension::DimDyn element_strides(std::span<const std::uint64_t> shape) {
  dimension::DimDyn out = dimension::DimDyn::filled(shape.size(), 1);
  for (std::size_t i = shape.size(); i-- > 1;) out[i - 1] = out[i] * shape[i];
  return out;
}

}  // namespace

Result<Reshape> Reshape::make(ArrayStorageAny source, std::span<const std::uint64_t> new_shape) {
  QEL_TRY(dimension::check_max_ndim(new_shape.size()));
  const auto src_shape = source.shape();
  const auto src_count = element_count(src_shape);
  const auto new_count = element_count(new_shape);
  // A source whose count does not fit 64 bits cannot be matched either.
  if (!src_count || !new_count || *src_count != *new_count)
    return make_error(ErrorKind::InvalidShapeOperation,
                      util::fmt::format(CANNOT_RESHAPE_MSG, dimension::DimDyn(src_shape),
                                        dimension::DimDyn(new_shape)));

  Reshape node(std::move(source));
  const auto src_block = node.source_.block_shape();
  const auto src_tags = node.source_.block_shape_tag();
  const dimension::DimDyn src_strides = element_strides(src_shape);
  const dimension::DimDyn new_strides = element_strides(new_shape);
  // An output axis may share a source axis with the one before it (the
  // cursor stays); once one fails to match, none after it does.
  std::size_t cursor = 0;
  for (std::size_t j = 0; j < new_shape.size(); ++j) {
    while (cursor < src_shape.size() && src_strides[cursor] != new_strides[j]) ++cursor;
    const std::uint64_t n = new_shape[j];
    if (cursor < src_shape.size()) {
      const std::uint64_t block =
          std::max<std::uint64_t>(1, std::min<std::uint64_t>({n, 4294967295u, src_block[cursor]}));
      BlockShapeTag tag = src_tags[cursor];
      if (tag == BlockShapeTag::Fixed && src_shape[cursor] != n) tag = BlockShapeTag::MultipleOf;
      node.block_shape_.push(static_cast<std::uint32_t>(block));
      node.block_shape_tag_.push(tag);
    } else {
      node.block_shape_.push(1);
      node.block_shape_tag_.push(BlockShapeTag::Any);
    }
  }
  node.shape_ = dimension::DimDyn(new_shape);
  return node;
}

Status Reshape::read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                          codec::ReadContext& ctx) const {
  const dtype::Dtype& dt = dtype();
  QEL_TRY(storage::core::validate_read(shape_.span(), dt, region, out));
  if (any_empty(region)) return {};

  // In row-major order the request is a sequence of runs that are contiguous
  // both in the flat element order and in `out`: one run per position of the
  // axes before `inner`, where every axis after `inner` is whole. Each run is
  // read as the few row-major source boxes its flat range splits into.
  const auto src_shape = source_.shape();
  const std::size_t n_out = shape_.size();
  const std::size_t n_src = src_shape.size();
  const dimension::DimDyn src_strides = element_strides(src_shape);
  const dimension::DimDyn new_strides = element_strides(shape_.span());
  const std::uint64_t itemsize = dt.itemsize();

  // The region is not empty and the output's count fits 64 bits (checked
  // when the node was made), so no element product below wraps, and every
  // byte count stays within `out`, whose size was checked above.
  std::size_t inner = n_out == 0 ? 0 : n_out - 1;
  while (inner > 0 && region[inner].start == 0 && region[inner].end == shape_[inner]) --inner;
  const std::uint64_t run = n_out == 0 ? 1 : region[inner].len() * new_strides[inner];
  const std::uint64_t run_bytes = run * itemsize;
  const std::uint64_t run_start = n_out == 0 ? 0 : region[inner].start * new_strides[inner];

  // Banding: a run shares its position on every output axis up to `step`,
  // the innermost stepping axis, so it lies inside one slab of that axis's
  // stride `s`. When `s` is also the stride of a source axis `band`, that slab
  // is one position of `band`, and the next run is the same source boxes one
  // `band` position on: one read, with `band` widened, serves them all up to
  // where `band` would carry into the axis before it.
  std::size_t step = inner;
  for (std::size_t k = inner; k-- > 0;)
    if (region[k].len() > 1) {
      step = k;
      break;
    }
  std::size_t band = n_src;
  if (step < inner)
    for (std::size_t i = 0; i < n_src && band == n_src; ++i)
      if (src_strides[i] == new_strides[step]) band = i;
  std::optional<codec::TmpBuf> scratch;

  std::uint64_t p[dimension::NDIM_MAX] = {};
  std::uint64_t offset = 0;
  for (;;) {
    std::uint64_t first = run_start;
    for (std::size_t k = 0; k < inner; ++k) first += (region[k].start + p[k]) * new_strides[k];
    std::uint64_t runs = 1;
    if (band < n_src) {
      const std::uint64_t c = (first / src_strides[band]) % src_shape[band];
      runs = std::min(region[step].len() - p[step], src_shape[band] - c);
    }
    const std::uint64_t end = first + run;
    std::uint64_t at = first;
    std::uint64_t piece_offset = 0;
    while (at < end) {
      // The outermost source axis whose stride `at` is aligned to and that
      // still fits in what is left of the run; the last axis always fits.
      std::size_t axis = 0;
      while (axis + 1 < n_src && (at % src_strides[axis] != 0 || src_strides[axis] > end - at)) ++axis;
      dimension::Region box;
      std::uint64_t count = 1;
      for (std::size_t i = 0; i < n_src; ++i) {
        const std::uint64_t c = (at / src_strides[i]) % src_shape[i];
        if (i == band) {
          box.push({c, c + runs});  // `c` is the same for every piece of a run
        } else if (i < axis) {
          box.push({c, c + 1});
        } else if (i == axis) {
          count = std::min((end - at) / src_strides[i], src_shape[i] - c);
          box.push({c, c + count});
        } else {
          box.push({0, src_shape[i]});
        }
      }
      const std::uint64_t elems = n_src == 0 ? 1 : count * src_strides[axis];
      const std::uint64_t piece_bytes = elems * itemsize;
      std::uint8_t* dst = out.data() + offset + piece_offset;
      if (runs == 1 || piece_bytes == run_bytes) {
        // One run, or runs of a single box: the read lands in place.
        QEL_TRY(source_.read_data(box.span(), {dst, static_cast<std::size_t>(runs * piece_bytes)}, ctx));
      } else {
        const std::uint64_t bytes = runs * piece_bytes;
        if (!scratch || scratch->span().size() < bytes) {
          scratch.reset();
          scratch.emplace(ctx.pool().get(bytes, dt.alignment()));
        }
        QEL_TRY(source_.read_data(box.span(), scratch->span().first(static_cast<std::size_t>(bytes)), ctx));
        const std::uint64_t shape[2] = {runs, piece_bytes};
        const std::int64_t from[2] = {static_cast<std::int64_t>(piece_bytes), 1};
        const std::int64_t to[2] = {static_cast<std::int64_t>(run_bytes), 1};
        util::nd_copy::nd_copy(scratch->data(), dst, shape, from, to, 1);
      }
      piece_offset += piece_bytes;
      at += elems;
    }
    offset += runs * run_bytes;
    std::size_t j = inner;
    p[step] += runs - 1;
    while (j-- > 0) {
      if (++p[j] < region[j].len()) break;
      p[j] = 0;
    }
    if (j == static_cast<std::size_t>(-1)) return {};
  }
}

}  // namespace qel::ops::shape_ops::reshape
