#include "ops/shape_ops/reshape.hpp"

#include <algorithm>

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

constexpr std::size_t UNMATCHED = dimension::NDIM_MAX;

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

  const auto src_shape = source_.shape();
  const std::size_t n_out = shape_.size();
  const std::size_t n_src = src_shape.size();
  const dimension::DimDyn src_strides = element_strides(src_shape);
  const dimension::DimDyn new_strides = element_strides(shape_.span());

  // Read matching: each matched output axis takes a source axis of its own
  // at least as long; the first failure leaves every later axis unmatched.
  std::size_t matched_src[dimension::NDIM_MAX];
  std::size_t matched_out[dimension::NDIM_MAX];
  std::fill(std::begin(matched_src), std::end(matched_src), UNMATCHED);
  std::fill(std::begin(matched_out), std::end(matched_out), UNMATCHED);
  std::size_t cursor = 0;
  for (std::size_t j = 0; j < n_out; ++j) {
    while (cursor < n_src && !(src_strides[cursor] == new_strides[j] && shape_[j] != 0 &&
                               src_shape[cursor] >= shape_[j]))
      ++cursor;
    if (cursor == n_src) break;
    matched_src[j] = cursor;
    matched_out[cursor] = j;
    ++cursor;
  }

  dimension::DimDyn src_chunk;
  dimension::DimDyn out_chunk;
  dimension::DimDyn iter;
  for (std::size_t i = 0; i < n_src; ++i)
    src_chunk.push(matched_out[i] != UNMATCHED ? region[matched_out[i]].len() : 1);
  for (std::size_t j = 0; j < n_out; ++j) {
    const bool m = matched_src[j] != UNMATCHED;
    out_chunk.push(m ? region[j].len() : 1);
    iter.push(m ? 1 : region[j].len());
  }
  const std::uint64_t chunk_bytes =
      QEL_TRY(storage::core::region_bytes(dimension::full_region(src_chunk.span()).span(), 0, dt));
  codec::TmpBuf scratch = ctx.pool().get(chunk_bytes, dt.alignment());
  const dimension::Strides chunk_strides = util::nd_copy::row_major_strides(out_chunk.span(), dt.itemsize());
  const dimension::Strides out_strides =
      util::nd_copy::row_major_strides(extents_of(region).span(), dt.itemsize());

  std::uint64_t p[dimension::NDIM_MAX] = {};
  for (;;) {
    std::uint64_t flat = 0;
    std::uint64_t offset = 0;
    for (std::size_t k = 0; k < n_out; ++k) {
      if (matched_src[k] != UNMATCHED) continue;
      flat += (region[k].start + p[k]) * new_strides[k];
      offset += p[k] * static_cast<std::uint64_t>(out_strides[k]);
    }
    dimension::Region box;
    for (std::size_t i = 0; i < n_src; ++i) {
      if (matched_out[i] != UNMATCHED) {
        box.push(region[matched_out[i]]);
      } else {
        const std::uint64_t c = (flat / src_strides[i]) % src_shape[i];
        box.push({c, c + 1});
      }
    }
    QEL_TRY(source_.read_data(box.span(), scratch.span(), ctx));
    util::nd_copy::nd_copy(scratch.data(), out.data() + offset, out_chunk.span(), chunk_strides.span(),
                           out_strides.span(), dt.itemsize());
    std::size_t j = n_out;
    while (j-- > 0) {
      if (++p[j] < iter[j]) break;
      p[j] = 0;
    }
    if (j == static_cast<std::size_t>(-1)) return {};
  }
}

}  // namespace qel::ops::shape_ops::reshape
