// The header messages of package qel.v1: plain records, their field merging
// (decoding) and their canonical encoding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "archive/schema/wire.hpp"

namespace qel::archive::schema::v1 {

using wire::Buffer;
using wire::Cursor;
using wire::DecodeContext;
using wire::DecodeStatus;
using wire::WireType;

// Records keep these as raw int32 values, so a decoded value may lie outside this enum.
enum class ArchiveType : std::int32_t { Unspecified = 0, BlockTable = 1, ArrayV1 = 2 };
// dtype_from_proto refuses Big and every value other than Little, and dtype_to_proto always writes
// Little.
enum class Endianness : std::int32_t { Unspecified = 0, Little = 1, Big = 2 };

// Schema value = dtype::DtypeScalarKind code + 1; 0 is unspecified.
inline constexpr std::int32_t kDtypeScalarKindUnspecified = 0;
// Highest valid stored scalar code; stored codes 1..14 correspond to kind codes 0..13 after the
// minus one.
inline constexpr std::int32_t kDtypeScalarKindMax = 14;

// Text form of a stored enum value: its name, or "UnknownEnumValue(n)".
std::string archive_type_debug(std::int32_t value);

// google.protobuf.Empty: no fields; everything inside is skipped.
struct Empty {
  // Empty holds nothing, so any two Empty values compare equal.
  bool operator==(const Empty&) const = default;
  DecodeStatus merge_field(std::uint32_t tag, WireType wt, Cursor& c, DecodeContext ctx);
};

struct FileMetadata {
  // Raw value, so unknown types are kept; archive_type_debug formats it.
  std::int32_t archive_type = 0;
  std::uint64_t lib_version_semver = 0;

  bool operator==(const FileMetadata&) const = default;
  DecodeStatus merge_field(std::uint32_t tag, WireType wt, Cursor& c, DecodeContext ctx);
  std::size_t encoded_len() const;
  void encode_raw(Buffer& out) const;
};

struct ArrayHeader {
  std::vector<std::uint64_t> shape;
  std::vector<std::uint64_t> block_shape;

  bool operator==(const ArrayHeader&) const = default;
  DecodeStatus merge_field(std::uint32_t tag, WireType wt, Cursor& c, DecodeContext ctx);
  std::size_t encoded_len() const;
  void encode_raw(Buffer& out) const;
};

struct DtypeScalar {
  // Stored as the kind code plus one, with 0 meaning unspecified.
  std::int32_t kind = 0;
  std::int32_t endianness = 0;

  bool operator==(const DtypeScalar&) const = default;
  DecodeStatus merge_field(std::uint32_t tag, WireType wt, Cursor& c, DecodeContext ctx);
  std::size_t encoded_len() const;
  void encode_raw(Buffer& out) const;
};

// Forward declaration needed because DtypeStruct holds these fields, and each field in turn holds
// an optional Dtype.
struct DtypeStructField;

struct DtypeStruct {
  std::vector<DtypeStructField> fields;

  bool operator==(const DtypeStruct& other) const;
  DecodeStatus merge_field(std::uint32_t tag, WireType wt, Cursor& c, DecodeContext ctx);
  std::size_t encoded_len() const;
  void encode_raw(Buffer& out) const;
};

struct Dtype {
  // oneof kind: Scalar (1) or Struct (2)
  using Kind = std::variant<DtypeScalar, DtypeStruct>;
  // Empty when no tag 1 or 2 was seen; dtype_from_proto refuses that case.
  std::optional<Kind> kind;
  std::vector<std::uint32_t> shape;
  // Stored as 32 bits here, but dtype_from_proto refuses anything above 65535.
  std::uint32_t itemsize = 0;
  std::uint32_t alignment = 0;

  bool operator==(const Dtype&) const = default;
  DecodeStatus merge_field(std::uint32_t tag, WireType wt, Cursor& c, DecodeContext ctx);
  std::size_t encoded_len() const;
  void encode_raw(Buffer& out) const;
};

struct DtypeStructField {
  std::string name;
  std::uint32_t offset = 0;
  // Empty when tag 3 never appeared; dtype_from_proto refuses that case.
  std::optional<Dtype> dtype;

  bool operator==(const DtypeStructField&) const = default;
  DecodeStatus merge_field(std::uint32_t tag, WireType wt, Cursor& c, DecodeContext ctx);
  std::size_t encoded_len() const;
  void encode_raw(Buffer& out) const;
};

struct Codec {
  // oneof kind: Zstd (1)
  std::optional<Empty> zstd;

  bool operator==(const Codec&) const = default;
  DecodeStatus merge_field(std::uint32_t tag, WireType wt, Cursor& c, DecodeContext ctx);
  std::size_t encoded_len() const;
  void encode_raw(Buffer& out) const;
};

struct Filter {
  // oneof kind: ByteShuffle (1) or BitShuffle (2); the index says which.
  enum class Kind : std::uint8_t { ByteShuffle = 1, BitShuffle = 2 };
  // Each Kind value doubles as the field tag it was read from.
  std::optional<Kind> kind;

  bool operator==(const Filter&) const = default;
  DecodeStatus merge_field(std::uint32_t tag, WireType wt, Cursor& c, DecodeContext ctx);
  std::size_t encoded_len() const;
  void encode_raw(Buffer& out) const;
};

struct BlockTableHeader {
  std::optional<Dtype> dtype;
  std::uint64_t nitems = 0;
  std::uint64_t block_size = 0;
  std::optional<Codec> codec;
  // Kept in the order they appeared.
  std::vector<Filter> filters;
  // oneof body_description: Sectioned (7)
  std::optional<Empty> sectioned;

  bool operator==(const BlockTableHeader&) const = default;
  DecodeStatus merge_field(std::uint32_t tag, WireType wt, Cursor& c, DecodeContext ctx);
  std::size_t encoded_len() const;
  void encode_raw(Buffer& out) const;
};

// Appends the message's length as a varint, then the message.
template <typename Msg>
void encode_length_delimited(const Msg& msg, Buffer& out) {
  std::size_t len = msg.encoded_len();
  // Reserves the length varint plus the body, so the two writes below fit without growing the
  // buffer again.
  out.reserve(out.size() + wire::delimited_len(len));
  wire::encode_varint(len, out);
  msg.encode_raw(out);
}

// Decodes one top-level message from exactly its bytes.
template <typename Msg>
wire::DecodeResult<Msg> decode(std::span<const std::uint8_t> bytes) {
  // The span must hold the whole message and nothing after it.
  return wire::decode_message<Msg>(bytes);
}

}  // namespace qel::archive::schema::v1
