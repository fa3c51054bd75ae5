// Overflow-checked integer arithmetic for sizes that come from outside
// (shapes, item sizes, archive headers, user parameters). Each helper yields
// nothing when the exact result does not fit the operand type.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <ranges>
#include <utility>

namespace qel::util::checked {

template <std::integral T>
  requires(!std::same_as<T, bool>)
constexpr std::optional<T> checked_add(T a, T b) {
  T out;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

template <std::integral T>
  requires(!std::same_as<T, bool>)
constexpr std::optional<T> checked_sub(T a, T b) {
  T out;
  if (__builtin_sub_overflow(a, b, &out)) return std::nullopt;
  return out;
}

template <std::integral T>
  requires(!std::same_as<T, bool>)
constexpr std::optional<T> checked_mul(T a, T b) {
  T out;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// ceil(a / b) for b > 0, without the overflow of (a + b - 1) / b.
template <std::unsigned_integral T>
constexpr T ceil_div(T a, T b) {
  return a / b + (a % b != 0 ? 1 : 0);
}

namespace detail {
// Folds the items left to right with a checked step, stopping at the first
// overflow.
template <typename R, typename Step>
constexpr std::optional<std::ranges::range_value_t<R>> checked_fold(
    const R& items, std::ranges::range_value_t<R> init, Step step) {
  auto acc = init;
  for (auto v : items) {
    auto next = step(acc, v);
    if (!next) return std::nullopt;
    acc = *next;
  }
  return acc;
}
}  // namespace detail

// Product of all items (1 for none), or nothing on overflow. A later zero
// item does not hide an earlier overflow.
template <std::ranges::input_range R>
  requires std::integral<std::ranges::range_value_t<R>>
constexpr std::optional<std::ranges::range_value_t<R>> checked_product(const R& items) {
  using T = std::ranges::range_value_t<R>;
  return detail::checked_fold(items, T{1}, checked_mul<T>);
}

// Sum of all items (0 for none), or nothing on overflow.
template <std::ranges::input_range R>
  requires std::integral<std::ranges::range_value_t<R>>
constexpr std::optional<std::ranges::range_value_t<R>> checked_sum(const R& items) {
  using T = std::ranges::range_value_t<R>;
  return detail::checked_fold(items, T{0}, checked_add<T>);
}

// The value converted to another integer type when it fits exactly.
template <std::integral To, std::integral From>
constexpr std::optional<To> checked_cast(From v) {
  if (!std::in_range<To>(v)) return std::nullopt;
  return static_cast<To>(v);
}

}  // namespace qel::util::checked

namespace qel::util {
using checked::checked_add;
using checked::checked_cast;
using checked::checked_mul;
using checked::checked_product;
using checked::checked_sub;
using checked::checked_sum;
}  // namespace qel::util
