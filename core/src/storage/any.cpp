#include "storage/any.hpp"

#include "storage/compressed.hpp"

namespace qel::storage::any {

namespace {

// The questions are asked once each, in the order shape, dtype, spec.
dimension::DimDyn checked_shape(const core::ArrayStorage& storage) {
  return dimension::DimDyn::from(storage.shape());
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
  storage_ = std::move(storage);
}

params::ArraySpec ArrayStorageAny::spec() const {
  return params::ArraySpec{settings_, block_shape_.span(), block_shape_tag_.span()};
}

std::optional<core::CompactRef> ArrayStorageAny::as_compact() const { return storage_->as_compact(); }

}  // namespace qel::storage::any
