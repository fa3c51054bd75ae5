// Small arrays for the operation tests: plain storages over owned typed data,
// a storage with a chosen block layout that counts its reads, and whole-array
// reads back into typed vectors.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "array.hpp"
#include "codec/read_context.hpp"
#include "ops/element.hpp"
#include "storage/any.hpp"
#include "storage/plain.hpp"
#include "storage_test_util.hpp"

namespace qel::test {

using dimension::Range;
using dtype::DtypeScalarKind;
using storage::any::ArrayStorageAny;

// A C-ordered plain storage over its own copy of `bytes`.
inline ArrayStorageAny plain_bytes(std::vector<std::uint8_t> bytes, std::vector<std::uint64_t> shape,
                                   dtype::Dtype dtype) {
  return plain_from_bytes(std::move(bytes), std::move(shape), std::move(dtype));
}

template <DtypeScalarKind K>
ArrayStorageAny plain_of(const std::vector<ops::element::native_t<K>>& values,
                         std::vector<std::uint64_t> shape) {
  using T = ops::element::native_t<K>;
  std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return plain_bytes(std::move(bytes), std::move(shape), dtype::Dtype::scalar(K));
}

inline std::vector<Range> full(std::span<const std::uint64_t> shape) {
  std::vector<Range> r;
  for (auto e : shape) r.push_back(Range{0, e});
  return r;
}

// Reads a region into a buffer of the right size and alignment.
inline Result<std::vector<std::uint8_t>> read_bytes(const storage::core::ArrayStorage& s,
                                                    const std::vector<Range>& region) {
  std::uint64_t n = 1;
  for (const auto& r : region) n *= r.len();
  const std::size_t bytes = n * s.dtype().itemsize();
  // Over-allocate 16 bytes to find a 16-aligned start.
  std::vector<std::uint8_t> storage(bytes + 16);
  auto* p = storage.data();
  while (reinterpret_cast<std::uintptr_t>(p) % 16) ++p;
  codec::ReadContext ctx;
  QEL_TRY(s.read_data(region, std::span<std::uint8_t>(p, bytes), ctx));
  return std::vector<std::uint8_t>(p, p + bytes);
}

template <typename T>
std::vector<T> read_as(const storage::core::ArrayStorage& s, const std::vector<Range>& region) {
  auto bytes = expect(read_bytes(s, region), "test read");
  std::vector<T> out(bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

template <typename T>
std::vector<T> read_all(const storage::core::ArrayStorage& s) {
  return read_as<T>(s, full(s.shape()));
}

// Wraps a handle with its own block layout (tags and extents) and counts the
// reads that reach it.
class LayoutStorage final : public storage::core::ArrayStorage {
 public:
  LayoutStorage(ArrayStorageAny inner, storage::params::BlockShape block_shape,
                storage::params::BlockShapeTags tags)
      : inner_(std::move(inner)), block_shape_(block_shape), tags_(tags) {}

  Status read_data(std::span<const Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override {
    ++*reads_;
    return inner_.read_data(region, out, ctx);
  }
  std::span<const std::uint64_t> shape() const override { return inner_.shape(); }
  const dtype::Dtype& dtype() const override { return inner_.dtype(); }
  storage::params::ArraySpec spec() const override {
    return {&inner_.settings(), block_shape_.span(), tags_.span()};
  }
  std::shared_ptr<int> reads() const { return reads_; }

 private:
  ArrayStorageAny inner_;
  storage::params::BlockShape block_shape_;
  storage::params::BlockShapeTags tags_;
  std::shared_ptr<int> reads_ = std::make_shared<int>(0);
};

inline ArrayStorageAny with_layout(ArrayStorageAny inner, storage::params::BlockShape block_shape,
                                   storage::params::BlockShapeTags tags,
                                   std::shared_ptr<int>* reads = nullptr) {
  auto node = std::make_shared<const LayoutStorage>(std::move(inner), block_shape, tags);
  if (reads) *reads = node->reads();
  return ArrayStorageAny(node);
}

}  // namespace qel::test
