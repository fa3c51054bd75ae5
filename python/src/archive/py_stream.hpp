// A Python file-like object seen as a byte source or sink, so the archive
// reader and writer run unchanged on it. Every call happens with the
// interpreter lock held.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "archive/io.hpp"
#include "util/ref.hpp"

namespace qel::py::archive {

// The exception just raised (the error indicator is cleared) as an
// input/output error: "{qualified type name}: {str(exc)}".
qel::archive::io::IoError py_to_io_err();

class PyReader final : public qel::archive::io::ByteSource {
 public:
  PyReader(Ref read, Ref seek, Ref tell)
      : read_(std::move(read)), seek_(std::move(seek)), tell_(std::move(tell)) {}

  qel::archive::io::IoResult<std::size_t> read(std::span<std::uint8_t> dst) override;
  qel::archive::io::IoResult<std::uint64_t> seek(qel::archive::io::SeekOrigin origin,
                                                 std::int64_t distance) override;

 private:
  Ref read_, seek_, tell_;
};

class PyWriter final : public qel::archive::io::ByteSink {
 public:
  // `flush` may be empty: the object has no flush method.
  PyWriter(Ref write, Ref seek, Ref tell, Ref flush)
      : write_(std::move(write)), seek_(std::move(seek)), tell_(std::move(tell)), flush_(std::move(flush)) {}

  qel::archive::io::IoResult<std::size_t> write(std::span<const std::uint8_t> src) override;
  qel::archive::io::IoResult<std::uint64_t> seek(qel::archive::io::SeekOrigin origin,
                                                 std::int64_t distance) override;
  qel::archive::io::IoStatus flush() override;

 private:
  Ref write_, seek_, tell_, flush_;
};

}  // namespace qel::py::archive
