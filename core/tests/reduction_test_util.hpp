// Reduction nodes over a spy source with a chosen block layout and read size,
// shared by the reduction engine tests.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ops/reduction/engine.hpp"
#include "ops_test_util.hpp"
#include "storage_test_util.hpp"

namespace qel::test {

template <dtype::DtypeScalarKind K>
std::shared_ptr<const SpyStorage> spy_of(const std::vector<ops::element::native_t<K>>& values,
                                         std::vector<std::uint64_t> shape, storage::params::BlockShape bs,
                                         std::uint64_t read_size, int fail_at = 0) {
  return std::make_shared<const SpyStorage>(plain_of<K>(values, std::move(shape)), fixed_params(bs, read_size),
                                            fail_at);
}

// The reduction of `Policy` over `axes` of the spy's values.
template <typename Policy>
storage::any::ArrayStorageAny node_of(std::shared_ptr<const SpyStorage> spy, std::vector<std::uint64_t> axes,
                                      Policy policy = {}) {
  auto view = expect(ops::into_type::View<Policy::in_kind>::make(storage::any::ArrayStorageAny(std::move(spy))),
                     "view");
  return expect(ops::reduction::make_reduction<Policy>(std::move(view), axes, policy), "node");
}

}  // namespace qel::test
