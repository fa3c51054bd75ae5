// A vector of at most N items stored inline: shapes, block shapes, regions,
// sub-array shapes and filter lists never need more than a handful of items,
// so they live inside their owners and copy as plain values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <ranges>
#include <span>
#include <string>
#include <type_traits>

#include "error.hpp"
#include "util/fmt.hpp"

namespace qel::util::arrayvec {

inline constexpr std::string_view CAPACITY_EXCEEDED_MSG =
    "ArrayVec: capacity exceeded in extend/from_iter";
inline constexpr std::string_view INSERT_OUT_OF_BOUNDS_MSG =
    "ArrayVec::insert: index {} is out of bounds in vector of length {}";
inline constexpr std::string_view PUSH_FULL_MSG = "assertion failed: self.len() < CAP";

[[noreturn]] inline void extend_panic() { error::panic(std::string(CAPACITY_EXCEEDED_MSG)); }

template <typename T, std::size_t N>
class ArrayVec {
  static_assert(N <= 255, "the length is kept in one byte");
  static_assert(std::is_trivially_copyable_v<T> && std::is_default_constructible_v<T>,
                "inline slots hold plain values");

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;
  using size_type = std::size_t;

  constexpr ArrayVec() = default;

  // Collects the items; more than N stop with the capacity panic.
  constexpr ArrayVec(std::initializer_list<T> items) { extend(items); }

  template <std::ranges::input_range R>
    requires std::convertible_to<std::ranges::range_reference_t<R>, T>
  static constexpr ArrayVec from_iter(R&& items) {
    ArrayVec out;
    out.extend(std::forward<R>(items));
    return out;
  }

  static constexpr ArrayVec from_slice(std::span<const T> items) { return from_iter(items); }

  // n copies of value; n above N stops with the capacity panic.
  static constexpr ArrayVec filled(std::size_t n, const T& value) {
    if (n > N) extend_panic();
    ArrayVec out;
    for (std::size_t i = 0; i < n; ++i) out.items_[i] = value;
    out.len_ = static_cast<std::uint8_t>(n);
    return out;
  }

  static constexpr std::size_t capacity() { return N; }
  constexpr std::size_t size() const { return len_; }
  constexpr std::size_t len() const { return len_; }
  constexpr bool empty() const { return len_ == 0; }

  constexpr T* data() { return items_; }
  constexpr const T* data() const { return items_; }
  constexpr std::span<T> span() { return {items_, len_}; }
  constexpr std::span<const T> span() const { return {items_, len_}; }
  constexpr operator std::span<const T>() const { return span(); }

  constexpr iterator begin() { return items_; }
  constexpr iterator end() { return items_ + len_; }
  constexpr const_iterator begin() const { return items_; }
  constexpr const_iterator end() const { return items_ + len_; }

  constexpr T& operator[](std::size_t i) {
    if (i >= len_) index_panic(i);
    return items_[i];
  }
  constexpr const T& operator[](std::size_t i) const {
    if (i >= len_) index_panic(i);
    return items_[i];
  }
  constexpr T& back() { return (*this)[static_cast<std::size_t>(len_) - 1]; }
  constexpr const T& back() const { return (*this)[static_cast<std::size_t>(len_) - 1]; }

  // Appends one item; a full vector is a broken invariant.
  constexpr void push(const T& item) {
    if (len_ >= N) error::panic(std::string(PUSH_FULL_MSG));
    items_[len_++] = item;
  }
  constexpr void push_back(const T& item) { push(item); }

  constexpr bool try_push(const T& item) {
    if (len_ >= N) return false;
    items_[len_++] = item;
    return true;
  }

  // Stores item at index, shifting the items from index on up by one.
  constexpr void insert(std::size_t index, const T& item) {
    if (index > len_) {
      error::panic(util::fmt::format(INSERT_OUT_OF_BOUNDS_MSG, index, static_cast<std::size_t>(len_)));
    }
    if (len_ >= N) error::panic(std::string(PUSH_FULL_MSG));
    for (std::size_t i = len_; i > index; --i) items_[i] = items_[i - 1];
    items_[index] = item;
    ++len_;
  }

  // Removes and returns the item at index, shifting the rest down.
  constexpr T remove(std::size_t index) {
    if (index >= len_) index_panic(index);
    T out = items_[index];
    for (std::size_t i = index + 1; i < len_; ++i) items_[i - 1] = items_[i];
    --len_;
    return out;
  }

  constexpr T pop() {
    if (len_ == 0) error::panic("ArrayVec::pop: the vector is empty");
    return items_[--len_];
  }

  constexpr void clear() { len_ = 0; }
  constexpr void truncate(std::size_t n) {
    if (n < len_) len_ = static_cast<std::uint8_t>(n);
  }

  // Appends the items in order; the N+1-th item stops with the capacity panic.
  template <std::ranges::input_range R>
    requires std::convertible_to<std::ranges::range_reference_t<R>, T>
  constexpr void extend(R&& items) {
    for (auto&& item : items) {
      if (len_ >= N) extend_panic();
      items_[len_++] = static_cast<T>(item);
    }
  }
  constexpr void extend(std::initializer_list<T> items) {
    for (const T& item : items) {
      if (len_ >= N) extend_panic();
      items_[len_++] = item;
    }
  }

  friend constexpr bool operator==(const ArrayVec& a, const ArrayVec& b) {
    return std::ranges::equal(a.span(), b.span());
  }

  // [2, 3], [] — how shapes and regions appear in messages.
  std::string debug() const { return util::fmt::bracketed(span()); }
  std::string display() const { return debug(); }

 private:
  [[noreturn]] void index_panic(std::size_t i) const {
    error::panic(util::fmt::format("index out of bounds: the len is {} but the index is {}",
                                   static_cast<std::size_t>(len_), i));
  }

  std::uint8_t len_ = 0;
  T items_[N]{};
};

}  // namespace qel::util::arrayvec

namespace qel::util {
using arrayvec::ArrayVec;
}  // namespace qel::util
