// Small storages and helpers shared by the storage and compaction tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "array.hpp"
#include "codec/read_context.hpp"
#include "storage/any.hpp"
#include "storage/plain.hpp"

namespace qel::test {

using dimension::Range;
using storage::any::ArrayStorageAny;

inline std::vector<std::uint64_t> vec(std::initializer_list<std::uint64_t> v) { return v; }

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
  SpyStorage(ArrayStorageAny inner, storage::params::ArrayParams params, int fail_at = 0)
      : inner_(std::move(inner)),
        spec_(expect(std::move(params).into_spec(inner_.shape(), inner_.dtype()), "spy spec")),
        fail_at_(fail_at) {}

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

  std::vector<std::vector<Range>>& reads() const { return reads_; }

 private:
  ArrayStorageAny inner_;
  storage::params::ArraySpecOwned spec_;
  int fail_at_;
  mutable std::vector<std::vector<Range>> reads_;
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
