#include "ops/shape_ops/common.hpp"

#include "util/nd_copy.hpp"

namespace qel::ops::shape_ops {

Status read_part(const storage::core::ArrayStorage& source, std::span<const storage::core::Range> box,
                 codec::TmpBuf& scratch, std::uint8_t* dst, std::span<const std::int64_t> dst_strides,
                 codec::ReadContext& ctx) {
  const dtype::Dtype& dt = source.dtype();
  // A part is never larger than the request it belongs to, whose size the
  // caller has already checked.
  const std::uint64_t bytes = QEL_TRY(storage::core::region_bytes(box, 0, dt));
  const dimension::DimDyn extent = extents_of(box);
  const dimension::Strides src_strides = util::nd_copy::row_major_strides(extent.span(), dt.itemsize());
  // A part that is one contiguous, aligned run of `dst` is read in place.
  bool in_place = reinterpret_cast<std::uintptr_t>(dst) % dt.alignment() == 0;
  for (std::size_t i = 0; i < extent.size(); ++i)
    in_place = in_place && (extent[i] == 1 || src_strides[i] == dst_strides[i]);
  if (in_place) return source.read_data(box, {dst, static_cast<std::size_t>(bytes)}, ctx);
  util::AlignedBytes& buf = scratch.bytes();
  if (bytes > buf.size()) buf.reserve(bytes - buf.size());
  buf.set_len(bytes);
  QEL_TRY(source.read_data(box, buf.span(), ctx));
  util::nd_copy::nd_copy(buf.data(), dst, extent.span(), src_strides.span(), dst_strides, dt.itemsize());
  return {};
}

}  // namespace qel::ops::shape_ops
