// The complex parts real and imag: complex64 gives f32, complex128 f64,
// each component copied bit for bit (NaN payloads and signalling bits kept).
#pragma once

#include "ops/op1.hpp"
#include "util/complex.hpp"

namespace qel::ops::complex {

using op1::LazyTable;
using op1::Table;

template <typename T>
struct RealKernel {
  T apply(util::complex::Complex<T> x) const { return x.re; }
};

template <typename T>
struct ImaginaryKernel {
  T apply(util::complex::Complex<T> x) const { return x.im; }
};

namespace real { extern const LazyTable<Table> DISPATCH_TABLE; }
namespace imag { extern const LazyTable<Table> DISPATCH_TABLE; }

}  // namespace qel::ops::complex
