/*
 * Builds and inspects element dtypes. A per-kind table gives each scalar's names, size and
 * alignment. Struct construction checks the sub-array shape, splits the item size into a base
 * element size, and accepts the fields only if their offsets follow the aligned or the packed
 * layout rule. set_shape reuses the same shape checks and rescales the item size from the current
 * base size. Equality, display and debug text read the same private fields.
 */
#include "dtype.hpp"

#include <algorithm>
#include <string>

#include "util/fmt.hpp"

namespace qel::dtype {

namespace {

struct KindInfo {
  std::string_view debug_name;
  std::string_view display_name;
  std::uint16_t itemsize;
  Alignment alignment;
};

// Indexed by the kind's code, so the rows must stay in enum order; complex rows take their
// component's alignment (Complex<f32>: 8 bytes, aligned to 4).
constexpr std::array<KindInfo, SCALAR_KIND_COUNT> KIND_INFO = {{
    {"I8", "i8", 1, 1},
    {"I16", "i16", 2, 2},
    {"I32", "i32", 4, 4},
    {"I64", "i64", 8, 8},
    {"U8", "u8", 1, 1},
    {"U16", "u16", 2, 2},
    {"U32", "u32", 4, 4},
    {"U64", "u64", 8, 8},
    {"F16", "f16", 2, 2},
    {"F32", "f32", 4, 4},
    {"F64", "f64", 8, 8},
    {"ComplexF32", "Complex<f32>", 8, 4},
    {"ComplexF64", "Complex<f64>", 16, 8},
    {"Bool", "bool", 1, 1},
}};

const KindInfo& info(DtypeScalarKind kind) {
  auto code = static_cast<std::size_t>(kind);
  // A code past the table is a broken invariant that panics, not an error.
  if (code >= SCALAR_KIND_COUNT) QEL_UNREACHABLE();
  return KIND_INFO[code];
}

constexpr std::uint32_t U16_LIMIT = 65535;

// Product of the extents taken left to right in 16-bit arithmetic: nothing
// once a step passes 65535. A zero extent makes it 0 for good, so later
// extents cannot overflow it.
std::optional<std::uint32_t> shape_product_u16(std::span<const std::uint16_t> shape) {
  // acc is at most 65535 before each multiply and e at most 65535, so the 32-bit product (at most
  // 4294836225) cannot wrap; [300, 300] gives 300, then 90000, which is refused.
  std::uint32_t acc = 1;
  for (std::uint16_t e : shape) {
    acc *= e;
    if (acc > U16_LIMIT) return std::nullopt;
  }
  return acc;
}

// Shape checks shared by new_struct and set_shape; yields the product.
Result<std::uint32_t> checked_shape_product(std::span<const std::uint16_t> shape) {
  // The length is checked before the product; an empty shape yields 1 and passes.
  if (shape.size() > DTYPE_SHAPE_MAX) {
    return make_error(ErrorKind::InvalidArgument, util::fmt::format(SHAPE_TOO_LONG_MSG, DTYPE_SHAPE_MAX));
  }
  auto product = shape_product_u16(shape);
  if (!product) return make_error(ErrorKind::InvalidArgument, std::string(SHAPE_OVERFLOW_MSG));
  if (*product == 0) return make_error(ErrorKind::InvalidArgument, std::string(SHAPE_ZERO_MSG));
  return *product;
}

// E raised to the next multiple of the power of two a.
std::uint32_t align_up(std::uint32_t e, std::uint32_t a) { return (e + a - 1) / a * a; }

// The walks run in 32 bits and refuse any end past 65535, so a layout that
// cannot fit a 16-bit item never wraps around into a false match.
bool fits_aligned_layout(std::span<const DtypeField> fields, std::uint32_t base,
                         Alignment alignment) {
  // Each field must start at the previous end rounded up to its own alignment, and the base size
  // must be the final end rounded up to the struct's alignment: a u8 then an i32 under alignment 4
  // need offsets 0 and 4 and base 8.
  std::uint32_t end = 0;
  for (const DtypeField& f : fields) {
    std::uint32_t offset = align_up(end, f.dtype.alignment());
    if (offset > U16_LIMIT || f.offset != offset) return false;
    end = offset + f.dtype.itemsize();
    if (end > U16_LIMIT) return false;
  }
  return align_up(end, alignment) == base;
}

bool fits_packed_layout(std::span<const DtypeField> fields, std::uint32_t base) {
  // Packed: each field starts exactly where the previous one ends, with no padding before or
  // after.
  std::uint32_t end = 0;
  for (const DtypeField& f : fields) {
    if (f.offset != end) return false;
    end += f.dtype.itemsize();
    if (end > U16_LIMIT) return false;
  }
  return end == base;
}

// v & (v - 1) clears the lowest set bit: 8 & 7 is 0, 6 & 5 is 4; zero is excluded.
bool is_pow2(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

std::uint8_t kind_code(DtypeScalarKind kind) { return static_cast<std::uint8_t>(kind); }

std::optional<DtypeScalarKind> kind_from_code(std::uint8_t code) {
  if (code >= SCALAR_KIND_COUNT) return std::nullopt;
  return static_cast<DtypeScalarKind>(code);
}

std::string_view kind_debug_name(DtypeScalarKind kind) { return info(kind).debug_name; }
std::string_view kind_display_name(DtypeScalarKind kind) { return info(kind).display_name; }
std::uint16_t kind_itemsize(DtypeScalarKind kind) { return info(kind).itemsize; }
Alignment kind_alignment(DtypeScalarKind kind) { return info(kind).alignment; }

Dtype Dtype::scalar(DtypeScalarKind kind) {
  Dtype d;
  d.kind_ = kind;
  d.itemsize_ = kind_itemsize(kind);
  d.alignment_ = kind_alignment(kind);
  return d;
}

Dtype Dtype::scalar_with_layout(DtypeScalarKind kind, std::uint16_t itemsize, Alignment alignment) {
  // Only the alignment is checked; the item size is taken as given.
  QEL_ASSERT(is_pow2(alignment));
  Dtype d = scalar(kind);
  d.itemsize_ = itemsize;
  d.alignment_ = alignment;
  return d;
}

Result<Dtype> Dtype::new_struct(std::vector<DtypeField> fields, std::span<const std::uint16_t> shape,
                                std::uint16_t itemsize, Alignment alignment) {
  // The shape check runs first, so the product is non-zero before it divides; item size 48 with
  // shape [2, 3] gives product 6 and base 8.
  std::uint32_t product = QEL_TRY(checked_shape_product(shape));
  if (itemsize % product != 0) {
    return make_error(ErrorKind::InvalidArgument, std::string(ITEMSIZE_NOT_MULTIPLE_MSG));
  }
  std::uint32_t base = itemsize / product;

  // Starts at 1, so an empty field list fits only a base size of 0.
  Alignment max_align = 1;
  for (const DtypeField& f : fields) max_align = std::max(max_align, f.dtype.alignment());

  bool aligned;
  // The aligned rule is tried first; when every field aligns to 1 both rules agree and the struct
  // is recorded as aligned until mark_packed clears it.
  if (alignment == max_align && fits_aligned_layout(fields, base, alignment)) {
    aligned = true;
  } else if (alignment == 1 && fits_packed_layout(fields, base)) {
    aligned = false;
  } else {
    return make_error(ErrorKind::InvalidArgument, std::string(BAD_LAYOUT_MSG));
  }

  Dtype d;
  d.is_struct_ = true;
  d.aligned_ = aligned;
  d.fields_ = std::move(fields);
  d.itemsize_ = itemsize;
  d.shape_ = DtypeShape::from_slice(shape);
  d.alignment_ = alignment;
  return d;
}

Status Dtype::set_shape(std::span<const std::uint16_t> shape) {
  std::uint32_t product = QEL_TRY(checked_shape_product(shape));
  std::uint32_t current = shape_product();
  // An item size that the shape product does not divide breaks the constructors' invariant.
  if (current == 0 || itemsize_ % current != 0) {
    error::panic(util::fmt::format("dtype {} has an item size that is not a multiple of its shape product",
                                   debug()));
  }
  // Item size 48 with shape [2, 3] set to [4]: base 48 / 6 = 8, new item size 32.
  std::uint32_t new_itemsize = (itemsize_ / current) * product;
  if (new_itemsize > U16_LIMIT) {
    return make_error(ErrorKind::InvalidArgument, std::string(SHAPE_OVERFLOW_MSG));
  }
  // The shape and item size are written only after every check, so an error leaves the dtype
  // unchanged.
  shape_ = DtypeShape::from_slice(shape);
  itemsize_ = static_cast<std::uint16_t>(new_itemsize);
  return {};
}

std::optional<DtypeScalarKind> Dtype::scalar_kind() const {
  if (is_struct_) return std::nullopt;
  return kind_;
}

std::span<const DtypeField> Dtype::fields() const { return fields_; }

std::uint32_t Dtype::shape_product() const {
  std::uint32_t acc = 1;
  // An empty shape gives 1.
  for (std::uint16_t e : shape_) acc *= e;
  return acc;
}

std::uint16_t Dtype::base_itemsize() const {
  std::uint32_t product = shape_product();
  QEL_ASSERT(product != 0);
  return static_cast<std::uint16_t>(itemsize_ / product);
}

bool Dtype::is_default_scalar() const {
  return !is_struct_ && shape_.empty() && itemsize_ == kind_itemsize(kind_) &&
         alignment_ == kind_alignment(kind_);
}

bool operator==(const Dtype& a, const Dtype& b) {
  // The cheap fields are compared first; the kind is compared only for scalars and the fields only
  // for structs.
  if (a.itemsize_ != b.itemsize_ || a.alignment_ != b.alignment_ || !(a.shape_ == b.shape_)) {
    return false;
  }
  if (a.is_struct_ != b.is_struct_) return false;
  if (!a.is_struct_) return a.kind_ == b.kind_;
  // Fields compare by name, offset and dtype, so this recurses into nested structs.
  return std::ranges::equal(a.fields_, b.fields_);
}

std::string Dtype::display() const {
  if (is_default_scalar()) return std::string(kind_display_name(kind_));
  return debug();
}

std::string Dtype::debug() const {
  std::string out = "Dtype::Scalar { ";
  if (is_struct_) {
    out += "fields: [";
    bool first = true;
    for (const DtypeField& f : fields_) {
      if (!first) out += ", ";
      first = false;
      // Names pass through debug_quote, so quotes and control characters in them are escaped.
      out += util::fmt::format("({}, {}, {})", error::debug_quote(f.name), f.offset, f.dtype.debug());
    }
    out += "]";
  } else {
    out += "scalar: ";
    out += kind_debug_name(kind_);
  }
  out += util::fmt::format(", shape: {}, itemsize: {}, alignment: {} }", shape_.debug(), itemsize_,
                           alignment_);
  return out;
}

Status check_itemsize_nonzero(const Dtype& dtype) {
  if (dtype.itemsize() == 0) {
    return make_error(ErrorKind::InvalidArgument, util::fmt::format(ZERO_ITEMSIZE_MSG, dtype.display()));
  }
  return {};
}

}  // namespace qel::dtype
