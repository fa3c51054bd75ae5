// The element types and directions the min/max folds are built for, as one
// list that the instantiating files expand.
#pragma once

#define QEL_MINMAX_FOLD_TYPES(X, D)                                                             \
  X(D, std::uint8_t) X(D, std::int8_t) X(D, std::uint16_t) X(D, std::int16_t) X(D, std::uint32_t) \
  X(D, std::int32_t) X(D, std::uint64_t) X(D, std::int64_t) X(D, F16) X(D, float) X(D, double)   \
  X(D, Truth)

#define QEL_MINMAX_FOLD_ALL(X)                      \
  QEL_MINMAX_FOLD_TYPES(X, Direction::Min)          \
  QEL_MINMAX_FOLD_TYPES(X, Direction::Max)
