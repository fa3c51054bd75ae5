// The one error value of the library, the result type that carries it, and
// the panic that stops a call on a broken invariant.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace qel::error {

enum class ErrorKind : std::uint8_t {
  InvalidIndex = 0,
  InvalidBufferSize = 1,
  TooManyDimensions = 2,
  InvalidShapeOperation = 3,
  UnsupportedDtype = 4,
  InvalidArgument = 5,
  Io = 6,
  InvalidArchive = 7,
  CodecError = 8,
  // A lazy expression nested deeper than the reading thread's stack allows.
  ExpressionTooDeep = 9,
  // A read stopped because the caller asked it to (Ctrl-C, say).
  Interrupted = 10,
  // A cast between two dtypes that no cast node performs.
  CastRefused = 11,
  // An argument of a type the operation does not take (a complex bound, say).
  InvalidType = 12,
  // An argument whose value the operation refuses (bounds out of order, say).
  InvalidValue = 13,
};

// Debug form of a kind: its name.
std::string_view kind_name(ErrorKind kind);

// A kind and a finished message. One pointer wide; moved, never copied.
class Error {
 public:
  Error(ErrorKind kind, std::string message);
  Error(Error&&) noexcept = default;
  Error& operator=(Error&&) noexcept = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;

  // "IO error: {}" with the system's text for `errnum` and " (os error N)".
  static Error io(int errnum);
  // "IO error: {}" for an input/output failure that has its own text.
  static Error io(std::string_view text);

  ErrorKind kind() const { return record_->kind; }
  // Display form: the message alone.
  const std::string& message() const { return record_->message; }
  // Error { kind: Kind, message: "..." }
  std::string debug() const;

 private:
  struct Record {
    std::string message;
    ErrorKind kind;
  };
  std::unique_ptr<Record> record_;
};

// Thrown for broken invariants (and, as DataPanic below, for the one data
// error that stops a read); the Python boundary turns it into the panic
// exception. Library code never catches it.
class Panic {
 public:
  explicit Panic(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// The one panic over values rather than a broken invariant: integer
// division by zero or with overflow stops the read at once, and leaves the
// state of the read intact.
class DataPanic final : public Panic {
 public:
  using Panic::Panic;
};

[[noreturn]] void panic(std::string message);

inline constexpr std::string_view ALLOCATION_FAILED_MSG = "Cannot allocate {} bytes";

// Memory that could not be had, as std::bad_alloc with a text that says how
// many bytes were asked for (and what for, where the code knows). The
// Python boundary raises it as MemoryError with that text.
class AllocationFailure : public std::bad_alloc {
 public:
  explicit AllocationFailure(std::string message)
      : message_(std::make_shared<const std::string>(std::move(message))) {}
  const char* what() const noexcept override { return message_->c_str(); }

 private:
  // Shared so that copying the exception cannot throw.
  std::shared_ptr<const std::string> message_;
};

// Escapes a text the way debug forms quote it: backslash escapes for double
// quotes, backslashes and control characters.
std::string debug_quote(std::string_view text);

}  // namespace qel::error

namespace qel {

template <typename T>
using Result = std::expected<T, error::Error>;
using Status = std::expected<void, error::Error>;

using error::Error;
using error::ErrorKind;
using error::panic;

inline std::unexpected<Error> make_error(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(Error(kind, std::move(message)));
}

namespace error::detail {
template <typename T>
T take_value(std::expected<T, Error>&& r) {
  return std::move(*r);
}
inline void take_value(std::expected<void, Error>&&) {}
}  // namespace error::detail

// Insists on a result: a broken invariant when it carries an error; the panic
// message ends with the error's debug form.
template <typename T>
T expect(std::expected<T, Error>&& r, std::string_view what) {
  if (!r) error::panic(std::string(what) + ": " + r.error().debug());
  return error::detail::take_value(std::move(r));
}

}  // namespace qel

// Evaluates a Result expression; returns its error from the enclosing
// function, otherwise yields its value (nothing for Status).
#define QEL_TRY(expr)                                                        \
  ({                                                                         \
    auto qel_try_result_ = (expr);                                           \
    if (!qel_try_result_)                                                    \
      return std::unexpected<::qel::Error>(std::move(qel_try_result_).error()); \
    ::qel::error::detail::take_value(std::move(qel_try_result_));            \
  })

#define QEL_ASSERT(cond)                                              \
  do {                                                                \
    if (!(cond)) ::qel::error::panic("assertion failed: " #cond);     \
  } while (0)

#define QEL_UNREACHABLE() \
  ::qel::error::panic("internal error: entered unreachable code")
