// The C++ value type of each scalar kind's elements, as typed views and
// kernels see them in memory.
#pragma once

#include <cstdint>
#include <type_traits>

#include "dtype.hpp"
#include "util/complex.hpp"
#include "util/half.hpp"

namespace qel::ops::element {

using dtype::DtypeScalarKind;

template <DtypeScalarKind K>
struct Native;
template <> struct Native<DtypeScalarKind::I8> { using type = std::int8_t; };
template <> struct Native<DtypeScalarKind::I16> { using type = std::int16_t; };
template <> struct Native<DtypeScalarKind::I32> { using type = std::int32_t; };
template <> struct Native<DtypeScalarKind::I64> { using type = std::int64_t; };
template <> struct Native<DtypeScalarKind::U8> { using type = std::uint8_t; };
template <> struct Native<DtypeScalarKind::U16> { using type = std::uint16_t; };
template <> struct Native<DtypeScalarKind::U32> { using type = std::uint32_t; };
template <> struct Native<DtypeScalarKind::U64> { using type = std::uint64_t; };
template <> struct Native<DtypeScalarKind::F16> { using type = util::half::F16; };
template <> struct Native<DtypeScalarKind::F32> { using type = float; };
template <> struct Native<DtypeScalarKind::F64> { using type = double; };
template <> struct Native<DtypeScalarKind::ComplexF32> { using type = util::complex::ComplexF32; };
template <> struct Native<DtypeScalarKind::ComplexF64> { using type = util::complex::ComplexF64; };
template <> struct Native<DtypeScalarKind::Bool> { using type = bool; };

template <DtypeScalarKind K>
using native_t = typename Native<K>::type;

static_assert(sizeof(bool) == 1, "bool elements are one byte");

}  // namespace qel::ops::element
