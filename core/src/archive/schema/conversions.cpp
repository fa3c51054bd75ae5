/*
 * Converts dtypes and filters to and from their v1 header records. The writing direction maps
 * values straight across. The reading direction tests each record value before anything is built:
 * alignment, itemsize, shape, kind, endianness and field offsets. Struct dtypes are read by
 * calling dtype_from_proto again for each field, so an error in any nested field stops the whole
 * conversion. Every refusal comes back as an InvalidArchive error carrying one of the messages
 * from the header.
 */
#include "archive/schema/conversions.hpp"

#include <vector>

#include "dimension.hpp"
#include "util/arrayvec.hpp"
#include "util/fmt.hpp"

namespace qel::archive::schema::conversions {

namespace {

// Upper bound for every value that ends up stored in a std::uint16_t: itemsize, each shape entry,
// the shape product and field offsets.
constexpr std::uint32_t kU16Max = 65535;
// Most entries a dtype record's shape may have; it is also the capacity of the ArrayVec filled
// below.
constexpr std::size_t kRecordShapeMax = 8;

std::unexpected<Error> invalid(std::string message) {
  return make_error(ErrorKind::InvalidArchive, std::move(message));
}

}  // namespace

v1::Filter filter_to_proto(codec::filter::Filter filter) {
  switch (filter) {
    case codec::filter::Filter::ByteShuffle: return v1::Filter{v1::Filter::Kind::ByteShuffle};
    case codec::filter::Filter::BitShuffle: return v1::Filter{v1::Filter::Kind::BitShuffle};
  }
  QEL_UNREACHABLE();
}

Result<std::vector<codec::filter::Filter>> filters_from_proto(std::span<const v1::Filter> records) {
  std::vector<codec::filter::Filter> out;
  out.reserve(records.size());
  for (const auto& r : records) {
    if (!r.kind) return invalid(std::string(kUnknownFilter));
    // The kind was tested for presence just above, and there are only two kinds, so anything that
    // is not ByteShuffle is BitShuffle.
    out.push_back(*r.kind == v1::Filter::Kind::ByteShuffle ? codec::filter::Filter::ByteShuffle
                                                          : codec::filter::Filter::BitShuffle);
  }
  return out;
}

v1::Dtype dtype_to_proto(const dtype::Dtype& d) {
  v1::Dtype record;
  if (auto kind = d.scalar_kind()) {
    // The stored code is the kind code plus one, so 0 stays "unspecified", and endianness is
    // always written as Little.
    record.kind = v1::DtypeScalar{dtype::kind_code(*kind) + 1,
                                  static_cast<std::int32_t>(v1::Endianness::Little)};
  } else {
    v1::DtypeStruct s;
    s.fields.reserve(d.fields().size());
    for (const auto& f : d.fields()) s.fields.push_back({f.name, f.offset, dtype_to_proto(f.dtype)});
    record.kind = std::move(s);
  }
  record.shape.assign(d.shape().begin(), d.shape().end());
  record.itemsize = d.itemsize();
  record.alignment = d.alignment();
  return record;
}

Result<dtype::Dtype> dtype_from_proto(const v1::Dtype& record) {
  std::uint32_t align = record.alignment;
  // The unsigned wrap makes 0 fail (0 - 1 is 0xFFFFFFFF), so only 1..32768 pass the range test,
  // and popcount 1 then keeps powers of two: 8 gives 7 < 32768 and is accepted, 12 has popcount 2
  // and 65536 gives 65535, both refused.
  if (!(align - 1u < 32768u && __builtin_popcount(align) == 1))
    return invalid(util::fmt::format(kBadAlignment, align));
  if (record.itemsize > kU16Max) return invalid(util::fmt::format(kItemsizeTooLarge, record.itemsize));
  // Checking the length first keeps the pushes below within the ArrayVec's capacity.
  if (record.shape.size() > kRecordShapeMax)
    return std::unexpected(dimension::too_many_dimensions(record.shape.size(), kRecordShapeMax));
  util::ArrayVec<std::uint16_t, kRecordShapeMax> shape;
  for (std::uint32_t e : record.shape) {
    if (e > kU16Max) return invalid(std::string(kShapeOverflow));
    shape.push(static_cast<std::uint16_t>(e));
  }
  std::uint32_t product = 1;
  // The product is tested after each factor, and both the product and the factor are at most
  // 65535, so it never overflows 32 bits. For {300, 300}: 300, then 90000 > 65535 is refused. An
  // empty shape leaves it at 1.
  for (std::uint16_t e : shape) {
    product *= e;
    if (product > kU16Max) return invalid(std::string(kShapeOverflow));
  }
  if (!record.kind) return invalid(std::string(kKindMissing));

  auto alignment = static_cast<dtype::Alignment>(align);
  auto itemsize = static_cast<std::uint16_t>(record.itemsize);

  if (const auto* s = std::get_if<v1::DtypeScalar>(&*record.kind)) {
    auto code = static_cast<std::uint32_t>(s->kind);
    if (code == 0 || code > v1::kDtypeScalarKindMax) return invalid(std::string(kUnknownScalarKind));
    // kind_from_code's result is dereferenced directly; only codes that pass the range test above
    // reach it.
    dtype::DtypeScalarKind kind = *dtype::kind_from_code(static_cast<std::uint8_t>(code - 1));
    if (s->endianness == static_cast<std::int32_t>(v1::Endianness::Big))
      return invalid(std::string(kBigEndian));
    if (s->endianness != static_cast<std::int32_t>(v1::Endianness::Little))
      return invalid(std::string(kUnknownEndianness));
    dtype::Alignment natural_align = dtype::kind_alignment(kind);
    if (alignment != natural_align)
      return invalid(util::fmt::format(kScalarAlignment, align, natural_align,
                                       dtype::kind_debug_name(kind)));
    // For example, a kind of itemsize 4 with shape {2, 3} has product 6, so the record must say
    // 24.
    std::uint32_t expected = std::uint32_t{dtype::kind_itemsize(kind)} * product;
    if (record.itemsize != expected)
      return invalid(util::fmt::format(kScalarItemsize, record.itemsize, expected,
                                       dtype::kind_debug_name(kind), product));
    dtype::Dtype d = dtype::Dtype::scalar(kind);
    if (auto st = d.set_shape(shape.span()); !st)
      return invalid(util::fmt::format(kInvalidShape, st.error().message()));
    return d;
  }

  // Kind is present and the scalar case returned, so the struct alternative is the one held.
  const auto& s = std::get<v1::DtypeStruct>(*record.kind);
  std::vector<dtype::DtypeField> fields;
  fields.reserve(s.fields.size());
  for (const auto& f : s.fields) {
    if (f.offset > kU16Max) return invalid(std::string(kFieldOffset));
    if (!f.dtype) return invalid(std::string(kFieldDtypeMissing));
    dtype::Dtype fd = QEL_TRY(dtype_from_proto(*f.dtype));
    fields.push_back(dtype::DtypeField{f.name, static_cast<std::uint16_t>(f.offset), std::move(fd)});
  }
  auto built = dtype::Dtype::new_struct(std::move(fields), shape.span(), itemsize, alignment);
  if (!built) return invalid(util::fmt::format(kInvalidDtype, built.error().message()));
  if (auto st = built->set_shape(shape.span()); !st)
    return invalid(util::fmt::format(kInvalidShape, st.error().message()));
  return std::move(*built);
}

}  // namespace qel::archive::schema::conversions
