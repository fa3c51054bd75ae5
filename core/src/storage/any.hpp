// The type-erased storage handle: a shared pointer to an immutable storage
// with copies of what it answered for shape, dtype and block layout, so the
// common questions cost no indirect call.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "storage/core.hpp"

namespace qel::storage::any {

inline constexpr std::string_view EXPRESSION_TOO_DEEP_MSG =
    "Expression too deep to read: the reading thread has less than {} KiB of stack left for the "
    "next node. Call compact() on an intermediate result to shorten the chain.";

class ArrayStorageAny final : public core::ArrayStorage {
 public:
  // Asks the storage once each for its shape, dtype and spec, in this order.
  // More than 8 extents stop with the DimDyn panic.
  explicit ArrayStorageAny(std::shared_ptr<const core::ArrayStorage> storage);
  ArrayStorageAny(const ArrayStorageAny&) = default;
  ArrayStorageAny(ArrayStorageAny&&) = default;
  ArrayStorageAny& operator=(const ArrayStorageAny&) = default;
  ArrayStorageAny& operator=(ArrayStorageAny&&) = default;
  // Releases the storage without recursion: a node freed here that holds
  // the last handle of its operand hands that operand to the outermost
  // release on this thread, so a chain of any length is freed in a loop.
  ~ArrayStorageAny() override;

  // Forwarded to the wrapped storage. A lazy node reads its operands through
  // their handles, one C stack level per node: when the calling thread has
  // too little stack left for another level, the read fails with
  // ExpressionTooDeep instead of overflowing. The outermost node read counts
  // the parents of every node below it, once for the read in progress; a
  // computed node with several of them (operands of the expression read,
  // whatever other expressions hold it) keeps the last region it produced
  // for the read, so parents asking for the same region get it without
  // computing it again.
  Status read_data(std::span<const core::Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override;
  std::span<const std::uint64_t> shape() const override { return shape_.span(); }
  const dtype::Dtype& dtype() const override { return dtype_; }
  params::ArraySpec spec() const override;
  std::optional<core::CompactRef> as_compact() const override;
  std::optional<std::span<const std::uint8_t>> dense_bytes(std::span<const core::Range> region) const override {
    return storage_->dense_bytes(region);
  }
  // Read as a storage, a handle reads through itself.
  void append_operands(std::vector<const ArrayStorageAny*>& out) const override { out.push_back(this); }

  std::size_t ndim() const { return shape_.size(); }
  const dimension::DimDyn& dim() const { return shape_; }
  std::span<const std::uint32_t> block_shape() const { return block_shape_.span(); }
  std::span<const params::BlockShapeTag> block_shape_tag() const { return block_shape_tag_.span(); }
  const params::ArraySpecSettings& settings() const { return *settings_; }
  const std::shared_ptr<const core::ArrayStorage>& storage() const { return storage_; }
  // Whether the storage is computed when read, rather than held (compressed
  // blocks, NumPy memory).
  bool computed() const { return computed_; }

 private:
  dtype::Dtype dtype_;
  std::shared_ptr<const core::ArrayStorage> storage_;
  dimension::DimDyn shape_;
  params::BlockShape block_shape_;
  params::BlockShapeTags block_shape_tag_;
  // Points into the storage, which this handle keeps alive.
  const params::ArraySpecSettings* settings_;
  bool computed_ = false;
};

}  // namespace qel::storage::any
