// Compressed block storages: an array held as a grid of equal blocks, each
// encoded on its own and kept in a block table. A read decodes only the
// blocks that overlap the region.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "storage/block.hpp"
#include "storage/core.hpp"

namespace qel::storage::compressed {

inline constexpr std::string_view BLOCK_TOO_LARGE_MSG =
    "block_shape {} with dtype {} makes blocks larger than 2^64 bytes";

// The read shared by every kind of table. `bpa` is the number of blocks per
// axis, `block_bytes` the byte size of one decoded block.
Status read_region(const block::BlockTableView& table, std::span<const std::uint64_t> shape,
                   std::span<const std::uint32_t> block_shape, std::span<const std::uint64_t> bpa,
                   std::uint64_t block_bytes, std::span<const core::Range> region,
                   std::span<std::uint8_t> out, codec::ReadContext& ctx);

template <typename Kind>
class ArrayBlockTableStorageBase final : public core::ArrayStorage {
 public:
  using Table = block::BlockTable<Kind>;

  // Settles the spec from `params` for this shape and the table's dtype. The
  // table's block size and block count are taken as they are; a mismatch
  // shows up as an error of the read, never as a read outside the data.
  static Result<ArrayBlockTableStorageBase> make(Table table, std::span<const std::uint64_t> shape,
                                                 const params::ArrayParams& params);
  // The same over a spec already settled for this shape (compaction's own,
  // whose block shape the table's blocks were cut by).
  static Result<ArrayBlockTableStorageBase> from_spec(Table table, std::span<const std::uint64_t> shape,
                                                      params::ArraySpecOwned spec);

  Status read_data(std::span<const core::Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override {
    return read_region(table_.view(), shape_.span(), spec_.block_shape().span(), bpa_.span(), block_bytes_,
                       region, out, ctx);
  }
  std::span<const std::uint64_t> shape() const override { return shape_.span(); }
  const dtype::Dtype& dtype() const override { return table_.dtype(); }
  params::ArraySpec spec() const override { return spec_.view(); }
  std::optional<core::CompactRef> as_compact() const override;

  const Table& block_table() const { return table_; }
  std::span<const std::uint64_t> blocks_per_axis() const { return bpa_.span(); }

 private:
  template <typename>
  friend class ArrayBlockTableStorageBase;

  ArrayBlockTableStorageBase(Table table, params::ArraySpecOwned spec, dimension::DimDyn shape,
                             dimension::DimDyn bpa, std::uint64_t block_bytes)
      : table_(std::move(table)),
        spec_(std::move(spec)),
        shape_(shape),
        bpa_(bpa),
        block_bytes_(block_bytes) {}

  Table table_;
  params::ArraySpecOwned spec_;
  dimension::DimDyn shape_;
  dimension::DimDyn bpa_;
  std::uint64_t block_bytes_;
};

using Compact = ArrayBlockTableStorageBase<block::Owned>;
using CompactMmap = ArrayBlockTableStorageBase<block::Mmap>;
using CompactBorrowed = ArrayBlockTableStorageBase<block::Borrowed>;

// Blocks per axis (ceil(shape / block)) and the byte size of one block.
// A zero block extent or a block shape shorter than the shape is a broken
// invariant; a block size beyond 64 bits is an error.
struct BlockGrid {
  dimension::DimDyn bpa;
  std::uint64_t block_bytes;
};
Result<BlockGrid> block_grid(std::span<const std::uint64_t> shape,
                             std::span<const std::uint32_t> block_shape, const dtype::Dtype& dtype);

template <typename Kind>
Result<ArrayBlockTableStorageBase<Kind>> ArrayBlockTableStorageBase<Kind>::make(
    Table table, std::span<const std::uint64_t> shape, const params::ArrayParams& params) {
  // Tuning the spec divides by the item size.
  QEL_TRY(dtype::check_itemsize_nonzero(table.dtype()));
  params::ArraySpecOwned spec = QEL_TRY(params.into_spec(shape, table.dtype()));
  return from_spec(std::move(table), shape, std::move(spec));
}

template <typename Kind>
Result<ArrayBlockTableStorageBase<Kind>> ArrayBlockTableStorageBase<Kind>::from_spec(
    Table table, std::span<const std::uint64_t> shape, params::ArraySpecOwned spec) {
  BlockGrid grid = QEL_TRY(block_grid(shape, spec.block_shape().span(), table.dtype()));
  return ArrayBlockTableStorageBase(std::move(table), std::move(spec), dimension::DimDyn(shape),
                                    grid.bpa, grid.block_bytes);
}

template <typename Kind>
std::optional<core::CompactRef> ArrayBlockTableStorageBase<Kind>::as_compact() const {
  return CompactBorrowed(table_.as_ref(), spec_, shape_, bpa_, block_bytes_);
}

}  // namespace qel::storage::compressed
