/*
 * Checks the version 1 archive schema codec against exact bytes and hand-built inputs. The
 * encoding tests compare encode_raw and length-delimited output with fixed sequences, and check
 * that encoded_len agrees with what is written. The decoding tests cover defaults for absent
 * fields, skipping of unknown fields, the merge and last-wins rules, and oneof replacement. The
 * failure tests pin the whole error text: the shared prefix, then the enclosing fields from
 * innermost to outermost, then the cause. The last two tests probe the nesting budget, once
 * through nested struct dtypes and once through skipped groups.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/schema/v1.hpp"
#include "archive/schema/wire.hpp"

namespace qel::archive::schema {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace v1;

// Returns the message with its length prefix in front, the form compared in GoldenBytes.
template <typename Msg>
Bytes framed(const Msg& msg) {
  Bytes out;
  encode_length_delimited(msg, out);
  return out;
}

// Returns the decoder's error text, or the marker "<decoded>" when decoding succeeds, so an input
// that is wrongly accepted fails the text comparison without a separate check.
template <typename Msg>
std::string decode_failure(const Bytes& bytes) {
  auto r = decode<Msg>(bytes);
  if (r) return "<decoded>";
  return r.error().text();
}

// Every decode error text starts with this prefix, so the tests spell out only the field path and
// the cause.
const std::string kPrefix = "failed to decode Protobuf message: ";

// Builds a scalar Dtype record with the given kind, itemsize and alignment; the scalar's second
// member is fixed at 1.
Dtype scalar_record(std::int32_t kind, std::uint32_t itemsize, std::uint32_t alignment) {
  Dtype d;
  d.kind = DtypeScalar{kind, 1};
  d.itemsize = itemsize;
  d.alignment = alignment;
  return d;
}

// Header shared by most tests: kind 10 with itemsize and alignment 4, and 4096 items in blocks of
// 1024, which is four blocks. The codec is set to its Empty member, sectioned is set, and the
// filters are the ones passed in.
BlockTableHeader f32_header(std::vector<Filter> filters) {
  BlockTableHeader h;
  h.dtype = scalar_record(10, 4, 4);
  h.nitems = 4096;
  h.block_size = 1024;
  h.codec = Codec{Empty{}};
  h.filters = std::move(filters);
  h.sectioned = Empty{};
  return h;
}

// --- canonical bytes -------------------------------------------------------

TEST(SchemaEncode, GoldenBytes) {
  // Each expected sequence is the framing length followed by the message bytes, so any change to
  // field numbers, wire types or varint widths breaks these comparisons.
  EXPECT_EQ(framed(FileMetadata{2, 0x20000}), (Bytes{0x06, 0x08, 0x02, 0x10, 0x80, 0x80, 0x08}));
  EXPECT_EQ(framed(ArrayHeader{{100, 200}, {32, 64}}),
            (Bytes{0x09, 0x0A, 0x03, 0x64, 0xC8, 0x01, 0x12, 0x02, 0x20, 0x40}));
  EXPECT_EQ(framed(ArrayHeader{{4096}, {1024}}),
            (Bytes{0x08, 0x0A, 0x02, 0x80, 0x20, 0x12, 0x02, 0x80, 0x08}));
  EXPECT_EQ(framed(f32_header({Filter{Filter::Kind::ByteShuffle}})),
            (Bytes{0x1C, 0x0A, 0x0A, 0x0A, 0x04, 0x08, 0x0A, 0x10, 0x01, 0x20, 0x04,
                   0x28, 0x04, 0x10, 0x80, 0x20, 0x18, 0x80, 0x08, 0x22, 0x02, 0x0A,
                   0x00, 0x2A, 0x02, 0x0A, 0x00, 0x3A, 0x00}));
  // An empty message is the single length byte 0.
  EXPECT_EQ(framed(ArrayHeader{}), (Bytes{0x00}));
}

TEST(SchemaEncode, FilterRecordsAndNoFilters) {
  Bytes with_bit;
  // Only the last six bytes are compared: they hold the filter record and the body description,
  // which come after the fields already pinned in GoldenBytes.
  f32_header({Filter{Filter::Kind::BitShuffle}}).encode_raw(with_bit);
  Bytes tail(with_bit.end() - 6, with_bit.end());
  EXPECT_EQ(tail, (Bytes{0x2A, 0x02, 0x12, 0x00, 0x3A, 0x00}));

  // Without filters there is no field 5, but codec and body_description stay.
  Bytes without;
  f32_header({}).encode_raw(without);
  EXPECT_EQ(without, (Bytes{0x0A, 0x0A, 0x0A, 0x04, 0x08, 0x0A, 0x10, 0x01, 0x20, 0x04, 0x28, 0x04,
                            0x10, 0x80, 0x20, 0x18, 0x80, 0x08, 0x22, 0x02, 0x0A, 0x00, 0x3A, 0x00}));
}

TEST(SchemaEncode, StructDtypeContent) {
  DtypeStruct s;
  s.fields.push_back(DtypeStructField{"a", 0, scalar_record(5, 1, 1)});
  s.fields.push_back(DtypeStructField{"b", 4, scalar_record(7, 4, 4)});
  Dtype d;
  d.kind = s;
  d.itemsize = 8;
  d.alignment = 4;
  Bytes out;
  d.encode_raw(out);
  EXPECT_EQ(out, (Bytes{0x12, 0x24, 0x0A, 0x0F, 0x0A, 0x01, 0x61, 0x1A, 0x0A, 0x0A, 0x04, 0x08,
                        0x05, 0x10, 0x01, 0x20, 0x01, 0x28, 0x01, 0x0A, 0x11, 0x0A, 0x01, 0x62,
                        0x10, 0x04, 0x1A, 0x0A, 0x0A, 0x04, 0x08, 0x07, 0x10, 0x01, 0x20, 0x04,
                        0x28, 0x04, 0x20, 0x08, 0x28, 0x04}));
  // encoded_len is checked against the real output for a record with nested struct fields, not
  // only for flat records.
  EXPECT_EQ(d.encoded_len(), out.size());
}

TEST(SchemaEncode, NegativeEnumTakesTenBytes) {
  Bytes out;
  // A negative enum value is sign-extended to 64 bits before varint encoding, so -1 takes ten
  // bytes after the key and still decodes back to -1.
  FileMetadata{-1, 0}.encode_raw(out);
  EXPECT_EQ(out, (Bytes{0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
  auto back = decode<FileMetadata>(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->archive_type, -1);
}

TEST(SchemaEncode, RoundTrip) {
  // Filter{} adds a default-constructed filter beside the two named kinds.
  BlockTableHeader h = f32_header({Filter{Filter::Kind::ByteShuffle}, Filter{Filter::Kind::BitShuffle}, Filter{}});
  DtypeStruct s;
  // The first name has bytes above 0x7F that form valid UTF-8, and the second field has an empty
  // name and no dtype, so the round trip covers non-ASCII text and an absent nested record.
  s.fields.push_back(DtypeStructField{"x\xC3\xA9", 70, scalar_record(14, 1, 1)});
  s.fields.push_back(DtypeStructField{"", 0, std::nullopt});
  h.dtype->kind = s;
  // A shape holding 0 and 65535 and the largest 64-bit nitems carry the extremes of each integer
  // field through encode and decode.
  h.dtype->shape = {3, 0, 65535};
  h.nitems = ~0ull;
  Bytes raw;
  h.encode_raw(raw);
  EXPECT_EQ(raw.size(), h.encoded_len());
  auto back = decode<BlockTableHeader>(raw);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, h);
}

// --- decoding --------------------------------------------------------------

TEST(SchemaDecode, EmptyBytesGiveDefaults) {
  // Decoding zero bytes succeeds and leaves every field at its default, including empty repeated
  // fields.
  auto m = decode<FileMetadata>({});
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, FileMetadata{});
  auto a = decode<ArrayHeader>({});
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->shape.empty() && a->block_shape.empty());
}

TEST(SchemaDecode, UnknownFieldsAreSkipped) {
  Bytes base;
  f32_header({}).encode_raw(base);
  // Unknown field numbers of every wire type are each inserted both before and after a valid
  // header; this includes a group that holds a nested group.
  const std::vector<Bytes> extras = {
      {0x30, 0x05},                                            // field 6, varint
      {0x40, 0xFF, 0x01},                                      // field 8, varint
      {0x41, 1, 2, 3, 4, 5, 6, 7, 8},                          // field 8, 64-bit
      {0x42, 0x02, 0xAA, 0xBB},                                // field 8, length-delimited
      {0x45, 1, 2, 3, 4},                                      // field 8, 32-bit
      {0x43, 0x08, 0x01, 0x13, 0x10, 0x02, 0x14, 0x44},        // group 8 with a nested group 2
  };
  for (const auto& extra : extras) {
    Bytes bytes = extra;
    bytes.insert(bytes.end(), base.begin(), base.end());
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    // The result must equal the header without extras, which shows that skipping consumed exactly
    // each unknown field.
    auto h = decode<BlockTableHeader>(bytes);
    ASSERT_TRUE(h) << h.error().text();
    EXPECT_EQ(*h, f32_header({}));
  }
}

TEST(SchemaDecode, UnpackedAndPackedRunsConcatenate) {
  // A repeated varint field accepts single entries and packed runs in any mix, and values are
  // appended in the order they appear. The last value, 2^32, shows that entries are 64-bit.
  Bytes bytes = {0x08, 0x03, 0x0A, 0x02, 0x04, 0x05, 0x08, 0x80, 0x80, 0x80, 0x80, 0x10};
  auto a = decode<ArrayHeader>(bytes);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->shape, (std::vector<std::uint64_t>{3, 4, 5, 1ull << 32}));
}

TEST(SchemaDecode, Uint32KeepsLowBitsAndEnumsKeepUnknownValues) {
  // Dtype.itemsize = 2^32 decodes as 0.
  auto d = decode<Dtype>(Bytes{0x20, 0x80, 0x80, 0x80, 0x80, 0x10});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->itemsize, 0u);
  // An archive_type with no known name is kept as its raw number rather than refused.
  // archive_type_debug shows known values by name and all others, negative ones included, as
  // unknown.
  auto m = decode<FileMetadata>(Bytes{0x08, 0x07, 0x10, 0x05});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->archive_type, 7);
  EXPECT_EQ(archive_type_debug(7), "Err(UnknownEnumValue(7))");
  EXPECT_EQ(archive_type_debug(1), "Ok(BlockTable)");
  EXPECT_EQ(archive_type_debug(-1), "Err(UnknownEnumValue(-1))");
}

TEST(SchemaDecode, LastScalarWinsAndMessagesMerge) {
  // itemsize twice; alignment; dtype sent twice merges.
  Bytes bytes = {0x0A, 0x04, 0x20, 0x01, 0x20, 0x04, 0x0A, 0x02, 0x28, 0x04};
  // The later itemsize replaces the earlier one, while the second dtype record merges into the
  // first: it keeps that record's itemsize and adds alignment.
  auto h = decode<BlockTableHeader>(bytes);
  ASSERT_TRUE(h);
  ASSERT_TRUE(h->dtype);
  EXPECT_EQ(h->dtype->itemsize, 4u);
  EXPECT_EQ(h->dtype->alignment, 4u);
}

TEST(SchemaDecode, OneofMemberReplacesOther) {
  // kind Struct (one field named "a"), then kind Scalar.
  Bytes bytes = {0x12, 0x05, 0x0A, 0x03, 0x0A, 0x01, 0x61, 0x0A, 0x02, 0x08, 0x03};
  // A later oneof member discards the earlier one entirely, so nothing of the struct remains.
  auto d = decode<Dtype>(bytes);
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->kind);
  ASSERT_TRUE(std::holds_alternative<DtypeScalar>(*d->kind));
  EXPECT_EQ(std::get<DtypeScalar>(*d->kind).kind, 3);
  // The same member twice merges.
  Bytes twice = {0x0A, 0x02, 0x08, 0x03, 0x0A, 0x02, 0x10, 0x01};
  // Two records for the same oneof member merge field by field, so both values are kept.
  auto t = decode<Dtype>(twice);
  ASSERT_TRUE(t);
  EXPECT_EQ(std::get<DtypeScalar>(*t->kind), (DtypeScalar{3, 1}));
}

TEST(SchemaDecode, EmptyMembersSkipTheirContent) {
  // Each member whose record type carries no data is given bytes inside it; decoding accepts them,
  // sets the member and discards the content.
  Bytes bytes = {0x22, 0x06, 0x0A, 0x04, 0x08, 0x01, 0x10, 0x02,  // codec Zstd{junk}
                 0x2A, 0x04, 0x12, 0x02, 0x08, 0x01,              // filter BitShuffle{junk}
                 0x3A, 0x02, 0x08, 0x09};                         // Sectioned{junk}
  auto h = decode<BlockTableHeader>(bytes);
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_TRUE(h->codec && h->codec->zstd);
  ASSERT_EQ(h->filters.size(), 1u);
  EXPECT_EQ(h->filters[0].kind, Filter::Kind::BitShuffle);
  EXPECT_TRUE(h->sectioned);
}

// One refused input: the label printed on failure, the bytes, and the error text expected after
// kPrefix.
struct FailureCase {
  const char* what;
  Bytes bytes;
  std::string expected;
};

// Error texts list the enclosing fields innermost first, each as Message.field, before the cause.
// Errors that come while reading a top-level key or skipping an unknown field carry no path.
TEST(SchemaDecode, FailureTexts) {
  // The varint cases refuse more than ten bytes, and a tenth byte above 1, since only one of the
  // 64 bits is left for it. The UTF-8 cases refuse invalid bytes, an encoded surrogate and an
  // overlong form.
  const std::vector<FailureCase> cases = {
      {"key byte zero", {0x00}, "invalid tag value: 0"},
      {"key above 32 bits", {0x80, 0x80, 0x80, 0x80, 0x10}, "invalid key value: 4294967296"},
      {"wire type 6", {0x0E}, "invalid wire type value: 6"},
      {"wire type 7", {0x0F}, "invalid wire type value: 7"},
      {"end group without start", {0x44}, "unexpected end group tag"},
      {"group closed by another number", {0x43, 0x4C}, "unexpected end group tag"},
      {"group never closed", {0x43}, "invalid varint"},
      {"truncated varint key", {0x80}, "invalid varint"},
      {"eleven-byte varint",
       {0x10, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
       "BlockTableHeader.nitems: invalid varint"},
      {"tenth byte above 1",
       {0x10, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02},
       "BlockTableHeader.nitems: invalid varint"},
      {"nitems as length-delimited", {0x12, 0x00},
       "BlockTableHeader.nitems: invalid wire type: LengthDelimited (expected Varint)"},
      {"dtype as varint", {0x08, 0x01},
       "BlockTableHeader.dtype: invalid wire type: Varint (expected LengthDelimited)"},
      {"filters as 32-bit", {0x2D, 0, 0, 0, 0},
       "BlockTableHeader.filters: invalid wire type: ThirtyTwoBit (expected LengthDelimited)"},
      {"endianness as length-delimited", {0x0A, 0x04, 0x0A, 0x02, 0x12, 0x00},
       "DtypeScalar.endianness: Dtype.kind: BlockTableHeader.dtype: invalid wire type: "
       "LengthDelimited (expected Varint)"},
      {"dtype shape as 64-bit", {0x0A, 0x09, 0x19, 0, 0, 0, 0, 0, 0, 0, 0},
       "Dtype.shape: BlockTableHeader.dtype: invalid wire type: SixtyFourBit (expected Varint)"},
      {"nested length beyond bytes", {0x22, 0x05, 0x0A},
       "BlockTableHeader.codec: buffer underflow"},
      {"nested message overruns its length", {0x22, 0x01, 0x0A, 0x00},
       "BlockTableHeader.codec: delimited length exceeded"},
      {"skipped length beyond bytes", {0x32, 0x05, 0x01}, "buffer underflow"},
      {"skipped fixed64 beyond bytes", {0x31, 0x01}, "buffer underflow"},
      {"field name not UTF-8",
       {0x0A, 0x08, 0x12, 0x06, 0x0A, 0x04, 0x0A, 0x02, 0xFF, 0xFE},
       "Field.name: DtypeStruct.fields: Dtype.kind: BlockTableHeader.dtype: invalid string "
       "value: data is not UTF-8 encoded"},
      {"surrogate in name", {0x0A, 0x09, 0x12, 0x07, 0x0A, 0x05, 0x0A, 0x03, 0xED, 0xA0, 0x80},
       "Field.name: DtypeStruct.fields: Dtype.kind: BlockTableHeader.dtype: invalid string "
       "value: data is not UTF-8 encoded"},
      {"overlong in name", {0x0A, 0x08, 0x12, 0x06, 0x0A, 0x04, 0x0A, 0x02, 0xC0, 0x80},
       "Field.name: DtypeStruct.fields: Dtype.kind: BlockTableHeader.dtype: invalid string "
       "value: data is not UTF-8 encoded"},
      {"filter member with bad content", {0x2A, 0x03, 0x0A, 0x01, 0x07},
       "Filter.kind: BlockTableHeader.filters: invalid wire type value: 7"},
      {"sectioned overruns", {0x3A, 0x01, 0x08, 0x01},
       "BlockTableHeader.body_description: delimited length exceeded"},
  };
  // Every case decodes as BlockTableHeader, so any path ends in one of its fields.
  for (const auto& tc : cases) {
    EXPECT_EQ(decode_failure<BlockTableHeader>(tc.bytes), kPrefix + tc.expected) << tc.what;
  }
}

TEST(SchemaDecode, PackedRunErrors) {
  // Packed-run errors name the repeated field. The cases are a varint running past the run's
  // length, a run longer than the input, a varint cut off inside the run, and a fixed-width wire
  // type for a varint field.
  EXPECT_EQ(decode_failure<ArrayHeader>({0x0A, 0x01, 0x80, 0x01}),
            kPrefix + "ArrayHeader.shape: delimited length exceeded");
  EXPECT_EQ(decode_failure<ArrayHeader>({0x0A, 0x05, 0x01}),
            kPrefix + "ArrayHeader.shape: buffer underflow");
  EXPECT_EQ(decode_failure<ArrayHeader>({0x12, 0x02, 0x80, 0x80}),
            kPrefix + "ArrayHeader.block_shape: invalid varint");
  EXPECT_EQ(decode_failure<ArrayHeader>({0x0D, 0, 0, 0, 0}),
            kPrefix + "ArrayHeader.shape: invalid wire type: ThirtyTwoBit (expected Varint)");
  // A single enum field has no packed form, so the length-delimited wire type is refused for it.
  EXPECT_EQ(decode_failure<FileMetadata>({0x0A, 0x00}),
            kPrefix + "FileMetadata.archive_type: invalid wire type: LengthDelimited (expected "
                      "Varint)");
}

// A Dtype record with `levels` struct levels above a scalar record.
Dtype nested_struct(int levels) {
  // Each pass wraps the record built so far as the only field, named f at offset 0, of a struct
  // with itemsize and alignment 1.
  Dtype d = scalar_record(5, 1, 1);
  for (int i = 0; i < levels; ++i) {
    DtypeStruct s;
    s.fields.push_back(DtypeStructField{"f", 0, std::move(d)});
    Dtype outer;
    outer.kind = std::move(s);
    outer.itemsize = 1;
    outer.alignment = 1;
    d = std::move(outer);
  }
  return d;
}

TEST(SchemaDecode, NestingBudget) {
  BlockTableHeader ok;
  // 32 struct levels decode and compare equal to the original.
  ok.dtype = nested_struct(32);
  Bytes raw;
  ok.encode_raw(raw);
  auto back = decode<BlockTableHeader>(raw);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, ok);

  BlockTableHeader deep;
  deep.dtype = nested_struct(33);
  raw.clear();
  deep.encode_raw(raw);
  // 33 levels are refused. The path names Dtype.kind first, then three entries per struct level,
  // then BlockTableHeader.dtype, 101 entries in all.
  std::string expected = kPrefix + "Dtype.kind: ";
  for (int i = 0; i < 33; ++i) expected += "Field.dtype: DtypeStruct.fields: Dtype.kind: ";
  expected += "BlockTableHeader.dtype: recursion limit reached";
  EXPECT_EQ(decode_failure<BlockTableHeader>(raw), expected);
}

TEST(SchemaDecode, SkippedGroupsSpendTheBudget) {
  // Each nested group costs one level: 100 are skipped, the 101st is refused.
  auto groups = [](int n) {
    Bytes b(n, 0x43);
    b.insert(b.end(), n, 0x44);
    return b;
  };
  EXPECT_TRUE(decode<FileMetadata>(groups(100)));
  // The refusal carries no field path, because the groups are unknown fields at the top level.
  EXPECT_EQ(decode_failure<FileMetadata>(groups(101)), kPrefix + "recursion limit reached");
}

}  // namespace
}  // namespace qel::archive::schema
