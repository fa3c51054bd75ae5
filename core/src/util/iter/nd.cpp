/*
 * Steps an odometer through a box of coordinates, last axis fastest; step reports which axis moved
 * so that extensions can update incrementally.
 */
#include "util/iter/nd.hpp"

namespace qel::util::iter::nd {

NdIter::NdIter(std::span<const std::uint64_t> begin, std::span<const std::uint64_t> end)
    : begin_(Coords::from_slice(begin)), end_(Coords::from_slice(end)), coord_(begin_) {
  QEL_ASSERT(begin_.size() == end_.size());
  bool ordered = true;
  bool empty = false;
  for (std::size_t k = 0; k < begin_.size(); ++k) {
    ordered = ordered && begin_[k] <= end_[k];
    empty = empty || begin_[k] == end_[k];
  }
  if (!ordered) {
    error::panic(
        "assertion failed: begin.as_slice().iter().zip(end.as_slice().iter()).all(|(&b, &e)| b <= e)");
  }
  in_progress_ = !empty;
}

std::optional<std::size_t> NdIter::step() {
  if (!in_progress_) error::panic("assertion failed: self.is_in_progress()");
  // Scans from the last axis: an axis at its last value resets to its begin and carries into the
  // one before. A carry out of axis 0 means the walk is over.
  for (std::size_t k = coord_.size(); k-- > 0;) {
    if (coord_[k] + 1 < end_[k]) {
      ++coord_[k];
      return k;
    }
    coord_[k] = begin_[k];
  }
  in_progress_ = false;
  return std::nullopt;
}

}  // namespace qel::util::iter::nd
