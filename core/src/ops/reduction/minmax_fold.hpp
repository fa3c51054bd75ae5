// Vector folds of min, max, argmin and argmax over plain runs of elements,
// for the engine's fast paths: a contiguous run of one output element's
// elements, and a row of several output elements' elements (one element each).
//
// min/max of integers, bool, f32 and f64 do not depend on the order in which
// elements are combined (order.hpp), so the run folds keep one accumulator
// per slot of a 128-byte lane and combine the slots at the end. f16 keeps the
// zero met first, which only a zero result can show: such a result takes the
// sign of the first zero of the walk. A row fold meets each output element's
// elements in order anyway. The argmin/argmax run fold finds the run's
// extreme first and then its first position, which is what a strict
// one-at-a-time scan finds.
//
// Each fold exists twice, for the baseline instruction set and for AVX2;
// `folds` gives the set to use (AVX2 when the CPU has it), and a reduction
// node asks for it once per read. Element types are
// the storage types (bool as its byte, f16 as its bits); a bool byte counts
// as true when it is non-zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ops/reduction/order.hpp"

namespace qel::ops::reduction::minmax_fold {

using order::Direction;
using util::half::F16;

// The element types of the folds: every integer type, f16, f32, f64, and
// `Truth` for bool bytes.
struct Truth {
  std::uint8_t byte;
};

// The running state of one argmin/argmax output element: the position of the
// best element so far and that element (bool: 0 or 1). 16 bytes for every T.
template <typename T>
struct ArgRecord {
  std::uint64_t index;
  T best;
};

// The folds of one direction and element type, for one instruction set.
template <Direction D, typename T>
struct Folds {
  // acc[j] = min/max(acc[j], row[j]) for j < n. acc holds values already
  // reduced (bool: 0 or 1); row holds raw elements.
  void (*fold_row)(T* acc, const T* row, std::size_t n);
  // r combined with p[0], ..., p[n-1]; r already holds a value (bool: 0 or 1).
  T (*fold_run)(T r, const T* p, std::size_t n);
  // For j < n: when row[j] comes strictly before rec[j].best, it becomes the
  // best (bool: its truth) and rec[j].index = position.
  void (*arg_fold_row)(ArgRecord<T>* rec, const T* row, std::size_t n, std::uint64_t position);
  // The strict scan of p[0], ..., p[n-1] at positions position, position + 1,
  // ... against the running best and its index.
  void (*arg_fold_run)(ArgRecord<T>& rec, const T* p, std::size_t n, std::uint64_t position);
};

// The folds of the instruction set in use: AVX2 where the CPU has it and
// `use_avx2` has not turned it off, else the baseline.
template <Direction D, typename T>
const Folds<D, T>& folds();

// Turns the AVX2 copies off or back on (on only where the CPU has AVX2), so
// tests can check both; returns the previous setting.
bool use_avx2(bool on);

}  // namespace qel::ops::reduction::minmax_fold
