// Element types: 14 little-endian scalar kinds, and structs of named fields
// at fixed offsets, either optionally repeated as a sub-array of up to 4 axes.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "util/arrayvec.hpp"

namespace qel::dtype {

enum class DtypeScalarKind : std::uint8_t {
  I8 = 0,
  I16 = 1,
  I32 = 2,
  I64 = 3,
  U8 = 4,
  U16 = 5,
  U32 = 6,
  U64 = 7,
  F16 = 8,
  F32 = 9,
  F64 = 10,
  ComplexF32 = 11,
  ComplexF64 = 12,
  Bool = 13,
};

inline constexpr std::size_t SCALAR_KIND_COUNT = 14;

// Every kind, in code order.
inline constexpr std::array<DtypeScalarKind, SCALAR_KIND_COUNT> ALL_SCALAR_KINDS = {
    DtypeScalarKind::I8,         DtypeScalarKind::I16,        DtypeScalarKind::I32,
    DtypeScalarKind::I64,        DtypeScalarKind::U8,         DtypeScalarKind::U16,
    DtypeScalarKind::U32,        DtypeScalarKind::U64,        DtypeScalarKind::F16,
    DtypeScalarKind::F32,        DtypeScalarKind::F64,        DtypeScalarKind::ComplexF32,
    DtypeScalarKind::ComplexF64, DtypeScalarKind::Bool,
};

// Required alignment in bytes, always a power of two (1 for a packed struct).
using Alignment = std::uint16_t;

// Sub-array shape: at most 4 extents.
inline constexpr std::size_t DTYPE_SHAPE_MAX = 4;
using DtypeShape = util::ArrayVec<std::uint16_t, DTYPE_SHAPE_MAX>;

std::uint8_t kind_code(DtypeScalarKind kind);
// The kind with this code (0 to 13), or nothing.
std::optional<DtypeScalarKind> kind_from_code(std::uint8_t code);
// Debug name: "I8" ... "ComplexF64", "Bool".
std::string_view kind_debug_name(DtypeScalarKind kind);
// Display name: "i8" ... "Complex<f32>", "Complex<f64>", "bool".
std::string_view kind_display_name(DtypeScalarKind kind);
// Default item size and alignment in bytes (complex kinds align like their component).
std::uint16_t kind_itemsize(DtypeScalarKind kind);
Alignment kind_alignment(DtypeScalarKind kind);

struct DtypeField;

class Dtype {
 public:
  // The scalar dtype of a kind: default item size and alignment, no sub-array.
  static Dtype scalar(DtypeScalarKind kind);

  // A scalar with an explicit item size and alignment (no sub-array), for
  // callers that describe foreign element layouts. Not validated beyond the
  // alignment being a power of two (a broken invariant otherwise).
  static Dtype scalar_with_layout(DtypeScalarKind kind, std::uint16_t itemsize,
                                  Alignment alignment);

  // A struct dtype, validated in a fixed order (shape, item size, layout);
  // every failure is an InvalidArgument error. `itemsize` includes the shape.
  static Result<Dtype> new_struct(std::vector<DtypeField> fields,
                                  std::span<const std::uint16_t> shape, std::uint16_t itemsize,
                                  Alignment alignment);
  static Result<Dtype> new_struct(std::vector<DtypeField> fields,
                                  std::initializer_list<std::uint16_t> shape,
                                  std::uint16_t itemsize, Alignment alignment);

  // Replaces the sub-array shape and rescales the item size; an empty shape
  // removes the sub-array. On error the dtype is unchanged.
  Status set_shape(std::span<const std::uint16_t> shape);
  Status set_shape(std::initializer_list<std::uint16_t> shape) {
    return set_shape(std::span<const std::uint16_t>(shape.begin(), shape.size()));
  }

  std::uint16_t itemsize() const { return itemsize_; }
  Alignment alignment() const { return alignment_; }
  const DtypeShape& shape() const { return shape_; }

  bool is_scalar() const { return !is_struct_; }
  bool is_struct() const { return is_struct_; }
  // The scalar kind; nothing for a struct.
  std::optional<DtypeScalarKind> scalar_kind() const;
  // The field list of a struct; empty for a scalar.
  std::span<const DtypeField> fields() const;
  // Whether a struct's offsets follow the aligned layout rule (false for scalars).
  bool is_aligned_struct() const { return is_struct_ && aligned_; }
  // A struct of alignment 1 fits both layouts (its fields all align to 1 and
  // lie back to back); this records that its source declared it packed.
  void mark_packed() {
    if (is_struct_ && alignment_ == 1) aligned_ = false;
  }

  // Product of the sub-array extents (1 when there is none).
  std::uint32_t shape_product() const;
  // Bytes of one base element: itemsize / shape product.
  std::uint16_t base_itemsize() const;
  // A scalar with its kind's defaults and no sub-array: printed by short name.
  bool is_default_scalar() const;

  // Item size, alignment, shape and (recursively) kind or fields; the
  // aligned flag takes no part.
  friend bool operator==(const Dtype& a, const Dtype& b);

  // The short name for a default scalar ("f32"), the debug form otherwise.
  std::string display() const;
  // Dtype::Scalar { scalar: F64, shape: [2, 3], itemsize: 48, alignment: 8 }
  std::string debug() const;

 private:
  Dtype() = default;

  bool is_struct_ = false;
  bool aligned_ = false;
  DtypeScalarKind kind_ = DtypeScalarKind::U8;
  std::vector<DtypeField> fields_;
  std::uint16_t itemsize_ = 1;
  DtypeShape shape_;
  Alignment alignment_ = 1;
};

// One struct field: a name, a byte offset from the start of the base
// element, and the field's dtype.
struct DtypeField {
  std::string name;
  std::uint16_t offset = 0;
  Dtype dtype;

  friend bool operator==(const DtypeField&, const DtypeField&) = default;
};

inline Result<Dtype> Dtype::new_struct(std::vector<DtypeField> fields,
                                      std::initializer_list<std::uint16_t> shape,
                                      std::uint16_t itemsize, Alignment alignment) {
  return new_struct(std::move(fields), std::span<const std::uint16_t>(shape.begin(), shape.size()),
                    itemsize, alignment);
}

// Refuses dtypes whose item size is 0 (a struct without fields), which no
// buffer can be sized or divided by. Entry points that take dtypes from
// outside (NumPy conversion, archive headers) call this before building
// storages.
Status check_itemsize_nonzero(const Dtype& dtype);

// Message templates of the constructors, word for word.
inline constexpr std::string_view SHAPE_TOO_LONG_MSG =
    "Dtype shape length exceeds the maximum supported dim number {}";
inline constexpr std::string_view SHAPE_OVERFLOW_MSG = "Dtype shape overflow";
inline constexpr std::string_view SHAPE_ZERO_MSG = "Dtype shape has zero elements";
inline constexpr std::string_view ITEMSIZE_NOT_MULTIPLE_MSG =
    "Dtype itemsize is not a multiple of the shape product";
inline constexpr std::string_view BAD_LAYOUT_MSG =
    "field offsets are not in a valid packed or aligned layout";
inline constexpr std::string_view ZERO_ITEMSIZE_MSG =
    "dtype {} has item size 0; zero-sized elements are not supported";

}  // namespace qel::dtype
