// Branch-free choice between two bit patterns. Written with a mask rather
// than `?:` so the compiler keeps it a blend inside vectorised loops (a
// conditional next to a floating-point operation would otherwise be turned
// into a branch, which stops vectorisation).
#pragma once

#include <concepts>

namespace qel::util::select {

template <std::unsigned_integral U>
constexpr U select(bool c, U if_true, U if_false) {
  return if_false ^ ((if_true ^ if_false) & static_cast<U>(U(0) - U(c)));
}

}  // namespace qel::util::select
