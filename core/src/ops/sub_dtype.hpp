// A lazy view of one named field of a struct array: reads slice the field's
// bytes out of every element of the source.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "storage/any.hpp"
#include "storage/core.hpp"

namespace qel::ops::sub_dtype {

using storage::any::ArrayStorageAny;

inline constexpr std::string_view SUB_ARRAY_SOURCE_MSG =
    "Can only take sub-field of a struct dtype with non-custom shape, but got dtype {}";
inline constexpr std::string_view NO_SUCH_FIELD_MSG = "dtype {} does not have a field named '{}'";

class SubDtype final : public storage::core::ArrayStorage {
 public:
  // The first field named exactly `name`; UnsupportedDtype errors for a
  // source with a sub-array shape, a scalar source or an unknown name.
  static Result<SubDtype> make(ArrayStorageAny source, std::string_view name);

  Status read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override;
  std::span<const std::uint64_t> shape() const override { return source_.shape(); }
  const dtype::Dtype& dtype() const override { return dtype_; }
  storage::params::ArraySpec spec() const override { return source_.spec(); }
  void append_operands(std::vector<const ArrayStorageAny*>& out) const override { out.push_back(&source_); }

  std::uint16_t offset() const { return offset_; }

 private:
  SubDtype(ArrayStorageAny source, dtype::Dtype dtype, std::uint16_t offset)
      : source_(std::move(source)), dtype_(std::move(dtype)), offset_(offset) {}

  ArrayStorageAny source_;
  dtype::Dtype dtype_;
  std::uint16_t offset_;
};

}  // namespace qel::ops::sub_dtype
