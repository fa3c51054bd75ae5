#include "storage/any.hpp"

#include <cstring>
#include <vector>

#include "storage/compressed.hpp"
#include "util/fmt.hpp"
#include "util/stack.hpp"

namespace qel::storage::any {

namespace {

// The questions are asked once each, in the order shape, dtype, spec.
dimension::DimDyn checked_shape(const core::ArrayStorage& storage) {
  return dimension::DimDyn::from(storage.shape());
}

// Counts the parents of every node under `root` on the read context: each
// node's operands are listed once, however many paths lead to it (x = x + x
// forty times is 41 nodes but 2^40 paths). A node with one handle in all has
// one parent and one path to it, so it is listed without being counted: a
// long chain costs no lookups. Nothing is done when `root` was counted
// earlier in the read.
void count_parents(const core::ArrayStorage& root, codec::ReadContext& ctx) {
  if (!ctx.add_parents(&root, 0)) return;
  std::vector<const core::ArrayStorage*> todo{&root};
  std::vector<const ArrayStorageAny*> operands;
  while (!todo.empty()) {
    const core::ArrayStorage* node = todo.back();
    todo.pop_back();
    operands.clear();
    node->append_operands(operands);
    for (const ArrayStorageAny* operand : operands) {
      const std::shared_ptr<const core::ArrayStorage>& child = operand->storage();
      if (child.use_count() == 1 || ctx.add_parents(child.get(), 1)) todo.push_back(child.get());
    }
  }
}

}  // namespace

ArrayStorageAny::ArrayStorageAny(std::shared_ptr<const core::ArrayStorage> storage)
    : dtype_(dtype::Dtype::scalar(dtype::DtypeScalarKind::U8)), settings_(nullptr) {
  QEL_ASSERT(storage != nullptr);
  shape_ = checked_shape(*storage);
  dtype_ = storage->dtype();
  const params::ArraySpec spec = storage->spec();
  block_shape_ = params::BlockShape::from_slice(spec.block_shape);
  block_shape_tag_ = params::BlockShapeTags::from_slice(spec.block_shape_tag);
  settings_ = spec.settings;
  computed_ = !storage->as_compact() && !storage->dense_bytes(dimension::full_region(shape_.span()).span());
  storage_ = std::move(storage);
}

ArrayStorageAny::~ArrayStorageAny() {
  // Set while this thread frees storages; handles freed meanwhile are queued.
  thread_local bool releasing = false;
  thread_local std::vector<std::shared_ptr<const core::ArrayStorage>> pending;
  if (!storage_) return;
  if (releasing) {
    try {
      pending.push_back(std::move(storage_));
      return;
    } catch (...) {
      // Without room to queue it, the handle is dropped here, one level deeper.
    }
    storage_.reset();
    return;
  }
  releasing = true;
  storage_.reset();
  while (!pending.empty()) {
    std::shared_ptr<const core::ArrayStorage> next = std::move(pending.back());
    pending.pop_back();
    next.reset();
  }
  releasing = false;
}

Status ArrayStorageAny::read_data(std::span<const core::Range> region, std::span<std::uint8_t> out,
                                  codec::ReadContext& ctx) const {
  if (util::stack::remaining() < util::stack::READ_RESERVE) {
    return make_error(ErrorKind::ExpressionTooDeep,
                      util::fmt::format(EXPRESSION_TOO_DEEP_MSG, util::stack::READ_RESERVE >> 10));
  }
  // Every node of an expression asks, so a deep one stops between levels.
  QEL_TRY(ctx.check_interrupt());
  codec::ReadContext::ReadScope scope(ctx);
  const void* node = storage_.get();
  if (!scope.nested() && computed_) count_parents(*storage_, ctx);
  const bool shared = scope.nested() && computed_ && storage_.use_count() > 1 && ctx.parents(node) > 1;
  if (!shared) return storage_->read_data(region, out, ctx);
  const bool aligned = reinterpret_cast<std::uintptr_t>(out.data()) % dtype_.alignment() == 0;
  if (const auto kept = ctx.last_output(node, region); aligned && !kept.empty() && kept.size() == out.size()) {
    std::memcpy(out.data(), kept.data(), kept.size());
    return {};
  }
  QEL_TRY(storage_->read_data(region, out, ctx));
  ctx.keep_last_output(node, region, out);
  return {};
}

params::ArraySpec ArrayStorageAny::spec() const {
  return params::ArraySpec{settings_, block_shape_.span(), block_shape_tag_.span()};
}

std::optional<core::CompactRef> ArrayStorageAny::as_compact() const { return storage_->as_compact(); }

}  // namespace qel::storage::any
