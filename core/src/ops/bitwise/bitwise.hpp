// The bitwise, shift, rotation and logical operations: their node kinds and
// their dispatch tables, each built on first use.
//
// Two-operand nodes are Op2 nodes and one-operand nodes Op1 nodes with the
// element rules of kernel/bits.hpp. On bool the not, and, or and xor nodes
// use the byte rules (true when non-zero), and the logical tables reuse
// exactly those bool nodes after casting every operand to bool. Every
// one-operand table matches under cast permission None: an array takes only
// its own dtype's entry, a Python int the i64 (or u64) one.
#pragma once

#include <string_view>
#include <type_traits>
#include <vector>

#include "ops/common/dispatch.hpp"
#include "ops/kernel/bits.hpp"
#include "ops/op1.hpp"
#include "ops/op2.hpp"

namespace qel::ops::bitwise {

using common::dispatch::LazyTable;
using common::dispatch::OpDescriptor;
using common::dispatch::OpFnDescriptor;
using common::dtype_promote::CastKind;
using dtype::DtypeScalarKind;
namespace bits = kernel::bits;

template <DtypeScalarKind K, typename BoolRule, typename IntRule>
using ByKind = std::conditional_t<K == DtypeScalarKind::Bool, BoolRule, IntRule>;

template <DtypeScalarKind K>
using And = op2::Op2<K, K, ByKind<K, bits::BoolAnd, bits::And>>;
template <DtypeScalarKind K>
using Or = op2::Op2<K, K, ByKind<K, bits::BoolOr, bits::Or>>;
template <DtypeScalarKind K>
using Xor = op2::Op2<K, K, ByKind<K, bits::BoolXor, bits::Xor>>;
template <DtypeScalarKind K>
using BitwiseShiftLeft = op2::Op2<K, K, bits::ShiftLeft>;
template <DtypeScalarKind K>
using BitwiseShiftRight = op2::Op2<K, K, bits::ShiftRight>;
// The amount is u32 whatever the value's type.
template <DtypeScalarKind K>
using BitwiseRotateLeft = op2::Op2<K, DtypeScalarKind::U32, bits::RotateLeft>;
template <DtypeScalarKind K>
using BitwiseRotateRight = op2::Op2<K, DtypeScalarKind::U32, bits::RotateRight>;

template <DtypeScalarKind K>
using Not = op1::Op1<K, K, ByKind<K, bits::BoolNot, bits::Not>>;
template <DtypeScalarKind K>
using ReverseBits = op1::Op1<K, K, bits::ReverseBits>;
template <DtypeScalarKind K>
using SwapBytes = op1::Op1<K, K, bits::SwapBytes>;
// The counts are u32 whatever the operand's type.
template <DtypeScalarKind K>
using CountOnes = op1::Op1<K, DtypeScalarKind::U32, bits::CountOnes>;
template <DtypeScalarKind K>
using CountZeros = op1::Op1<K, DtypeScalarKind::U32, bits::CountZeros>;
template <DtypeScalarKind K>
using LeadingZeros = op1::Op1<K, DtypeScalarKind::U32, bits::LeadingZeros>;
template <DtypeScalarKind K>
using TrailingZeros = op1::Op1<K, DtypeScalarKind::U32, bits::TrailingZeros>;

using Table1 = OpDescriptor<1>;
using Table2 = OpDescriptor<2>;

namespace bitwise_not { extern const LazyTable<Table1> DISPATCH_TABLE; }
namespace logical_not { extern const LazyTable<Table1> DISPATCH_TABLE; }
namespace reverse_bits { extern const LazyTable<Table1> DISPATCH_TABLE; }
namespace swap_bytes { extern const LazyTable<Table1> DISPATCH_TABLE; }
namespace count_ones { extern const LazyTable<Table1> DISPATCH_TABLE; }
namespace count_zeros { extern const LazyTable<Table1> DISPATCH_TABLE; }
namespace leading_zeros { extern const LazyTable<Table1> DISPATCH_TABLE; }
namespace trailing_zeros { extern const LazyTable<Table1> DISPATCH_TABLE; }

namespace bitwise_and { extern const LazyTable<Table2> DISPATCH_TABLE; }
namespace bitwise_or { extern const LazyTable<Table2> DISPATCH_TABLE; }
namespace bitwise_xor { extern const LazyTable<Table2> DISPATCH_TABLE; }
namespace logical_and { extern const LazyTable<Table2> DISPATCH_TABLE; }
namespace logical_or { extern const LazyTable<Table2> DISPATCH_TABLE; }
namespace logical_xor { extern const LazyTable<Table2> DISPATCH_TABLE; }
namespace bitwise_left_shift { extern const LazyTable<Table2> DISPATCH_TABLE; }
namespace bitwise_right_shift { extern const LazyTable<Table2> DISPATCH_TABLE; }
namespace bitwise_rotate_left { extern const LazyTable<Table2> DISPATCH_TABLE; }
namespace bitwise_rotate_right { extern const LazyTable<Table2> DISPATCH_TABLE; }

namespace detail {

using K = DtypeScalarKind;

// The dispatch entry that builds a given one-operand node type (op2::EntryOf
// for two-operand ones).
template <typename Node>
struct EntryOf;
template <K In, K Out, typename Kernel>
struct EntryOf<op1::Op1<In, Out, Kernel>> {
  static OpFnDescriptor<1> make(CastKind cast) { return op1::entry<In, Out, Kernel>(cast); }
};

// The one-operand entries of a node kind, cast permission None, one per kind
// of the list in its order.
template <template <DtypeScalarKind> class Node, DtypeScalarKind... Ks>
Table1 table1(element::Kinds<Ks...>, std::string_view name) {
  std::vector<OpFnDescriptor<1>> entries;
  entries.reserve(sizeof...(Ks));
  (entries.push_back(EntryOf<Node<Ks>>::make(CastKind::None)), ...);
  return Table1{std::move(entries), name};
}

// The eight integer types, each width's unsigned type first.
template <template <DtypeScalarKind> class Node>
Table1 int_table1(std::string_view name) {
  return table1<Node>(element::IntKinds{}, name);
}

// bool first, then each width's unsigned type before its signed one.
template <template <DtypeScalarKind> class Node>
Table2 logic_table(std::string_view name) {
  return op2::safe_table<Node>(element::LogicKinds{}, name);
}

// The single entry of a logical operation: every scalar operand is cast to
// bool (non-zero is true) and meets the bool node of the bitwise operation.
template <template <DtypeScalarKind> class Node>
Table2 logical_table(std::string_view name) {
  std::vector<OpFnDescriptor<2>> entries;
  entries.reserve(1);
  entries.push_back(op2::EntryOf<Node<K::Bool>>::make(CastKind::Unsafe, CastKind::Unsafe));
  return Table2{std::move(entries), name};
}

}  // namespace detail

}  // namespace qel::ops::bitwise
