/*
 * SubDtype builds a lazy view that reads one field of a struct dtype. make finds the field and
 * records its dtype and byte offset. read_data reads the whole source elements for the region,
 * then copies each element's field bytes out packed.
 */
#include "ops/sub_dtype.hpp"

#include <cstring>

#include "codec/tmp_buffer_pool.hpp"
#include "storage/core.hpp"
#include "util/fmt.hpp"

namespace qel::ops::sub_dtype {

Result<SubDtype> SubDtype::make(ArrayStorageAny source, std::string_view name) {
  const dtype::Dtype& dt = source.dtype();
  // A dtype with a sub-array shape is refused even if it has fields.
  if (!dt.shape().empty())
    return make_error(ErrorKind::UnsupportedDtype, util::fmt::format(SUB_ARRAY_SOURCE_MSG, dt));
  // Fields are searched in order, and the first exact name match wins. A dtype with no fields
  // always falls through to the error.
  for (const dtype::DtypeField& field : dt.fields()) {
    if (field.name == name) {
      // A struct dtype's own validation keeps every field inside the element.
      QEL_ASSERT(std::uint32_t{field.offset} + field.dtype.itemsize() <= dt.itemsize());
      dtype::Dtype field_dtype = field.dtype;
      const std::uint16_t offset = field.offset;
      return SubDtype(std::move(source), std::move(field_dtype), offset);
    }
  }
  return make_error(ErrorKind::UnsupportedDtype, util::fmt::format(NO_SUCH_FIELD_MSG, dt, name));
}

Status SubDtype::read_data(std::span<const storage::core::Range> region,
                           std::span<std::uint8_t> out, codec::ReadContext& ctx) const {
  QEL_TRY(storage::core::validate_read(source_.shape(), dtype_, region, out));
  // validate_read bounds the output size; the source element may be larger,
  // so its byte count is checked on its own.
  const auto items = storage::core::region_num_items(region);
  // An empty region writes nothing and reads nothing from the source.
  if (items == std::uint64_t{0}) return {};
  const dtype::Dtype& src_dt = source_.dtype();
  const std::uint64_t src_bytes = QEL_TRY(storage::core::region_bytes(region, out.size(), src_dt));
  codec::TmpBuf scratch = ctx.pool().get(src_bytes, src_dt.alignment());
  QEL_TRY(source_.read_data(region, scratch.span(), ctx));
  const std::uint64_t n = *items;
  const std::size_t field = dtype_.itemsize();
  // A zero-size field has no bytes to copy.
  if (field == 0) return {};
  const std::size_t stride = src_dt.itemsize();
  const std::uint8_t* src = scratch.data() + offset_;
  std::uint8_t* dst = out.data();
  // Element k's field starts at k*stride + offset. For example, with 12-byte elements and a 4-byte
  // field at offset 4, element 2 copies source bytes 28..31 to output bytes 8..11.
  for (std::uint64_t k = 0; k < n; ++k) std::memcpy(dst + k * field, src + k * stride, field);
  return {};
}

}  // namespace qel::ops::sub_dtype
