// Row-major walk over a box of grid cells (blocks or read windows), last axis
// fastest, like an odometer. Extensions (strides, block) ride along and are
// told after each step which axis moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "util/arrayvec.hpp"

namespace qel::util::iter::nd {

using Coords = util::ArrayVec<std::uint64_t, 8>;

class NdIter {
 public:
  // Walks [begin_k, end_k) on every axis; begin_k > end_k is a broken
  // invariant. A box with an empty axis visits nothing; a box with no axes
  // visits one cell.
  NdIter(std::span<const std::uint64_t> begin, std::span<const std::uint64_t> end);

  // A cell is current (false once the walk has ended, or for an empty box).
  bool is_in_progress() const { return in_progress_; }
  std::span<const std::uint64_t> coord() const { return coord_.span(); }
  std::span<const std::uint64_t> begin() const { return begin_.span(); }
  std::span<const std::uint64_t> end() const { return end_.span(); }
  std::size_t ndim() const { return coord_.size(); }

  // Moves to the next cell. Returns the axis that was incremented (every
  // later axis was reset to its begin), or nothing when the walk is over.
  std::optional<std::size_t> step();

 private:
  Coords begin_;
  Coords end_;
  Coords coord_;
  bool in_progress_ = false;
};

}  // namespace qel::util::iter::nd

namespace qel::util::iter {
using nd::NdIter;
}  // namespace qel::util::iter
