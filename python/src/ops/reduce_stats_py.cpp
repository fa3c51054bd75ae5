// The dispatch tables of mean, var and std; their roads are those of every
// reduction (reduce_py). Every input dtype has its own entry: mean gives
// f64 (complex128 for complex input), var and std give f64.
#include "ops/reduce_py.hpp"
#include "ops/reduction/mean.hpp"
#include "ops/reduction/variance.hpp"

namespace qel::py::reduction {

namespace {

using ops::common::dispatch::CastKind;
using ops::common::dispatch::LazyTable;
using enum DtypeScalarKind;

Table<Op::mean> init_mean() {
  return table_of<AxesArgs, ops::reduction::MeanPolicy, Bool, U8, I8, U16, I16, U32, I32, U64, I64, F16, F32, F64,
                  ComplexF32, ComplexF64>("mean", CastKind::None);
}
Table<Op::var> init_var() {
  return table_of<AxesDdofArgs, ops::reduction::VarPolicy, Bool, U8, I8, U16, I16, U32, I32, U64, I64, F16, F32,
                  F64, ComplexF32, ComplexF64>("var", CastKind::None);
}
Table<Op::std> init_std() {
  return table_of<AxesDdofArgs, ops::reduction::StdPolicy, Bool, U8, I8, U16, I16, U32, I32, U64, I64, F16, F32,
                  F64, ComplexF32, ComplexF64>("std", CastKind::None);
}

const LazyTable<Table<Op::mean>> MEAN_DISPATCH_TABLE(init_mean);
const LazyTable<Table<Op::var>> VAR_DISPATCH_TABLE(init_var);
const LazyTable<Table<Op::std>> STD_DISPATCH_TABLE(init_std);

}  // namespace

template <>
const Table<Op::mean>& dispatch_table<Op::mean>() {
  return *MEAN_DISPATCH_TABLE;
}
template <>
const Table<Op::var>& dispatch_table<Op::var>() {
  return *VAR_DISPATCH_TABLE;
}
template <>
const Table<Op::std>& dispatch_table<Op::std>() {
  return *STD_DISPATCH_TABLE;
}

}  // namespace qel::py::reduction
