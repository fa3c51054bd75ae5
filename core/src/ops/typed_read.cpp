#include "ops/typed_read.hpp"

#include <optional>

#include "storage/core.hpp"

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
  // Region errors in the node's (its first operand's) words; then the output,
  // whose length bounds the scratch memory, before anything is allocated: a
  // region of a huge lazy array with a small buffer never sizes a buffer.
  QEL_TRY(storage::core::validate_region(operands[0].storage->shape(), region));
  QEL_TRY(storage::core::region_bytes(region, out.size(), out_dtype));
  const std::uint64_t n = *storage::core::region_num_items(region);  // fits: the bytes did
  QEL_TRY(storage::core::validate_kernel_output(n, out_dtype, out));

  Scratch scratch;
  const std::uint8_t* inputs[MAX_OPERANDS] = {};
  for (std::size_t k = 0; k < operands.size(); ++k) {
    const Operand& op = operands[k];
    codec::TmpBuf& buf =
        scratch.bufs[k].emplace(QEL_TRY(storage::core::default_read_data(*op.storage, region, ctx)));
    // The operand's dtype is the element type the routine reads.
    QEL_ASSERT(buf.size() == n * op.itemsize &&
               reinterpret_cast<std::uintptr_t>(buf.data()) % op.alignment == 0);
    inputs[k] = buf.data();
  }
  routine.run(routine.state, inputs, out.data(), n);
  return {};
}

}  // namespace qel::ops::typed_read
