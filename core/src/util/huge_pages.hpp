// Asks the kernel to back a large buffer with huge pages. Where transparent
// huge pages are on request only, a buffer of hundreds of MiB is otherwise
// faulted in 4 KiB at a time, which costs more than filling it.
#pragma once

#include <cstddef>

namespace qel::util::huge_pages {

// Buffers from this size on are worth the hint.
inline constexpr std::size_t HINT_MIN_BYTES = std::size_t{4} << 20;

// A hint only: the 2 MiB-aligned part of [p, p + n) is advised when n is at
// least HINT_MIN_BYTES; failure or lack of support changes nothing.
void hint(void* p, std::size_t n) noexcept;

}  // namespace qel::util::huge_pages
