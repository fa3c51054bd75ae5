/*
 * Stores one item value for an array of any shape and serves reads by copying it into every item;
 * make checks rank and item size first, and read_data validates the request before fill_items
 * writes the output.
 */
#include "storage/scalar.hpp"

#include <algorithm>

#include "storage/plain.hpp"
#include "util/fmt.hpp"

namespace qel::storage::scalar {

Result<Scalar> Scalar::make(dtype::DtypeScalarKind kind, std::span<const std::uint8_t> value,
                            std::span<const std::uint64_t> shape) {
  QEL_TRY(dimension::check_max_ndim(shape.size()));
  dtype::Dtype dtype = dtype::Dtype::scalar(kind);
  QEL_ASSERT(value.size() == dtype.itemsize());
  params::ArraySpecOwned spec = QEL_TRY(plain::free_params(shape.size()).into_spec(shape, dtype));
  // Bytes past the item size stay zero; value() exposes only the first itemsize of them.
  std::array<std::uint8_t, 16> bytes{};
  std::copy(value.begin(), value.end(), bytes.begin());
  return Scalar(std::move(dtype), std::move(spec), dimension::DimDyn(shape), bytes);
}

void fill_items(std::span<std::uint8_t> out, std::span<const std::uint8_t> value) {
  if (out.empty()) return;
  const std::size_t item = value.size();
  // Build a run of whole items of about 256 bytes, then copy it along.
  std::uint8_t run[256 + 16];
  std::size_t run_len = 0;
  // The run holds whole items only, so the final partial copy still ends on an item boundary:
  // 8-byte items give a 256-byte run, 12-byte items a 264-byte run (22 items).
  while (run_len + item <= sizeof run && run_len < 256) {
    std::memcpy(run + run_len, value.data(), item);
    run_len += item;
  }
  std::size_t pos = 0;
  while (out.size() - pos >= run_len) {
    std::memcpy(out.data() + pos, run, run_len);
    pos += run_len;
  }
  std::memcpy(out.data() + pos, run, out.size() - pos);
}

Status Scalar::read_data(std::span<const core::Range> region, std::span<std::uint8_t> out,
                         codec::ReadContext&) const {
  QEL_TRY(core::validate_read(shape_.span(), dtype_, region, out));
  // Every item is the same, so where the region lies does not matter; only the length of out does.
  fill_items(out, value());
  return {};
}

}  // namespace qel::storage::scalar
