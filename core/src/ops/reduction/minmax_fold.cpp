// The baseline copies of the min/max folds, and the run-time choice of the
// AVX2 copies (minmax_fold_avx2.cpp) on CPUs that have AVX2.
#include "ops/reduction/minmax_fold.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ops/reduction/minmax_fold_body.hpp"
#include "ops/reduction/minmax_fold_types.hpp"

namespace qel::ops::reduction::minmax_fold {

namespace avx2 {
// Declared here and defined with the AVX2 target in minmax_fold_avx2.cpp, so this file takes their
// addresses without compiling any AVX2 code itself.
template <Direction D, typename T>
void fold_row(T* acc, const T* row, std::size_t n);
template <Direction D, typename T>
T fold_run(T r, const T* p, std::size_t n);
template <Direction D, typename T>
void arg_fold_row(ArgRecord<T>* rec, const T* row, std::size_t n, std::uint64_t position);
template <Direction D, typename T>
void arg_fold_run(ArgRecord<T>& rec, const T* p, std::size_t n, std::uint64_t position);
}  // namespace avx2

namespace baseline {
template <Direction D, typename T>
void fold_row(T* acc, const T* row, std::size_t n) {
  // W = 16 selects the body's plain 128-byte lane loops; the 32-byte vector paths run only when W
  // is 32.
  body::fold_row<D, T, 16>(acc, row, n);
}
template <Direction D, typename T>
T fold_run(T r, const T* p, std::size_t n) {
  return body::fold_run<D, T, 16>(r, p, n);
}
template <Direction D, typename T>
void arg_fold_row(ArgRecord<T>* rec, const T* row, std::size_t n, std::uint64_t position) {
  // The record row fold takes no width, so both copies run the same 16-record lanes.
  body::arg_fold_row<D>(rec, row, n, position);
}
template <Direction D, typename T>
void arg_fold_run(ArgRecord<T>& rec, const T* p, std::size_t n, std::uint64_t position) {
  body::arg_fold_run<D, T, 16>(rec, p, n, position);
}
}  // namespace baseline

namespace {
// Set at static initialisation from the CPU check; folds() reads it on every call.
std::atomic<bool> avx2_on{__builtin_cpu_supports("avx2") != 0};
}  // namespace

bool use_avx2(bool on) {
  const bool was = avx2_on.load();
  // On is ANDed with the CPU check, so use_avx2(true) on a CPU without AVX2 keeps the baseline.
  avx2_on.store(on && __builtin_cpu_supports("avx2"));
  return was;
}

template <Direction D, typename T>
const Folds<D, T>& folds() {
  static constexpr Folds<D, T> BASELINE{&baseline::fold_row<D, T>, &baseline::fold_run<D, T>,
                                        &baseline::arg_fold_row<D, T>, &baseline::arg_fold_run<D, T>};
  static constexpr Folds<D, T> AVX2{&avx2::fold_row<D, T>, &avx2::fold_run<D, T>, &avx2::arg_fold_row<D, T>,
                                    &avx2::arg_fold_run<D, T>};
  // A relaxed load is enough here, because the flag only chooses between two constant tables that
  // are both complete.
  return avx2_on.load(std::memory_order_relaxed) ? AVX2 : BASELINE;
}

// Instances for every direction and element type in the shared list, the same list the AVX2 file
// instantiates.
#define QEL_INSTANTIATE(D, T) template const Folds<D, T>& folds<D, T>();
QEL_MINMAX_FOLD_ALL(QEL_INSTANTIATE)
#undef QEL_INSTANTIATE

}  // namespace qel::ops::reduction::minmax_fold
