// Whether a storage's element type is carried at run time (`TypeDyn`, with a
// Dtype) or fixed at build time to one scalar kind (`Ty<K>`). Typed kernels
// exist once per fixed kind; `visit_scalar_kind` turns a run-time kind into
// that instantiation, once per node or window, never per element.
#pragma once

#include <utility>

#include "dtype.hpp"
#include "error.hpp"

namespace qel::element_type {

struct TypeDyn {};

template <dtype::DtypeScalarKind K>
struct Ty {
  static constexpr dtype::DtypeScalarKind kind = K;
  static dtype::Dtype dtype() { return dtype::Dtype::scalar(K); }
};

// Calls f.template operator()<K>() for the kind K of `kind` and returns its result.
template <typename F>
decltype(auto) visit_scalar_kind(dtype::DtypeScalarKind kind, F&& f) {
  using K = dtype::DtypeScalarKind;
  switch (kind) {
    case K::I8: return std::forward<F>(f).template operator()<K::I8>();
    case K::I16: return std::forward<F>(f).template operator()<K::I16>();
    case K::I32: return std::forward<F>(f).template operator()<K::I32>();
    case K::I64: return std::forward<F>(f).template operator()<K::I64>();
    case K::U8: return std::forward<F>(f).template operator()<K::U8>();
    case K::U16: return std::forward<F>(f).template operator()<K::U16>();
    case K::U32: return std::forward<F>(f).template operator()<K::U32>();
    case K::U64: return std::forward<F>(f).template operator()<K::U64>();
    case K::F16: return std::forward<F>(f).template operator()<K::F16>();
    case K::F32: return std::forward<F>(f).template operator()<K::F32>();
    case K::F64: return std::forward<F>(f).template operator()<K::F64>();
    case K::ComplexF32: return std::forward<F>(f).template operator()<K::ComplexF32>();
    case K::ComplexF64: return std::forward<F>(f).template operator()<K::ComplexF64>();
    case K::Bool: return std::forward<F>(f).template operator()<K::Bool>();
  }
  QEL_UNREACHABLE();
}

}  // namespace qel::element_type
