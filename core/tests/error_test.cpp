/*
 * Tests the error type and its helpers. An Error carries a kind and a message, and `Error::io`
 * builds one from an OS error number. `debug()` gives an escaped, struct-like form. `QEL_TRY`
 * either returns a failure from the enclosing function or yields the success value. `expect` turns
 * a failed Result into a Panic whose text is the caller's context followed by that debug form. The
 * last test checks the placeholder formatter on integers, strings, doubles and vectors.
 */
#include "error.hpp"

#include <gtest/gtest.h>

#include "util/fmt.hpp"

namespace qel {
namespace {

TEST(Error, DisplayIsTheMessageAlone) {
  Error e(ErrorKind::InvalidArgument, "Codec level must be between 0 and 19");
  EXPECT_EQ(e.message(), "Codec level must be between 0 and 19");
  EXPECT_EQ(e.kind(), ErrorKind::InvalidArgument);
}

TEST(Error, IoFromOsError) {
  Error e = Error::io(2);
  EXPECT_EQ(e.message(), "IO error: No such file or directory (os error 2)");
  EXPECT_EQ(e.kind(), ErrorKind::Io);
}

TEST(Error, DebugFormEscapes) {
  Error e(ErrorKind::InvalidArgument, "a \"quoted\" \\ word\n");
  EXPECT_EQ(e.debug(),
            "Error { kind: InvalidArgument, message: \"a \\\"quoted\\\" \\\\ word\\n\" }");
}

TEST(Error, KindNamesInCodeOrder) {
  const char* names[] = {"InvalidIndex", "InvalidBufferSize", "TooManyDimensions",
                         "InvalidShapeOperation", "UnsupportedDtype", "InvalidArgument",
                         "Io", "InvalidArchive", "CodecError", "ExpressionTooDeep",
                         "Interrupted", "CastRefused", "InvalidType", "InvalidValue"};
  // Each index is cast straight to ErrorKind, so this pins the numbering of the kinds, starting at
  // 0, to the order of the names.
  for (int code = 0; code < static_cast<int>(std::size(names)); ++code)
    EXPECT_EQ(error::kind_name(static_cast<ErrorKind>(code)), names[code]);
}

Status fails_when(bool fail) {
  if (fail) return make_error(ErrorKind::Io, "boom");
  return {};
}

Result<int> doubled(bool fail) {
  // When fail is true, the Status error leaves doubled here and nothing after runs; the test then
  // sees the message "boom".
  QEL_TRY(fails_when(fail));
  Result<int> one = 21;
  // Used as an expression, QEL_TRY yields the success value, 21, which doubles to the expected 42.
  int v = QEL_TRY(std::move(one));
  return v * 2;
}

TEST(Error, TryPropagatesAndYields) {
  EXPECT_EQ(*doubled(false), 42);
  auto r = doubled(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "boom");
  // Pins Error to the width of one pointer.
  EXPECT_EQ(sizeof(Error), sizeof(void*));
}

TEST(Error, ExpectPanicsWithDebugForm) {
  try {
    expect(Result<int>(make_error(ErrorKind::Io, "x")), "reading");
    FAIL();
  } catch (const error::Panic& p) {
    EXPECT_EQ(p.message(), "reading: Error { kind: Io, message: \"x\" }");
  }
}

TEST(Fmt, Placeholders) {
  using util::fmt::format;
  EXPECT_EQ(format("a {} b {}", 1, "x"), "a 1 b x");
  // Whole doubles print without a fractional part, small ones without an exponent, and negative
  // zero keeps its sign.
  EXPECT_EQ(format("{} {} {} {}", 1.0, 1.5, 1e-7, -0.0), "1 1.5 0.0000001 -0");
  EXPECT_EQ(format("{}", std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(util::fmt::bracketed(std::vector<int>{2, 3}), "[2, 3]");
  EXPECT_EQ(util::fmt::bracketed(std::vector<int>{}), "[]");
}

}  // namespace
}  // namespace qel
