#include "util/stack.hpp"

#include <pthread.h>

#include <cstdint>
#include <limits>

namespace qel::util::stack {

namespace {

// The lowest address of the thread's stack (it grows down), or 0 when the
// thread library cannot tell.
std::uintptr_t find_stack_low() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* addr = nullptr;
  std::size_t size = 0;
  const int rc = pthread_attr_getstack(&attr, &addr, &size);
  pthread_attr_destroy(&attr);
  return rc == 0 ? reinterpret_cast<std::uintptr_t>(addr) : 0;
}

}  // namespace

std::size_t remaining() {
  // Asked once per thread: pthread_getattr_np reads /proc/self/maps for the
  // main thread.
  thread_local const std::uintptr_t low = find_stack_low();
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (low == 0) return std::numeric_limits<std::size_t>::max();
  return here > low ? here - low : 0;
}

}  // namespace qel::util::stack
