#include "ops/typed_read.hpp"

#include <optional>

#include "ops/region.hpp"
#include "util/checked.hpp"
#include "util/fmt.hpp"

namespace qel::ops::typed_read {

namespace {

// The scratch buffers of one read; they go back to the pool in operand order
// whichever way the read ends.
struct Scratch {
  std::optional<codec::TmpBuf> bufs[MAX_OPERANDS];

  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    for (auto& b : bufs) b.reset();
  }
};

}  // namespace

Status read_elementwise(std::span<const Operand> operands, const dtype::Dtype& out_dtype,
                        std::span<const Range> region, std::span<std::uint8_t> out,
                        codec::ReadContext& ctx, LaneRoutine routine) {
  QEL_ASSERT(!operands.empty() && operands.size() <= MAX_OPERANDS);
  // Scratch memory is sized from the region, so the region is bounded by the
  // node's shape (the first operand's) before anything is allocated.
  QEL_TRY(region::check_region(operands[0].storage->shape(), region));
  const std::optional<std::uint64_t> n = storage::core::region_num_items(region);

  Scratch scratch;
  const std::uint8_t* inputs[MAX_OPERANDS] = {};
  for (std::size_t k = 0; k < operands.size(); ++k) {
    const Operand& op = operands[k];
    std::optional<std::uint64_t> bytes;
    if (n) bytes = util::checked_mul(*n, std::uint64_t{op.itemsize});
    if (!bytes || *bytes > SIZE_MAX)
      return make_error(ErrorKind::InvalidBufferSize,
                        util::fmt::format(storage::core::BUFFER_SIZE_OVERFLOW_MSG, out.size(),
                                          util::fmt::bracketed(region), op.storage->dtype()));
    codec::TmpBuf& buf = scratch.bufs[k].emplace(
        ctx.pool().get(static_cast<std::size_t>(*bytes), op.alignment));
    QEL_TRY(op.storage->read_data(region, buf.span(), ctx));
    inputs[k] = buf.data();
  }
  QEL_TRY(storage::core::validate_kernel_output(*n, out_dtype, out));
  routine.run(routine.state, inputs, out.data(), *n);
  return {};
}

}  // namespace qel::ops::typed_read
