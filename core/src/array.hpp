// The generic array: one storage of any type. Over the type-erased handle it
// materialises regions into a caller's buffer; compaction into blocks is in
// storage/compact.hpp.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

#include "codec/read_context.hpp"
#include "storage/any.hpp"

namespace qel::array {

using storage::any::ArrayStorageAny;

template <typename S>
class Array {
 public:
  explicit Array(S storage) : storage_(std::move(storage)) {}

  const S& storage() const { return storage_; }

  // Moves the storage behind a shared pointer and wraps it in a handle.
  Array<ArrayStorageAny> into_any() &&
    requires std::derived_from<S, storage::core::ArrayStorage>
  {
    return Array<ArrayStorageAny>(
        ArrayStorageAny(std::make_shared<const S>(std::move(storage_))));
  }

 private:
  S storage_;
};

using ArrayAny = Array<ArrayStorageAny>;

// Copies the region's items into `out` (a dense row-major box): one storage
// read when the region is within the read budget or the storage is a
// compressed leaf, otherwise window by window through one pooled scratch
// buffer.
Status to_ndarray_buf(const ArrayAny& array, std::span<const storage::core::Range> region,
                      std::span<std::uint8_t> out, codec::ReadContext& ctx);

}  // namespace qel::array
