// Protocol Buffers wire format: varints, keys, length-delimited values,
// skipping of unknown fields and the decode error with its field path.
//
// Decoding follows proto3 rules with a nesting budget; the error texts are
// part of what users see (inside "IO error: {}"), so they are fixed here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel::archive::schema::wire {

enum class WireType : std::uint8_t {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5,
};

std::string_view wire_type_name(WireType wt);

// A decode failure: a description plus the fields that carried it, innermost
// first.
class DecodeError {
 public:
  explicit DecodeError(std::string description) : description_(std::move(description)) {}

  void push(const char* message, const char* field) { stack_.emplace_back(message, field); }
  const std::string& description() const { return description_; }

  // "failed to decode Protobuf message: Msg.field: ...: description"
  std::string text() const;

 private:
  std::string description_;
  std::vector<std::pair<const char*, const char*>> stack_;
};

template <typename T>
using DecodeResult = std::expected<T, DecodeError>;
using DecodeStatus = std::expected<void, DecodeError>;

inline std::unexpected<DecodeError> decode_error(std::string description) {
  return std::unexpected<DecodeError>(DecodeError(std::move(description)));
}

// Remaining bytes of the message being decoded. Nested messages are decoded
// from the same cursor and checked against their end afterwards.
struct Cursor {
  const std::uint8_t* pos;
  const std::uint8_t* end;

  explicit Cursor(std::span<const std::uint8_t> bytes)
      : pos(bytes.data()), end(bytes.data() + bytes.size()) {}
  std::size_t remaining() const { return static_cast<std::size_t>(end - pos); }
};

// Nesting budget: each nested message or skipped group costs one level.
struct DecodeContext {
  static constexpr std::uint32_t kRecursionLimit = 100;
  std::uint32_t budget = kRecursionLimit;

  DecodeStatus limit_reached() const;
  DecodeContext enter_recursion() const { return DecodeContext{budget - 1}; }
};

// --- decoding primitives ---------------------------------------------------

DecodeResult<std::uint64_t> decode_varint(Cursor& c);

struct Key {
  std::uint32_t tag;
  WireType wire_type;
};
DecodeResult<Key> decode_key(Cursor& c);

DecodeStatus check_wire_type(WireType expected, WireType actual);

DecodeStatus skip_field(WireType wt, std::uint32_t tag, Cursor& c, DecodeContext ctx);

DecodeStatus merge_uint64(WireType wt, std::uint64_t& value, Cursor& c);
DecodeStatus merge_uint32(WireType wt, std::uint32_t& value, Cursor& c);
DecodeStatus merge_int32(WireType wt, std::int32_t& value, Cursor& c);
DecodeStatus merge_string(WireType wt, std::string& value, Cursor& c);
// Packed (length-delimited run of varints) and unpacked values both append.
DecodeStatus merge_repeated_uint64(WireType wt, std::vector<std::uint64_t>& values,
                                   Cursor& c, DecodeContext ctx);
DecodeStatus merge_repeated_uint32(WireType wt, std::vector<std::uint32_t>& values,
                                   Cursor& c, DecodeContext ctx);

// Reads a length, then runs `field(key)` for every field up to that length.
// The nested fields read from the whole cursor; overrunning the length is
// detected afterwards, as "delimited length exceeded".
template <typename FieldFn>
DecodeStatus merge_loop(Cursor& c, FieldFn&& field) {
  auto len = decode_varint(c);
  if (!len) return std::unexpected(std::move(len).error());
  std::size_t remaining = c.remaining();
  if (*len > remaining) return decode_error("buffer underflow");
  std::size_t limit = remaining - static_cast<std::size_t>(*len);
  while (c.remaining() > limit) {
    auto st = field();
    if (!st) return st;
  }
  if (c.remaining() != limit) return decode_error("delimited length exceeded");
  return {};
}

// Merges a nested message: `Msg` needs a member
// `DecodeStatus merge_field(uint32_t tag, WireType, Cursor&, DecodeContext)`.
template <typename Msg>
DecodeStatus merge_message(WireType wt, Msg& msg, Cursor& c, DecodeContext ctx) {
  if (auto st = check_wire_type(WireType::LengthDelimited, wt); !st) return st;
  if (auto st = ctx.limit_reached(); !st) return st;
  DecodeContext inner = ctx.enter_recursion();
  return merge_loop(c, [&]() -> DecodeStatus {
    auto key = decode_key(c);
    if (!key) return std::unexpected(std::move(key).error());
    return msg.merge_field(key->tag, key->wire_type, c, inner);
  });
}

// Decodes a whole top-level message from exactly its bytes.
template <typename Msg>
DecodeResult<Msg> decode_message(std::span<const std::uint8_t> bytes) {
  Msg msg{};
  Cursor c(bytes);
  DecodeContext ctx;
  while (c.remaining() > 0) {
    auto key = decode_key(c);
    if (!key) return std::unexpected(std::move(key).error());
    if (auto st = msg.merge_field(key->tag, key->wire_type, c, ctx); !st)
      return std::unexpected(std::move(st).error());
  }
  return msg;
}

// Attaches a field entry to an error travelling out of that field.
inline DecodeStatus with_field(DecodeStatus st, const char* message, const char* field) {
  if (!st) st.error().push(message, field);
  return st;
}

// --- encoding primitives ---------------------------------------------------

using Buffer = std::vector<std::uint8_t>;

std::size_t varint_len(std::uint64_t v);
void encode_varint(std::uint64_t v, Buffer& out);
inline std::size_t key_len(std::uint32_t tag) { return varint_len(std::uint64_t{tag} << 3); }
inline void encode_key(std::uint32_t tag, WireType wt, Buffer& out) {
  encode_varint((std::uint64_t{tag} << 3) | static_cast<std::uint64_t>(wt), out);
}
// Enum values go out sign-extended to 64 bits.
inline std::uint64_t enum_bits(std::int32_t v) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
}

// Length of a length-delimited value whose payload is `payload` bytes.
inline std::size_t delimited_len(std::size_t payload) { return varint_len(payload) + payload; }

template <typename T>
std::size_t packed_payload_len(const std::vector<T>& values) {
  std::size_t n = 0;
  for (auto v : values) n += varint_len(v);
  return n;
}

// Repeated scalars are written packed; an empty sequence is not written.
template <typename T>
std::size_t packed_field_len(std::uint32_t tag, const std::vector<T>& values) {
  if (values.empty()) return 0;
  return key_len(tag) + delimited_len(packed_payload_len(values));
}

template <typename T>
void encode_packed(std::uint32_t tag, const std::vector<T>& values, Buffer& out) {
  if (values.empty()) return;
  encode_key(tag, WireType::LengthDelimited, out);
  encode_varint(packed_payload_len(values), out);
  for (auto v : values) encode_varint(v, out);
}

// Scalar fields with value zero are not written.
inline std::size_t varint_field_len(std::uint32_t tag, std::uint64_t v) {
  return v == 0 ? 0 : key_len(tag) + varint_len(v);
}
inline void encode_varint_field(std::uint32_t tag, std::uint64_t v, Buffer& out) {
  if (v == 0) return;
  encode_key(tag, WireType::Varint, out);
  encode_varint(v, out);
}

}  // namespace qel::archive::schema::wire
