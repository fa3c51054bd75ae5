// where(condition, x, y): x's element where the condition is true, y's where
// it is false. No dispatch, no promotion, no broadcasting: the condition is
// exactly bool, x and y have one dtype (struct dtypes included) and all three
// one shape. The node reads x straight into the caller's buffer and
// overwrites the elements whose condition byte is 0 with y's.
#pragma once

#include <span>
#include <string_view>

#include "ops/into_type.hpp"
#include "storage/any.hpp"
#include "storage/core.hpp"

namespace qel::ops::where_op {

using storage::any::ArrayStorageAny;
using Condition = into_type::View<dtype::DtypeScalarKind::Bool>;

inline constexpr std::string_view DTYPE_MISMATCH_MSG =
    "x and y arrays must have the same dtype, got {} and {}";
inline constexpr std::string_view SHAPE_MISMATCH_MSG =
    "condition, x, and y arrays must have the same shape, got {}, {}, and {}";

class Where final : public storage::core::ArrayStorage {
 public:
  Where(Condition condition, ArrayStorageAny x, ArrayStorageAny y)
      : condition_(std::move(condition)), x_(std::move(x)), y_(std::move(y)) {}

  // Checks the request against the node's own shape and dtype (x's) before
  // any input is read; then condition, x (into `out`) and y, in this order.
  Status read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override;
  std::span<const std::uint64_t> shape() const override { return condition_.shape(); }
  const dtype::Dtype& dtype() const override { return x_.dtype(); }
  storage::params::ArraySpec spec() const override { return x_.spec(); }
  void append_operands(std::vector<const ArrayStorageAny*>& out) const override {
    out.insert(out.end(), {&condition_.handle(), &x_, &y_});
  }

 private:
  Condition condition_;
  ArrayStorageAny x_;
  ArrayStorageAny y_;
};

// The condition's check: exactly the bool dtype, never cast
// ("expected dtype bool but got {}").
Result<Condition> condition_view(ArrayStorageAny condition);

// The node over three checked inputs: x's dtype must equal y's, then x's and
// y's shapes the condition's.
Result<ArrayStorageAny> make_where(Condition condition, ArrayStorageAny x, ArrayStorageAny y);

// The selection of n elements of `itemsize` bytes: out[i] = y[i] where
// condition[i] is 0. Whole elements for every size; 0-byte elements select
// nothing.
void select(std::span<const std::uint8_t> condition, std::uint8_t* out, const std::uint8_t* y,
            std::size_t itemsize);

}  // namespace qel::ops::where_op
