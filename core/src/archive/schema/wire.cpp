/*
 * Protobuf wire-format primitives for the v1 header records: varint coding, keys, skipping unknown
 * fields, merges for scalars, strings and repeated values, and error text. Decoding advances a
 * Cursor over a byte span. Each helper reads one field value and leaves the cursor just after it,
 * or returns an error. DecodeContext carries a recursion budget that skip_field checks before
 * every skip and lowers for each nested group. DecodeError keeps a stack of (message, field) pairs
 * that text() prints, in stored order, before the description.
 */
#include "archive/schema/wire.hpp"

#include "util/fmt.hpp"

namespace qel::archive::schema::wire {

namespace {

constexpr std::string_view kPrefix = "failed to decode Protobuf message: ";

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    std::uint8_t b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t width;
    // The second byte's bounds are narrowed to refuse overlong forms (E0 and F0), surrogates (ED)
    // and code points past U+10FFFF (F4). Lead bytes C0, C1 and F5 or above fall to the refusal
    // branch below.
    std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      width = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      width = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      width = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the data is refused before any of its bytes are read.
    if (n - i < width) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    // Every byte after the second must be a continuation byte of the form 10xxxxxx.
    for (std::size_t k = 2; k < width; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += width;
  }
  return true;
}

}  // namespace

std::string_view wire_type_name(WireType wt) {
  switch (wt) {
    case WireType::Varint: return "Varint";
    case WireType::SixtyFourBit: return "SixtyFourBit";
    case WireType::LengthDelimited: return "LengthDelimited";
    case WireType::StartGroup: return "StartGroup";
    case WireType::EndGroup: return "EndGroup";
    case WireType::ThirtyTwoBit: return "ThirtyTwoBit";
  }
  return "Unknown";
}

std::string DecodeError::text() const {
  std::string out(kPrefix);
  // Each entry prints as "message.field: ", in front of the final description.
  for (const auto& [message, field] : stack_) {
    out += message;
    out += '.';
    out += field;
    out += ": ";
  }
  out += description_;
  return out;
}

DecodeStatus DecodeContext::limit_reached() const {
  // A budget of zero means no further nesting is allowed.
  if (budget == 0) return decode_error("recursion limit reached");
  return {};
}

DecodeResult<std::uint64_t> decode_varint(Cursor& c) {
  std::uint64_t value = 0;
  // Reads at most 10 bytes, and fewer when less data remains, so it never reads past the end. If
  // every byte read has its high bit set, the loop ends with an error.
  std::size_t n = c.remaining() < 10 ? c.remaining() : 10;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = c.pos[i];
    // The tenth byte carries only the top bit of a 64-bit value.
    if (i == 9 && b > 1) return decode_error("invalid varint");
    value |= std::uint64_t{b & 0x7Fu} << (7 * i);
    if (b < 0x80) {
      // The cursor moves only when a whole varint was read.
      c.pos += i + 1;
      return value;
    }
  }
  return decode_error("invalid varint");
}

DecodeResult<Key> decode_key(Cursor& c) {
  auto key = decode_varint(c);
  if (!key) return std::unexpected(std::move(key).error());
  // The key must fit in 32 bits. Its low 3 bits are the wire type, so 6 and 7 are refused, and the
  // rest is the tag, which must not be 0. For example, key 0x08 gives tag 1, Varint.
  if (*key > 0xFFFFFFFFull) return decode_error(util::fmt::format("invalid key value: {}", *key));
  std::uint64_t wt = *key & 7;
  if (wt > 5) return decode_error(util::fmt::format("invalid wire type value: {}", wt));
  auto tag = static_cast<std::uint32_t>(*key >> 3);
  if (tag == 0) return decode_error("invalid tag value: 0");
  return Key{tag, static_cast<WireType>(wt)};
}

DecodeStatus check_wire_type(WireType expected, WireType actual) {
  if (expected != actual)
    return decode_error(util::fmt::format("invalid wire type: {} (expected {})",
                                          wire_type_name(actual), wire_type_name(expected)));
  return {};
}

DecodeStatus skip_field(WireType wt, std::uint32_t tag, Cursor& c, DecodeContext ctx) {
  // Checked on every skip, top level included; nested groups below pass a context with a lower
  // budget.
  if (auto st = ctx.limit_reached(); !st) return st;
  std::uint64_t len = 0;
  switch (wt) {
    case WireType::Varint: {
      auto v = decode_varint(c);
      if (!v) return std::unexpected(std::move(v).error());
      break;
    }
    case WireType::ThirtyTwoBit: len = 4; break;
    case WireType::SixtyFourBit: len = 8; break;
    case WireType::LengthDelimited: {
      auto v = decode_varint(c);
      if (!v) return std::unexpected(std::move(v).error());
      // The length is tested against the remaining bytes only at the shared check below.
      len = *v;
      break;
    }
    case WireType::StartGroup:
      // Skips fields until an EndGroup key that carries this group's own tag; a nested group
      // recurses.
      for (;;) {
        auto key = decode_key(c);
        if (!key) return std::unexpected(std::move(key).error());
        if (key->wire_type == WireType::EndGroup) {
          if (key->tag != tag) return decode_error("unexpected end group tag");
          break;
        }
        if (auto st = skip_field(key->wire_type, key->tag, c, ctx.enter_recursion()); !st)
          return st;
      }
      break;
    case WireType::EndGroup: return decode_error("unexpected end group tag");
  }
  // len is 0 for varints and groups, which were already consumed above.
  if (len > c.remaining()) return decode_error("buffer underflow");
  c.pos += len;
  return {};
}

DecodeStatus merge_uint64(WireType wt, std::uint64_t& value, Cursor& c) {
  if (auto st = check_wire_type(WireType::Varint, wt); !st) return st;
  auto v = decode_varint(c);
  if (!v) return std::unexpected(std::move(v).error());
  value = *v;
  return {};
}

DecodeStatus merge_uint32(WireType wt, std::uint32_t& value, Cursor& c) {
  std::uint64_t v = 0;
  if (auto st = merge_uint64(wt, v, c); !st) return st;
  // Keeps the low 32 bits only, so 2^32+5 becomes 5.
  value = static_cast<std::uint32_t>(v);
  return {};
}

DecodeStatus merge_int32(WireType wt, std::int32_t& value, Cursor& c) {
  std::uint64_t v = 0;
  if (auto st = merge_uint64(wt, v, c); !st) return st;
  // Going through uint32 restores negative values: -1 arrives as a 10-byte varint whose low 32
  // bits are 0xFFFFFFFF, which becomes -1.
  value = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  return {};
}

DecodeStatus merge_string(WireType wt, std::string& value, Cursor& c) {
  if (auto st = check_wire_type(WireType::LengthDelimited, wt); !st) return st;
  auto len = decode_varint(c);
  if (!len) return std::unexpected(std::move(len).error());
  if (*len > c.remaining()) return decode_error("buffer underflow");
  auto n = static_cast<std::size_t>(*len);
  const std::uint8_t* p = c.pos;
  // The cursor moves past the bytes even when they fail the UTF-8 test, and the value is then
  // cleared.
  c.pos += n;
  if (!valid_utf8(p, n)) {
    value.clear();
    return decode_error("invalid string value: data is not UTF-8 encoded");
  }
  value.assign(reinterpret_cast<const char*>(p), n);
  return {};
}

namespace {

template <typename T>
DecodeStatus merge_repeated(WireType wt, std::vector<T>& values, Cursor& c) {
  if (wt == WireType::LengthDelimited) {
    // Packed form: every varint in the payload is appended, cast to T.
    return merge_loop(c, [&]() -> DecodeStatus {
      auto v = decode_varint(c);
      if (!v) return std::unexpected(std::move(v).error());
      values.push_back(static_cast<T>(*v));
      return {};
    });
  }
  // Unpacked form: each key carries one varint element.
  if (auto st = check_wire_type(WireType::Varint, wt); !st) return st;
  auto v = decode_varint(c);
  if (!v) return std::unexpected(std::move(v).error());
  values.push_back(static_cast<T>(*v));
  return {};
}

}  // namespace

DecodeStatus merge_repeated_uint64(WireType wt, std::vector<std::uint64_t>& values, Cursor& c,
                                   DecodeContext) {
  return merge_repeated(wt, values, c);
}

DecodeStatus merge_repeated_uint32(WireType wt, std::vector<std::uint32_t>& values, Cursor& c,
                                   DecodeContext) {
  return merge_repeated(wt, values, c);
}

std::size_t varint_len(std::uint64_t v) {
  std::size_t n = 1;
  // Seven value bits per byte, so 127 needs 1 byte and 300 needs 2.
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

void encode_varint(std::uint64_t v, Buffer& out) {
  while (v >= 0x80) {
    // Writes the low 7 bits with the continuation bit set; the cast drops the higher bits. For
    // example, 300 becomes 0xAC 0x02.
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace qel::archive::schema::wire
