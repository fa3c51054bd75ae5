// Message templates with "{}" placeholders filled in order.
#pragma once

#include <charconv>
#include <cmath>
#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace qel::util::fmt {

// A type takes part in formatting by a member `display()` returning text.
template <typename T>
concept HasDisplay = requires(const T& t) {
  { t.display() } -> std::convertible_to<std::string>;
};

inline void append(std::string& out, std::string_view s) { out += s; }
inline void append(std::string& out, const char* s) { out += s; }
inline void append(std::string& out, const std::string& s) { out += s; }
inline void append(std::string& out, char c) { out += c; }
inline void append(std::string& out, bool b) { out += b ? "true" : "false"; }

// bool and char have their own overloads above, so true prints as "true" and 'x' as a character,
// not a number.
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
void append(std::string& out, T v) {
  // 24 chars hold any 64-bit value with its sign, which needs at most 20.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// Floating point prints like a shortest round-trip decimal without exponent:
// 1, 1.5, 0.0000001, NaN, inf, -inf.
template <std::floating_point T>
void append(std::string& out, T v) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
  } else {
    char buf[400];
    // Fixed notation without a precision gives the shortest round-trip digits, so 1e-7 prints as
    // 0.0000001.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.append(buf, end);
  }
}

// Types that provide display(), such as ArrayVec, print through this overload.
template <HasDisplay T>
void append(std::string& out, const T& v) {
  out += v.display();
}

inline void format_into(std::string& out, std::string_view tmpl) { out += tmpl; }

template <typename A, typename... Rest>
void format_into(std::string& out, std::string_view tmpl, const A& a, const Rest&... rest) {
  // Each argument takes the next {}: format("a {} b {}", 1) gives "a 1 b {}", and arguments past
  // the last {} are dropped.
  auto pos = tmpl.find("{}");
  if (pos == std::string_view::npos) {
    out += tmpl;
    return;
  }
  out += tmpl.substr(0, pos);
  append(out, a);
  format_into(out, tmpl.substr(pos + 2), rest...);
}

template <typename... Args>
std::string format(std::string_view tmpl, const Args&... args) {
  std::string out;
  // The 16 bytes per argument are only an estimate; longer values just grow the string.
  out.reserve(tmpl.size() + 16 * sizeof...(Args));
  format_into(out, tmpl, args...);
  return out;
}

// Joins items with ", " inside brackets: [2, 3], [].
template <typename Range>
std::string bracketed(const Range& items) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    // The separator goes before every item but the first, so one item prints as [2].
    if (!first) out += ", ";
    first = false;
    append(out, item);
  }
  out += "]";
  return out;
}

}  // namespace qel::util::fmt
