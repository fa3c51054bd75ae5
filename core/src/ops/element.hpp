// The C++ value type of each scalar kind's elements, as typed views and
// kernels see them in memory, and the named lists of kinds that tables and
// instance files expand.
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

// An element as scratch buffers and kernels hold it: bool as its byte, so a
// stored byte other than 0 and 1 never becomes an invalid C++ bool.
template <DtypeScalarKind K>
using storage_t = std::conditional_t<K == DtypeScalarKind::Bool, std::uint8_t, native_t<K>>;

// A list of kinds, in the order given; dispatch tables match in that order.
template <DtypeScalarKind... Ks>
struct Kinds {};

template <typename... Lists>
struct KindsCat;
template <DtypeScalarKind... Ks>
struct KindsCat<Kinds<Ks...>> {
  using type = Kinds<Ks...>;
};
template <DtypeScalarKind... As, DtypeScalarKind... Bs, typename... Rest>
struct KindsCat<Kinds<As...>, Kinds<Bs...>, Rest...> : KindsCat<Kinds<As..., Bs...>, Rest...> {};

// The lists joined, in the order given.
template <typename... Lists>
using kinds_cat_t = typename KindsCat<Lists...>::type;

// The named lists. Each is written once, as an X-macro (X(Kind) per kind) for
// the declarations only the preprocessor can repeat (explicit instances and
// their extern declarations), and turned into a `Kinds` list below.
#define QEL_INT_KINDS(X) X(U8) X(I8) X(U16) X(I16) X(U32) X(I32) X(U64) X(I64)
#define QEL_SIGNED_KINDS(X) X(I8) X(I16) X(I32) X(I64)
#define QEL_UNSIGNED_KINDS(X) X(U8) X(U16) X(U32) X(U64)
#define QEL_FLOAT_KINDS(X) X(F16) X(F32) X(F64)
#define QEL_COMPLEX_KINDS(X) X(ComplexF32) X(ComplexF64)
#define QEL_LOGIC_KINDS(X) X(Bool) QEL_INT_KINDS(X)
#define QEL_INEXACT_KINDS(X) QEL_FLOAT_KINDS(X) QEL_COMPLEX_KINDS(X)
#define QEL_ORDERED_KINDS(X) QEL_LOGIC_KINDS(X) QEL_FLOAT_KINDS(X)
#define QEL_NUMBER_KINDS(X) QEL_INT_KINDS(X) QEL_INEXACT_KINDS(X)
#define QEL_ALL_KINDS(X) X(Bool) QEL_NUMBER_KINDS(X)

namespace detail {
template <int, DtypeScalarKind... Ks>
using kinds_t = Kinds<Ks...>;
}  // namespace detail
#define QEL_KIND_ARG(K) , DtypeScalarKind::K

// The eight integer kinds, each width's unsigned kind before its signed one.
using IntKinds = detail::kinds_t<0 QEL_INT_KINDS(QEL_KIND_ARG)>;
using SignedKinds = detail::kinds_t<0 QEL_SIGNED_KINDS(QEL_KIND_ARG)>;
using UnsignedKinds = detail::kinds_t<0 QEL_UNSIGNED_KINDS(QEL_KIND_ARG)>;
using FloatKinds = detail::kinds_t<0 QEL_FLOAT_KINDS(QEL_KIND_ARG)>;
using ComplexKinds = detail::kinds_t<0 QEL_COMPLEX_KINDS(QEL_KIND_ARG)>;
// The floats, then complex.
using InexactKinds = detail::kinds_t<0 QEL_INEXACT_KINDS(QEL_KIND_ARG)>;
// bool, then the integers: the kinds of the bitwise operations.
using LogicKinds = detail::kinds_t<0 QEL_LOGIC_KINDS(QEL_KIND_ARG)>;
// The kinds with an order: bool, the integers, the floats.
using OrderedKinds = detail::kinds_t<0 QEL_ORDERED_KINDS(QEL_KIND_ARG)>;
// The kinds of arithmetic: the integers, the floats, complex.
using NumberKinds = detail::kinds_t<0 QEL_NUMBER_KINDS(QEL_KIND_ARG)>;
// Every kind: bool, the integers, the floats, complex.
using AllKinds = detail::kinds_t<0 QEL_ALL_KINDS(QEL_KIND_ARG)>;

#undef QEL_KIND_ARG

}  // namespace qel::ops::element
