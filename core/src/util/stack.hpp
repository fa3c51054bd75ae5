// How much C stack the calling thread has left. Reads of lazy expressions
// recurse once per node, so a long chain can run any thread out of stack;
// readers check this before going one level deeper.
#pragma once

#include <cstddef>

namespace qel::util::stack {

// Bytes a read keeps free below the deepest node for the leaf's own work
// (decoding, copying) and for the caller. Sanitizers make every frame larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t READ_RESERVE = std::size_t{128} << 10;
#else
inline constexpr std::size_t READ_RESERVE = std::size_t{64} << 10;
#endif

// Bytes between the caller's frame and the lowest usable address of the
// calling thread's stack. The bounds are asked of the thread library once per
// thread; a thread whose bounds cannot be found reports SIZE_MAX.
std::size_t remaining();

}  // namespace qel::util::stack
