// Docstrings assembled at compile time from shared pieces. A `DocText` holds
// its characters and the closing NUL; `doc_concat` joins pieces (DocTexts or
// string literals) into a new one. A docstring kept in an inline constexpr
// variable has one address for the life of the process, which is what a
// method table's `const char*` needs.
#pragma once

#include <cstddef>

namespace qel::py {

template <std::size_t N>
struct DocText {
  char chars[N + 1] = {};

  constexpr DocText() = default;
  constexpr DocText(const char (&text)[N + 1]) {  // NOLINT(google-explicit-constructor): from a literal
    for (std::size_t i = 0; i <= N; ++i) chars[i] = text[i];
  }
  constexpr const char* c_str() const { return chars; }
};

template <std::size_t M>
DocText(const char (&)[M]) -> DocText<M - 1>;

namespace detail {

// The characters of a piece, without the closing NUL.
template <typename T>
struct DocPiece;
template <std::size_t N>
struct DocPiece<DocText<N>> {
  static constexpr std::size_t size = N;
  static constexpr const char* chars(const DocText<N>& text) { return text.chars; }
};
template <std::size_t M>
struct DocPiece<char[M]> {
  static constexpr std::size_t size = M - 1;
  static constexpr const char* chars(const char (&text)[M]) { return text; }
};

}  // namespace detail

template <typename... Pieces>
constexpr DocText<(detail::DocPiece<Pieces>::size + ... + 0)> doc_concat(const Pieces&... pieces) {
  DocText<(detail::DocPiece<Pieces>::size + ... + 0)> out;
  std::size_t at = 0;
  auto append = [&](const char* chars, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out.chars[at++] = chars[i];
  };
  (append(detail::DocPiece<Pieces>::chars(pieces), detail::DocPiece<Pieces>::size), ...);
  return out;
}

}  // namespace qel::py
