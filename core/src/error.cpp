/*
 * Turns errors into text and raises panics. Error keeps its kind and message in one heap record,
 * kind names and debug_quote build the debug form, the io constructors prefix system or given
 * text, and panic throws Panic.
 */
#include "error.hpp"

#include <cstdio>
#include <cstring>

namespace qel::error {

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::InvalidIndex: return "InvalidIndex";
    case ErrorKind::InvalidBufferSize: return "InvalidBufferSize";
    case ErrorKind::TooManyDimensions: return "TooManyDimensions";
    case ErrorKind::InvalidShapeOperation: return "InvalidShapeOperation";
    case ErrorKind::UnsupportedDtype: return "UnsupportedDtype";
    case ErrorKind::InvalidArgument: return "InvalidArgument";
    case ErrorKind::Io: return "Io";
    case ErrorKind::InvalidArchive: return "InvalidArchive";
    case ErrorKind::CodecError: return "CodecError";
    case ErrorKind::ExpressionTooDeep: return "ExpressionTooDeep";
    case ErrorKind::Interrupted: return "Interrupted";
    case ErrorKind::CastRefused: return "CastRefused";
    case ErrorKind::InvalidType: return "InvalidType";
    case ErrorKind::InvalidValue: return "InvalidValue";
  }
  // Reached only for a value outside the enumerators.
  return "Unknown";
}

Error::Error(ErrorKind kind, std::string message)
    : record_(std::make_unique<Record>(Record{std::move(message), kind})) {}

Error Error::io(int errnum) {
  char buf[256];
  // GNU strerror_r may return a static text instead of filling buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  // text, not buf, is used, since either may hold the message.
  return Error(ErrorKind::Io, "IO error: " + std::string(text) + " (os error " +
                                  std::to_string(errnum) + ")");
}

Error Error::io(std::string_view text) {
  return Error(ErrorKind::Io, "IO error: " + std::string(text));
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char esc[12];
          std::snprintf(esc, sizeof esc, "\\u{%x}", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string Error::debug() const {
  return "Error { kind: " + std::string(kind_name(kind())) +
         ", message: " + debug_quote(message()) + " }";
}

// Throws rather than returning, as [[noreturn]] requires.
void panic(std::string message) { throw Panic(std::move(message)); }

}  // namespace qel::error
