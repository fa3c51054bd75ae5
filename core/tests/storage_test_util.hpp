// Small storages and helpers shared by the storage and compaction tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "array.hpp"
#include "codec/read_context.hpp"
#include "storage/any.hpp"
#include "storage/block.hpp"
#include "storage/compressed.hpp"
#include "storage/params.hpp"
#include "storage/plain.hpp"

namespace qel::test {

using dimension::Range;
using storage::any::ArrayStorageAny;

inline std::vector<std::uint64_t> vec(std::initializer_list<std::uint64_t> v) { return v; }

// Params with the block shape `bs`, every axis fixed, and the read size in
// bytes when one is given.
inline storage::params::ArrayParams fixed_params(storage::params::BlockShape bs,
                                                 std::optional<std::uint64_t> read_size = std::nullopt) {
  storage::params::ArrayParams p;
  p.block_shape = bs;
  p.block_shape_tag = storage::params::BlockShapeTags::filled(bs.size(), storage::params::BlockShapeTag::Fixed);
  p.read_size = read_size;
  return p;
}

// A C-ordered plain storage over its own bytes.
inline ArrayStorageAny plain_from_bytes(std::vector<std::uint8_t> bytes, std::vector<std::uint64_t> shape,
                                        dtype::Dtype dtype) {
  auto owner = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
  std::vector<std::int64_t> strides(shape.size());
  std::int64_t acc = dtype.itemsize();
  for (std::size_t k = shape.size(); k-- > 0;) {
    strides[k] = acc;
    acc *= static_cast<std::int64_t>(shape[k]);
  }
  const std::uint8_t* data = owner->data();
  auto plain = expect(storage::plain::Plain::make(owner, data, shape, strides, std::move(dtype)), "plain");
  return std::move(array::Array(std::move(plain))).into_any().storage();
}

inline std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(n);
  // Runs of repeated bytes so the blocks compress a little.
  for (std::size_t i = 0; i < n; ++i) out[i] = (rng() % 4 == 0) ? static_cast<std::uint8_t>(rng()) : (i ? out[i - 1] : 0);
  return out;
}

// The region's items of a C-ordered source, as a dense box.
inline std::vector<std::uint8_t> reference_read(const std::vector<std::uint8_t>& src,
                                                const std::vector<std::uint64_t>& shape,
                                                std::size_t itemsize, const std::vector<Range>& region) {
  std::vector<std::uint8_t> out;
  const std::size_t n = shape.size();
  std::vector<std::uint64_t> idx(n);
  for (std::size_t k = 0; k < n; ++k) {
    if (region[k].start == region[k].end) return out;
    idx[k] = region[k].start;
  }
  while (true) {
    std::uint64_t lin = 0;
    for (std::size_t k = 0; k < n; ++k) lin = lin * shape[k] + idx[k];
    out.insert(out.end(), src.begin() + lin * itemsize, src.begin() + (lin + 1) * itemsize);
    std::size_t k = n;
    while (k > 0) {
      --k;
      if (++idx[k] < region[k].end) break;
      idx[k] = region[k].start;
      if (k == 0) return out;
    }
    if (n == 0) return out;
  }
}

// Wraps a storage, records every region it is asked for, reports its own
// block layout and read size, and fails from a given read on.
class SpyStorage final : public storage::core::ArrayStorage {
 public:
  SpyStorage(ArrayStorageAny inner, storage::params::ArrayParams params, int fail_at = 0, bool lend_dense = false)
      : inner_(std::move(inner)),
        spec_(expect(std::move(params).into_spec(inner_.shape(), inner_.dtype()), "spy spec")),
        fail_at_(fail_at),
        lend_dense_(lend_dense) {}

  Status read_data(std::span<const Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override {
    reads_.emplace_back(region.begin(), region.end());
    if (fail_at_ != 0 && static_cast<int>(reads_.size()) >= fail_at_) {
      return make_error(ErrorKind::InvalidArgument, "spy failure");
    }
    return inner_.read_data(region, out, ctx);
  }
  std::span<const std::uint64_t> shape() const override { return inner_.shape(); }
  const dtype::Dtype& dtype() const override { return inner_.dtype(); }
  storage::params::ArraySpec spec() const override { return spec_.view(); }
  // Regions lent in place are not reads; they are recorded apart.
  std::optional<std::span<const std::uint8_t>> dense_bytes(std::span<const Range> region) const override {
    if (!lend_dense_) return std::nullopt;
    auto bytes = inner_.dense_bytes(region);
    if (bytes) lent_.emplace_back(region.begin(), region.end());
    return bytes;
  }

  std::vector<std::vector<Range>>& reads() const { return reads_; }
  std::vector<std::vector<Range>>& lent() const { return lent_; }

 private:
  ArrayStorageAny inner_;
  storage::params::ArraySpecOwned spec_;
  int fail_at_;
  bool lend_dense_;
  mutable std::vector<std::vector<Range>> reads_;
  mutable std::vector<std::vector<Range>> lent_;
};

// Reads nothing; reports whatever shape and dtype it is given, with a spec
// settled for at most 8 of its axes and `spec_dtype`, and counts its releases.
class StubStorage final : public storage::core::ArrayStorage {
 public:
  StubStorage(std::vector<std::uint64_t> shape, dtype::Dtype dtype, const dtype::Dtype& spec_dtype,
              int* released = nullptr)
      : released_(released),
        shape_(std::move(shape)),
        dtype_(std::move(dtype)),
        spec_(expect(storage::plain::free_params(std::min<std::size_t>(shape_.size(), 8))
                         .into_spec(std::span(shape_).first(std::min<std::size_t>(shape_.size(), 8)), spec_dtype),
                     "spec")) {}
  ~StubStorage() override {
    if (released_) ++*released_;
  }
  Status read_data(std::span<const Range>, std::span<std::uint8_t>, codec::ReadContext&) const override {
    return {};
  }
  std::span<const std::uint64_t> shape() const override { return shape_; }
  const dtype::Dtype& dtype() const override { return dtype_; }
  storage::params::ArraySpec spec() const override { return spec_.view(); }

 private:
  int* released_;
  std::vector<std::uint64_t> shape_;
  dtype::Dtype dtype_;
  storage::params::ArraySpecOwned spec_;
};

inline std::vector<std::uint64_t> write_order(const storage::block::BlockTable<storage::block::Owned>& table,
                                              std::uint64_t nblocks) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> by_offset;
  for (std::uint64_t i = 0; i < nblocks; ++i) by_offset.emplace_back(table.location(i)->offset, i);
  std::sort(by_offset.begin(), by_offset.end());
  std::vector<std::uint64_t> out;
  for (auto& [off, i] : by_offset) out.push_back(i);
  return out;
}

}  // namespace qel::test
