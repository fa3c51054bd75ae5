// The storage interface: every array of the system, concrete or lazy, is a
// storage that can read any region of itself into a caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "codec/read_context.hpp"
#include "dimension.hpp"
#include "dtype.hpp"
#include "error.hpp"
#include "storage/params.hpp"

namespace qel::storage::any {
class ArrayStorageAny;
}  // namespace qel::storage::any

namespace qel::storage::block {
struct Borrowed;
}  // namespace qel::storage::block

namespace qel::storage::compressed {
template <typename Kind>
class ArrayBlockTableStorageBase;
}  // namespace qel::storage::compressed

namespace qel::storage::core {

using dimension::Range;

// Messages of the read request validation, in the order of the checks.
inline constexpr std::string_view NDIM_MISMATCH_MSG =
    "Index has different number of dimensions {} than shape {}";
inline constexpr std::string_view RANGE_REVERSED_MSG =
    "Index range {} has start greater than end at dimension {}";
inline constexpr std::string_view RANGE_OUT_OF_BOUNDS_MSG =
    "Index range {} out of bounds for shape {} at dimension {}";
inline constexpr std::string_view BUFFER_SIZE_MSG =
    "Unexpected buffer size {} requested index {} with dtype {} (required size: {})";
// A region whose byte size does not fit 64 bits: no buffer can match it.
inline constexpr std::string_view BUFFER_SIZE_OVERFLOW_MSG =
    "Unexpected buffer size {} requested index {} with dtype {} (required size overflows 64 bits)";
inline constexpr std::string_view BUFFER_ALIGNMENT_MSG =
    "Buffer pointer is not aligned to required alignment {} for dtype {}";
// The output check of typed kernels, which do not validate regions themselves.
inline constexpr std::string_view KERNEL_BUFFER_SIZE_MSG =
    "Unexpected buffer size {} requested {} nitems with dtype {} (required size: {})";

using CompactRef = compressed::ArrayBlockTableStorageBase<block::Borrowed>;

class ArrayStorage {
 public:
  virtual ~ArrayStorage() = default;

  // Fills `out` with the region's items as a dense row-major box of the
  // region's extents. `out` must be exactly that many bytes long and aligned
  // to the dtype. On failure its contents are unspecified.
  virtual Status read_data(std::span<const Range> region, std::span<std::uint8_t> out,
                           codec::ReadContext& ctx) const = 0;
  virtual std::span<const std::uint64_t> shape() const = 0;
  virtual const dtype::Dtype& dtype() const = 0;
  virtual params::ArraySpec spec() const = 0;
  // The compressed storage itself as a borrowed view; none for every other
  // storage.
  virtual std::optional<CompactRef> as_compact() const;
  // The region's bytes in place when the storage already holds them as a
  // dense row-major box of the region's extents (a C-contiguous NumPy array
  // does), so a reader can use them without a copy; none otherwise, and for
  // an empty or invalid region.
  virtual std::optional<std::span<const std::uint8_t>> dense_bytes(std::span<const Range> region) const;

  // Appends the handles this storage reads its operands through, one per
  // operand (a node over `x` twice appends it twice); a leaf has none. Reads
  // count from them how many parents each node has in the expression read.
  virtual void append_operands(std::vector<const any::ArrayStorageAny*>& out) const;
};

// The region checks alone: number of axes, then per axis range order and
// bounds.
Status validate_region(std::span<const std::uint64_t> shape, std::span<const Range> region);

// Bytes of a dense box of the region's items, or the buffer-size error for a
// buffer of `out_len` bytes when that does not fit 64 bits (no buffer could
// ever match it).
Result<std::uint64_t> region_bytes(std::span<const Range> region, std::uint64_t out_len,
                                   const dtype::Dtype& dtype);

// The checks every leaf storage and materialisation make before reading, in
// this order: number of axes, per axis range order then bounds, buffer size,
// buffer alignment.
Status validate_read(std::span<const std::uint64_t> shape, const dtype::Dtype& dtype,
                     std::span<const Range> region, std::span<const std::uint8_t> out);

// The output check of a typed kernel: size first, then alignment.
Status validate_kernel_output(std::uint64_t nitems, const dtype::Dtype& dtype,
                              std::span<const std::uint8_t> out);

// Reads a region of a node's input into a scratch buffer from the context's
// pool, sized and aligned for the input's dtype: how a lazy node pulls its
// operands. A region that does not fit the input is reported against the
// input's shape before anything is allocated.
Result<codec::TmpBuf> default_read_data(const ArrayStorage& input, std::span<const Range> region,
                                        codec::ReadContext& ctx);

// Π (end − start) over the region (1 for no axes), or nothing on overflow.
std::optional<std::uint64_t> region_num_items(std::span<const Range> region);

}  // namespace qel::storage::core
