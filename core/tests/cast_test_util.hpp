// Cast tests by run-time kind: sources built from exact numbers or raw bytes,
// cast nodes, and results read back as numbers or bytes. Every integer and
// float of the system is exact in a long double (64-bit significand), so one
// number type states every expected value.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "element_type.hpp"
#include "ops/astype.hpp"
#include "ops_test_util.hpp"
#include "util/half.hpp"

namespace qel::test {

using K = dtype::DtypeScalarKind;
using LD = long double;

inline bool is_complex_kind(K k) { return k == K::ComplexF32 || k == K::ComplexF64; }

// The element of kind `k` nearest to x (x in range for integer kinds; f16 by
// one rounding from binary32, so give f16 values exactly).
inline std::vector<std::uint8_t> encode(K k, const std::vector<LD>& xs) {
  const std::size_t size = dtype::kind_itemsize(k);
  std::vector<std::uint8_t> bytes(xs.size() * size);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    element_type::visit_scalar_kind(k, [&]<K Kind>() {
      using T = ops::element::native_t<Kind>;
      T v;
      if constexpr (std::is_same_v<T, util::half::F16>) {
        v = util::half::narrow(static_cast<float>(xs[i]));
      } else if constexpr (std::is_same_v<T, bool>) {
        v = xs[i] != 0;
      } else if constexpr (util::complex::is_complex<T>) {
        v = T{static_cast<decltype(v.re)>(xs[i]), 0};
      } else {
        v = static_cast<T>(xs[i]);
      }
      std::memcpy(bytes.data() + i * size, &v, size);
    });
  }
  return bytes;
}

// Element i of `bytes` (kind k) as a number; for a complex kind, the real
// part when `imag` is false, else the imaginary part.
inline LD decode(K k, const std::vector<std::uint8_t>& bytes, std::size_t i, bool imag = false) {
  return element_type::visit_scalar_kind(k, [&]<K Kind>() -> LD {
    using T = ops::element::native_t<Kind>;
    T v;
    std::memcpy(&v, bytes.data() + i * sizeof(T), sizeof(T));
    if constexpr (std::is_same_v<T, util::half::F16>) {
      return util::half::widen(v);
    } else if constexpr (std::is_same_v<T, bool>) {
      return v ? 1 : 0;
    } else if constexpr (util::complex::is_complex<T>) {
      return imag ? v.im : v.re;
    } else {
      return static_cast<LD>(v);
    }
  });
}

inline ArrayStorageAny cast_node(ArrayStorageAny src, K dst) {
  return expect(ops::astype(std::move(src), dtype::Dtype::scalar(dst)), "cast");
}

// The bytes of `src` cast to `dst`, read whole.
inline std::vector<std::uint8_t> cast_bytes(std::vector<std::uint8_t> src, K src_kind, K dst) {
  const std::uint64_t n = src.size() / dtype::kind_itemsize(src_kind);
  auto node = cast_node(plain_bytes(std::move(src), {n}, dtype::Dtype::scalar(src_kind)), dst);
  return expect(read_bytes(node, {Range{0, n}}), "read");
}

template <typename T>
std::vector<std::uint8_t> bytes_of(const std::vector<T>& v) {
  std::vector<std::uint8_t> b(v.size() * sizeof(T));
  if (!v.empty()) std::memcpy(b.data(), v.data(), b.size());
  return b;
}

template <typename T>
std::vector<T> values_of(const std::vector<std::uint8_t>& b) {
  std::vector<T> v(b.size() / sizeof(T));
  if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * sizeof(T));
  return v;
}

// The bit patterns of the casts of raw source patterns, for NaN payloads and
// exact half-precision results.
template <typename To, typename From>
std::vector<To> cast_bits(const std::vector<From>& src, K src_kind, K dst) {
  return values_of<To>(cast_bytes(bytes_of(src), src_kind, dst));
}

// Same number, with a NaN equal to any NaN and zeros told apart by sign.
inline bool same_number(LD a, LD b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

inline std::string kinds(K src, K dst) {
  return dtype::Dtype::scalar(src).display() + " -> " + dtype::Dtype::scalar(dst).display();
}

// One cast of one value: for a complex target `want` is the real part and the
// imaginary part must be +0.0.
struct Row {
  K src;
  LD x;
  K dst;
  LD want;
};

inline void check_rows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    const auto out = cast_bytes(encode(r.src, {r.x}), r.src, r.dst);
    const LD got = decode(r.dst, out, 0);
    EXPECT_TRUE(same_number(got, r.want))
        << kinds(r.src, r.dst) << " of " << r.x << ": got " << got << ", want " << r.want;
    if (is_complex_kind(r.dst)) {
      EXPECT_TRUE(same_number(decode(r.dst, out, 0, true), 0.0L)) << kinds(r.src, r.dst);
    }
  }
}

}  // namespace qel::test
