// Complex elements: a (re, im) pair stored re first, layout-compatible with
// NumPy's complex64 and complex128. Arithmetic on them lives with the element
// routines, written out by formula; this type has no operators of its own.
#pragma once

namespace qel::util::complex {

template <typename T>
struct Complex {
  T re;
  T im;
};

using ComplexF32 = Complex<float>;
using ComplexF64 = Complex<double>;

static_assert(sizeof(ComplexF32) == 8 && alignof(ComplexF32) == 4);
static_assert(sizeof(ComplexF64) == 16 && alignof(ComplexF64) == 8);

template <typename T>
inline constexpr bool is_complex = false;
template <typename T>
inline constexpr bool is_complex<Complex<T>> = true;

}  // namespace qel::util::complex
