/*
 * Field merging and canonical encoding for the v1 header records, built on the wire helpers. When
 * decoding, a record's merge_field is called once per key; known tags merge into members and every
 * other tag goes through skip_field. Singular nested messages merge later occurrences into the
 * value already there, and repeated ones append one record per occurrence. Encoding takes two
 * passes: encoded_len gives the exact byte count, so a parent can write the length prefix before
 * encode_raw writes the bytes, and each pair must emit fields in the same order and with the same
 * presence tests.
 */
#include "archive/schema/v1.hpp"

#include "util/fmt.hpp"

namespace qel::archive::schema::v1 {

using wire::delimited_len;
using wire::encode_key;
using wire::encode_varint;
using wire::encode_varint_field;
using wire::enum_bits;
using wire::key_len;
using wire::merge_message;
using wire::skip_field;
using wire::varint_field_len;
using wire::with_field;

namespace {

// Length of a present nested message field: key, length varint, payload.
template <typename Msg>
std::size_t message_field_len(std::uint32_t tag, const Msg& msg) {
  // Must count exactly the bytes that encode_message_field writes, or a parent's length prefix
  // will not match its body.
  return key_len(tag) + delimited_len(msg.encoded_len());
}

template <typename Msg>
void encode_message_field(std::uint32_t tag, const Msg& msg, Buffer& out) {
  encode_key(tag, WireType::LengthDelimited, out);
  // The length comes from encoded_len and the bytes from encode_raw, so those two must agree for
  // the framing to hold.
  encode_varint(msg.encoded_len(), out);
  msg.encode_raw(out);
}

// An empty message is written as its key and length 0.
void encode_empty_field(std::uint32_t tag, Buffer& out) {
  encode_key(tag, WireType::LengthDelimited, out);
  // A single 0 byte is the varint for length zero, which is why empty_field_len counts the key
  // plus 1.
  out.push_back(0);
}
std::size_t empty_field_len(std::uint32_t tag) { return key_len(tag) + 1; }

// Singular message field: later occurrences merge into the record present.
template <typename Msg>
DecodeStatus merge_optional(WireType wt, std::optional<Msg>& field, Cursor& c,
                            DecodeContext ctx) {
  // The first occurrence creates a default record; later occurrences merge into that same record
  // instead of replacing it.
  if (!field) field.emplace();
  return merge_message(wt, *field, c, ctx);
}

}  // namespace

// These cases follow the ArchiveType values; any other number is shown with its value, for example
// 7 becomes "Err(UnknownEnumValue(7))".
std::string archive_type_debug(std::int32_t value) {
  switch (value) {
    case 0: return "Ok(Unspecified)";
    case 1: return "Ok(BlockTable)";
    case 2: return "Ok(ArrayV1)";
    default: return util::fmt::format("Err(UnknownEnumValue({}))", value);
  }
}

// --- Empty -----------------------------------------------------------------

DecodeStatus Empty::merge_field(std::uint32_t tag, WireType wt, Cursor& c, DecodeContext ctx) {
  // Empty has no fields, so every tag is skipped, though skipping still fails on malformed input.
  return skip_field(wt, tag, c, ctx);
}

// --- FileMetadata ----------------------------------------------------------

DecodeStatus FileMetadata::merge_field(std::uint32_t tag, WireType wt, Cursor& c,
                                       DecodeContext ctx) {
  switch (tag) {
    case 1:
      // The value is kept as a raw int32, so unknown archive types survive decoding and are left
      // for the caller to test.
      return with_field(wire::merge_int32(wt, archive_type, c), "FileMetadata", "archive_type");
    case 2:
      return with_field(wire::merge_uint64(wt, lib_version_semver, c), "FileMetadata",
                        "lib_version_semver");
    default: return skip_field(wt, tag, c, ctx);
  }
}

std::size_t FileMetadata::encoded_len() const {
  // Sizes the two fields in the same order, and after the same enum_bits conversion, that
  // encode_raw uses.
  return varint_field_len(1, enum_bits(archive_type)) + varint_field_len(2, lib_version_semver);
}

void FileMetadata::encode_raw(Buffer& out) const {
  encode_varint_field(1, enum_bits(archive_type), out);
  encode_varint_field(2, lib_version_semver, out);
}

// --- ArrayHeader -----------------------------------------------------------

DecodeStatus ArrayHeader::merge_field(std::uint32_t tag, WireType wt, Cursor& c,
                                      DecodeContext ctx) {
  switch (tag) {
    case 1:
      // Accepts both packed and one-varint-per-key encodings; occurrences append in order.
      return with_field(wire::merge_repeated_uint64(wt, shape, c, ctx), "ArrayHeader", "shape");
    case 2:
      return with_field(wire::merge_repeated_uint64(wt, block_shape, c, ctx), "ArrayHeader",
                        "block_shape");
    default: return skip_field(wt, tag, c, ctx);
  }
}

std::size_t ArrayHeader::encoded_len() const {
  // Both vectors are always written in packed form.
  return wire::packed_field_len(1, shape) + wire::packed_field_len(2, block_shape);
}

void ArrayHeader::encode_raw(Buffer& out) const {
  wire::encode_packed(1, shape, out);
  wire::encode_packed(2, block_shape, out);
}

// --- DtypeScalar -----------------------------------------------------------

DecodeStatus DtypeScalar::merge_field(std::uint32_t tag, WireType wt, Cursor& c,
                                      DecodeContext ctx) {
  switch (tag) {
    case 1: return with_field(wire::merge_int32(wt, kind, c), "DtypeScalar", "kind");
    case 2:
      return with_field(wire::merge_int32(wt, endianness, c), "DtypeScalar", "endianness");
    default: return skip_field(wt, tag, c, ctx);
  }
}

std::size_t DtypeScalar::encoded_len() const {
  // The enum values pass through enum_bits here and in encode_raw alike, so the size matches the
  // written bytes.
  return varint_field_len(1, enum_bits(kind)) + varint_field_len(2, enum_bits(endianness));
}

void DtypeScalar::encode_raw(Buffer& out) const {
  encode_varint_field(1, enum_bits(kind), out);
  encode_varint_field(2, enum_bits(endianness), out);
}

// --- DtypeStruct -----------------------------------------------------------

bool DtypeStruct::operator==(const DtypeStruct& other) const { return fields == other.fields; }

DecodeStatus DtypeStruct::merge_field(std::uint32_t tag, WireType wt, Cursor& c,
                                      DecodeContext ctx) {
  switch (tag) {
    case 1: {
      // Repeated message: one new record per occurrence.
      DecodeStatus st = wire::check_wire_type(WireType::LengthDelimited, wt);
      if (st) {
        DtypeStructField field;
        st = merge_message(wt, field, c, ctx);
        if (st) fields.push_back(std::move(field));
      }
      return with_field(std::move(st), "DtypeStruct", "fields");
    }
    default: return skip_field(wt, tag, c, ctx);
  }
}

std::size_t DtypeStruct::encoded_len() const {
  std::size_t n = 0;
  for (const auto& f : fields) n += message_field_len(1, f);
  return n;
}

void DtypeStruct::encode_raw(Buffer& out) const {
  for (const auto& f : fields) encode_message_field(1, f, out);
}

// --- Dtype -----------------------------------------------------------------

DecodeStatus Dtype::merge_field(std::uint32_t tag, WireType wt, Cursor& c, DecodeContext ctx) {
  switch (tag) {
    case 1: {
      DecodeStatus st;
      // This is a oneof. If the same member is already held, the data merges into it; otherwise a
      // fresh value replaces whatever was there, so a struct followed by a scalar ends as a
      // scalar.
      if (kind && std::holds_alternative<DtypeScalar>(*kind)) {
        st = merge_message(wt, std::get<DtypeScalar>(*kind), c, ctx);
      } else {
        DtypeScalar value;
        st = merge_message(wt, value, c, ctx);
        // Assigned only on success, so a failed merge keeps the previous kind.
        if (st) kind = std::move(value);
      }
      return with_field(std::move(st), "Dtype", "kind");
    }
    case 2: {
      DecodeStatus st;
      if (kind && std::holds_alternative<DtypeStruct>(*kind)) {
        st = merge_message(wt, std::get<DtypeStruct>(*kind), c, ctx);
      } else {
        DtypeStruct value;
        st = merge_message(wt, value, c, ctx);
        if (st) kind = std::move(value);
      }
      return with_field(std::move(st), "Dtype", "kind");
    }
    // Shape may arrive packed or unpacked.
    case 3: return with_field(wire::merge_repeated_uint32(wt, shape, c, ctx), "Dtype", "shape");
    case 4: return with_field(wire::merge_uint32(wt, itemsize, c), "Dtype", "itemsize");
    case 5: return with_field(wire::merge_uint32(wt, alignment, c), "Dtype", "alignment");
    default: return skip_field(wt, tag, c, ctx);
  }
}

std::size_t Dtype::encoded_len() const {
  std::size_t n = 0;
  // An absent kind writes nothing, and get_if with its else branch covers both alternatives.
  if (kind) {
    if (const auto* s = std::get_if<DtypeScalar>(&*kind))
      n += message_field_len(1, *s);
    else
      n += message_field_len(2, std::get<DtypeStruct>(*kind));
  }
  n += wire::packed_field_len(3, shape);
  n += varint_field_len(4, itemsize);
  n += varint_field_len(5, alignment);
  return n;
}

void Dtype::encode_raw(Buffer& out) const {
  if (kind) {
    if (const auto* s = std::get_if<DtypeScalar>(&*kind))
      encode_message_field(1, *s, out);
    else
      encode_message_field(2, std::get<DtypeStruct>(*kind), out);
  }
  wire::encode_packed(3, shape, out);
  encode_varint_field(4, itemsize, out);
  encode_varint_field(5, alignment, out);
}

// --- DtypeStruct.Field -----------------------------------------------------

DecodeStatus DtypeStructField::merge_field(std::uint32_t tag, WireType wt, Cursor& c,
                                           DecodeContext ctx) {
  switch (tag) {
    case 1: return with_field(wire::merge_string(wt, name, c), "Field", "name");
    case 2: return with_field(wire::merge_uint32(wt, offset, c), "Field", "offset");
    case 3: return with_field(merge_optional(wt, dtype, c, ctx), "Field", "dtype");
    default: return skip_field(wt, tag, c, ctx);
  }
}

std::size_t DtypeStructField::encoded_len() const {
  std::size_t n = 0;
  // An empty name is left out, and encode_raw uses the same test, so decoding a record without tag
  // 1 gives back the empty name.
  if (!name.empty()) n += key_len(1) + delimited_len(name.size());
  n += varint_field_len(2, offset);
  if (dtype) n += message_field_len(3, *dtype);
  return n;
}

void DtypeStructField::encode_raw(Buffer& out) const {
  if (!name.empty()) {
    encode_key(1, WireType::LengthDelimited, out);
    encode_varint(name.size(), out);
    out.insert(out.end(), name.begin(), name.end());
  }
  encode_varint_field(2, offset, out);
  if (dtype) encode_message_field(3, *dtype, out);
}

// --- Codec -----------------------------------------------------------------

DecodeStatus Codec::merge_field(std::uint32_t tag, WireType wt, Cursor& c, DecodeContext ctx) {
  switch (tag) {
    // Zstd is an empty message, so only its presence is recorded.
    case 1: return with_field(merge_optional(wt, zstd, c, ctx), "Codec", "kind");
    default: return skip_field(wt, tag, c, ctx);
  }
}

// Only a present zstd member produces bytes.
std::size_t Codec::encoded_len() const { return zstd ? empty_field_len(1) : 0; }

void Codec::encode_raw(Buffer& out) const {
  if (zstd) encode_empty_field(1, out);
}

// --- Filter ----------------------------------------------------------------

DecodeStatus Filter::merge_field(std::uint32_t tag, WireType wt, Cursor& c, DecodeContext ctx) {
  switch (tag) {
    case 1:
    case 2: {
      // Both members are empty messages; merging one only skips its content.
      Empty value;
      DecodeStatus st = merge_message(wt, value, c, ctx);
      // The tag number is the Kind value (1 ByteShuffle, 2 BitShuffle). A later occurrence
      // overrides an earlier one, and a failed merge leaves kind as it was.
      if (st) kind = static_cast<Kind>(tag);
      return with_field(std::move(st), "Filter", "kind");
    }
    default: return skip_field(wt, tag, c, ctx);
  }
}

std::size_t Filter::encoded_len() const {
  // The Kind value is used directly as the field tag.
  return kind ? empty_field_len(static_cast<std::uint32_t>(*kind)) : 0;
}

void Filter::encode_raw(Buffer& out) const {
  if (kind) encode_empty_field(static_cast<std::uint32_t>(*kind), out);
}

// --- BlockTableHeader ------------------------------------------------------

DecodeStatus BlockTableHeader::merge_field(std::uint32_t tag, WireType wt, Cursor& c,
                                           DecodeContext ctx) {
  switch (tag) {
    case 1: return with_field(merge_optional(wt, dtype, c, ctx), "BlockTableHeader", "dtype");
    case 2:
      return with_field(wire::merge_uint64(wt, nitems, c), "BlockTableHeader", "nitems");
    case 3:
      return with_field(wire::merge_uint64(wt, block_size, c), "BlockTableHeader",
                        "block_size");
    case 4: return with_field(merge_optional(wt, codec, c, ctx), "BlockTableHeader", "codec");
    case 5: {
      // Each occurrence appends one filter, so filters keep the order they had in the bytes.
      DecodeStatus st = wire::check_wire_type(WireType::LengthDelimited, wt);
      if (st) {
        Filter f;
        st = merge_message(wt, f, c, ctx);
        if (st) filters.push_back(f);
      }
      return with_field(std::move(st), "BlockTableHeader", "filters");
    }
    // Tag 6 has no case here and is skipped like any unknown tag.
    case 7:
      // Sectioned is an empty message; only whether it appeared is kept.
      return with_field(merge_optional(wt, sectioned, c, ctx), "BlockTableHeader",
                        "body_description");
    default: return skip_field(wt, tag, c, ctx);
  }
}

// Sums the fields in the same order and under the same presence tests as encode_raw below.
std::size_t BlockTableHeader::encoded_len() const {
  std::size_t n = 0;
  if (dtype) n += message_field_len(1, *dtype);
  n += varint_field_len(2, nitems);
  n += varint_field_len(3, block_size);
  if (codec) n += message_field_len(4, *codec);
  for (const auto& f : filters) n += message_field_len(5, f);
  if (sectioned) n += empty_field_len(7);
  return n;
}

void BlockTableHeader::encode_raw(Buffer& out) const {
  if (dtype) encode_message_field(1, *dtype, out);
  encode_varint_field(2, nitems, out);
  encode_varint_field(3, block_size, out);
  if (codec) encode_message_field(4, *codec, out);
  for (const auto& f : filters) encode_message_field(5, f, out);
  // Presence is written as the key followed by a zero length.
  if (sectioned) encode_empty_field(7, out);
}

}  // namespace qel::archive::schema::v1
