// The dispatch tables of min, max, all, any, argmin and argmax; their roads
// are those of every reduction (reduce_py).
#include "ops/reduce_py.hpp"
#include "ops/reduction/argminmax.hpp"
#include "ops/reduction/minmax.hpp"

namespace qel::py::reduction {

namespace {

using ops::common::dispatch::CastKind;
using ops::common::dispatch::LazyTable;
using enum DtypeScalarKind;

Table<Op::min> init_min() {
  return table_of<AxesArgs, ops::reduction::MinPolicy, Bool, U8, I8, U16, I16, U32, I32, U64, I64, F16, F32, F64>(
      "min", CastKind::None);
}
Table<Op::max> init_max() {
  return table_of<AxesArgs, ops::reduction::MaxPolicy, Bool, U8, I8, U16, I16, U32, I32, U64, I64, F16, F32, F64>(
      "max", CastKind::None);
}
// Any other dtype is cast to bool first (non-zero is true).
Table<Op::all> init_all() { return table_of<AxesArgs, ops::reduction::AllPolicy, Bool>("all", CastKind::Unsafe); }
Table<Op::any> init_any() { return table_of<AxesArgs, ops::reduction::AnyPolicy, Bool>("any", CastKind::Unsafe); }
// i32 before u32 and i64 before u64, unlike min and max.
Table<Op::argmin> init_argmin() {
  return table_of<AxisArgs, ops::reduction::ArgMinPolicy, Bool, U8, I8, U16, I16, I32, U32, I64, U64, F16, F32,
                  F64>("argmin", CastKind::None);
}
Table<Op::argmax> init_argmax() {
  return table_of<AxisArgs, ops::reduction::ArgMaxPolicy, Bool, U8, I8, U16, I16, I32, U32, I64, U64, F16, F32,
                  F64>("argmax", CastKind::None);
}

const LazyTable<Table<Op::min>> MIN_DISPATCH_TABLE(init_min);
const LazyTable<Table<Op::max>> MAX_DISPATCH_TABLE(init_max);
const LazyTable<Table<Op::all>> ALL_DISPATCH_TABLE(init_all);
const LazyTable<Table<Op::any>> ANY_DISPATCH_TABLE(init_any);
const LazyTable<Table<Op::argmin>> ARGMIN_DISPATCH_TABLE(init_argmin);
const LazyTable<Table<Op::argmax>> ARGMAX_DISPATCH_TABLE(init_argmax);

}  // namespace

template <>
const Table<Op::min>& dispatch_table<Op::min>() {
  return *MIN_DISPATCH_TABLE;
}
template <>
const Table<Op::max>& dispatch_table<Op::max>() {
  return *MAX_DISPATCH_TABLE;
}
template <>
const Table<Op::all>& dispatch_table<Op::all>() {
  return *ALL_DISPATCH_TABLE;
}
template <>
const Table<Op::any>& dispatch_table<Op::any>() {
  return *ANY_DISPATCH_TABLE;
}
template <>
const Table<Op::argmin>& dispatch_table<Op::argmin>() {
  return *ARGMIN_DISPATCH_TABLE;
}
template <>
const Table<Op::argmax>& dispatch_table<Op::argmax>() {
  return *ARGMAX_DISPATCH_TABLE;
}

}  // namespace qel::py::reduction
