// The AVX2 copies of the min/max folds. Only these entry points carry the
// AVX2 target; the bodies are inlined into them, so no AVX2 code can end up
// in a function that the baseline entry points share.
// The 32-byte vectors of the bodies never cross a call (every body is
// inlined into these entry points), so the ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <cstddef>
#include <cstdint>

#include "ops/reduction/minmax_fold_body.hpp"
#include "ops/reduction/minmax_fold_types.hpp"

namespace qel::ops::reduction::minmax_fold::avx2 {

template <Direction D, typename T>
[[gnu::target("avx2")]] void fold_row(T* acc, const T* row, std::size_t n) {
  body::fold_row<D, T, 32>(acc, row, n);
}
template <Direction D, typename T>
[[gnu::target("avx2")]] T fold_run(T r, const T* p, std::size_t n) {
  return body::fold_run<D, T, 32>(r, p, n);
}
template <Direction D, typename T>
[[gnu::target("avx2")]] void arg_fold_row(ArgRecord<T>* rec, const T* row, std::size_t n, std::uint64_t position) {
  body::arg_fold_row<D>(rec, row, n, position);
}
template <Direction D, typename T>
[[gnu::target("avx2")]] void arg_fold_run(ArgRecord<T>& rec, const T* p, std::size_t n, std::uint64_t position) {
  body::arg_fold_run<D, T, 32>(rec, p, n, position);
}

#define QEL_INSTANTIATE(D, T)                                                                   \
  template void fold_row<D, T>(T*, const T*, std::size_t);                                      \
  template T fold_run<D, T>(T, const T*, std::size_t);                                          \
  template void arg_fold_row<D, T>(ArgRecord<T>*, const T*, std::size_t, std::uint64_t);   \
  template void arg_fold_run<D, T>(ArgRecord<T>&, const T*, std::size_t, std::uint64_t);
QEL_MINMAX_FOLD_ALL(QEL_INSTANTIATE)
#undef QEL_INSTANTIATE

}  // namespace qel::ops::reduction::minmax_fold::avx2
