// isclose: its table (f16, f32, f64, complex64, complex128) and the
// conversion of the tolerances to each entry's precision.
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ops/cmp.hpp"
#include "ops/kernel/convert.hpp"

namespace qel::ops::cmp::isclose {

namespace {

using K = DtypeScalarKind;
using common::dtype_promote::CastKind;
using util::complex::Complex;
using util::half::F16;

// The error a complex tolerance gets wherever a real one is needed: any rtol, and atol for real
// element types.
Error complex_refused() { return Error(ErrorKind::InvalidType, std::string(COMPLEX_TOLERANCE_MSG)); }

template <typename T>
using Kernel = kernel::cmp::ApproxEqKernel<T>;

// The kernel of element type T with the converted tolerances; rtol first.
template <typename T>
Result<Kernel<T>> make_kernel(const Tolerances& tol) {
  // For complex T both tolerances take the component type R, and rtol must still be real.
  if constexpr (util::complex::is_complex<T>) {
    using R = decltype(T{}.re);
    const R rtol = QEL_TRY(cast_tol<R>(tol.rtol));
    // A complex atol keeps both parts, each converted to R; e.g. atol 1e-8+2e-8i becomes T{1e-8,
    // 2e-8}.
    if (const auto* c = std::get_if<Scalar::Complex>(&tol.atol.value)) {
      return Kernel<T>{rtol, T{kernel::convert::convert<R>(c->re), kernel::convert::convert<R>(c->im)}};
    }
    const R atol = QEL_TRY(cast_tol<R>(tol.atol));
    // A real atol serves as the tolerance of both the real and the imaginary part.
    return Kernel<T>{rtol, T{atol, atol}};
  } else {
    const T rtol = QEL_TRY(cast_tol<T>(tol.rtol));
    const T atol = QEL_TRY(cast_tol<T>(tol.atol));
    return Kernel<T>{rtol, atol};
  }
}

template <K Kind>
common::dispatch::OpFnDescriptor<2, Tolerances> entry() {
  using T = element::native_t<Kind>;
  // Both slots take the same kind under one Safe permission, so an integer operand lands in the
  // first float or complex entry that holds it exactly; the result is bool.
  return common::dispatch::OpFnDescriptor<2, Tolerances>::new2_args<Kind, Kind>(
      CastKind::Safe,
      [](into_type::View<Kind> a, into_type::View<Kind> b, Tolerances&& tol) -> Result<ArrayStorageAny> {
        // Tolerances are converted only after the operands have matched, so a complex rtol fails
        // here, not at dispatch.
        Kernel<T> kernel = QEL_TRY(make_kernel<T>(tol));
        return op2::build<Kind, Kind, Kernel<T>, K::Bool>(std::move(a), std::move(b), kernel);
      });
}

// The dispatcher takes the first accepting entry, so the narrower kinds must stay ahead of the
// wider ones.
IsCloseTable init_isclose_dispatch_table() {
  std::vector<common::dispatch::OpFnDescriptor<2, Tolerances>> entries;
  entries.reserve(5);
  entries.push_back(entry<K::F16>());
  entries.push_back(entry<K::F32>());
  entries.push_back(entry<K::F64>());
  entries.push_back(entry<K::ComplexF32>());
  entries.push_back(entry<K::ComplexF64>());
  return IsCloseTable{std::move(entries), "isclose"};
}

}  // namespace

// Converts a bool, integer or real tolerance to R with the kernel's conversion; a complex
// tolerance is refused.
template <typename R>
Result<R> cast_tol(const Scalar& tol) {
  return std::visit(
      [](auto v) -> Result<R> {
        if constexpr (std::is_same_v<decltype(v), Scalar::Complex>) {
          return std::unexpected(complex_refused());
        } else {
          return kernel::convert::convert<R>(v);
        }
      },
      tol.value);
}

// Instantiated for the three real types make_kernel needs: F16 for half entries, float and double
// for real and complex entries.
template Result<F16> cast_tol<F16>(const Scalar&);
template Result<float> cast_tol<float>(const Scalar&);
template Result<double> cast_tol<double>(const Scalar&);

const LazyTable<IsCloseTable> DISPATCH_TABLE(&init_isclose_dispatch_table);

}  // namespace qel::ops::cmp::isclose
