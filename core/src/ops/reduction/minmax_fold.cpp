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
template <Direction D, typename T>
void fold_row(T* acc, const T* row, std::size_t n);
template <Direction D, typename T>
T fold_run(T r, const T* p, std::size_t n);
template <Direction D, typename T>
void arg_fold_row(ArgRecord<T>* rec, const T* row, std::size_t n, std::uint64_t position);
template <Direction D, typename T>
void arg_fold_run(ArgRecord<T>& rec, const T* p, std::size_t n, std::uint64_t position);
}  // namespace avx2

namespace {
std::atomic<bool> avx2_on{__builtin_cpu_supports("avx2") != 0};
bool has_avx2() { return avx2_on.load(std::memory_order_relaxed); }
}  // namespace

bool use_avx2(bool on) {
  const bool was = avx2_on.load();
  avx2_on.store(on && __builtin_cpu_supports("avx2"));
  return was;
}

template <Direction D, typename T>
void fold_row(T* acc, const T* row, std::size_t n) {
  if (has_avx2()) return avx2::fold_row<D>(acc, row, n);
  body::fold_row<D, T, 16>(acc, row, n);
}
template <Direction D, typename T>
T fold_run(T r, const T* p, std::size_t n) {
  if (has_avx2()) return avx2::fold_run<D>(r, p, n);
  return body::fold_run<D, T, 16>(r, p, n);
}
template <Direction D, typename T>
void arg_fold_row(ArgRecord<T>* rec, const T* row, std::size_t n, std::uint64_t position) {
  if (has_avx2()) return avx2::arg_fold_row<D>(rec, row, n, position);
  body::arg_fold_row<D>(rec, row, n, position);
}
template <Direction D, typename T>
void arg_fold_run(ArgRecord<T>& rec, const T* p, std::size_t n, std::uint64_t position) {
  if (has_avx2()) return avx2::arg_fold_run<D>(rec, p, n, position);
  body::arg_fold_run<D, T, 16>(rec, p, n, position);
}

#define QEL_INSTANTIATE(D, T)                                                                   \
  template void fold_row<D, T>(T*, const T*, std::size_t);                                      \
  template T fold_run<D, T>(T, const T*, std::size_t);                                          \
  template void arg_fold_row<D, T>(ArgRecord<T>*, const T*, std::size_t, std::uint64_t);   \
  template void arg_fold_run<D, T>(ArgRecord<T>&, const T*, std::size_t, std::uint64_t);
QEL_MINMAX_FOLD_ALL(QEL_INSTANTIATE)
#undef QEL_INSTANTIATE

}  // namespace qel::ops::reduction::minmax_fold
