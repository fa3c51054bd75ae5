// A Python file-like object seen as a byte source or sink, so the archive
// reader and writer run unchanged on it. Every call happens with the
// interpreter lock held.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "archive/io.hpp"
#include "util/py_error.hpp"
#include "util/ref.hpp"

namespace qel::py::archive {

// The first exception a stream's methods raised during one read or write.
// The archive code sees only its text; the Python layer raises the error of
// the call from it (lock held for every member).
class StreamFault {
 public:
  // Keeps `exc` (an exception instance, with its traceback attached) unless
  // one is kept already.
  void keep(PyObject* exc);
  // The exception to raise for the call that failed with `error`: a
  // KeyboardInterrupt, SystemExit or any other exception that is not an
  // Exception passes through unchanged; an Exception becomes the cause of
  // `error`. Without a kept exception `error` is returned as it is.
  PyError raise_for(PyError&& error);

 private:
  Ref exc_;
};

// The exception just raised (the error indicator is cleared) as an
// input/output error: "{qualified type name}: {str(exc)}". The exception
// itself goes to `fault` when one is given.
qel::archive::io::IoError py_to_io_err(StreamFault* fault = nullptr);

class PyReader final : public qel::archive::io::ByteSource {
 public:
  PyReader(Ref read, Ref seek, Ref tell, std::shared_ptr<StreamFault> fault)
      : read_(std::move(read)), seek_(std::move(seek)), tell_(std::move(tell)), fault_(std::move(fault)) {}

  qel::archive::io::IoResult<std::size_t> read(std::span<std::uint8_t> dst) override;
  qel::archive::io::IoResult<std::uint64_t> seek(qel::archive::io::SeekOrigin origin,
                                                 std::int64_t distance) override;

 private:
  Ref read_, seek_, tell_;
  std::shared_ptr<StreamFault> fault_;
};

class PyWriter final : public qel::archive::io::ByteSink {
 public:
  // `flush` may be empty: the object has no flush method.
  PyWriter(Ref write, Ref seek, Ref tell, Ref flush, std::shared_ptr<StreamFault> fault)
      : write_(std::move(write)),
        seek_(std::move(seek)),
        tell_(std::move(tell)),
        flush_(std::move(flush)),
        fault_(std::move(fault)) {}

  qel::archive::io::IoResult<std::size_t> write(std::span<const std::uint8_t> src) override;
  qel::archive::io::IoResult<std::uint64_t> seek(qel::archive::io::SeekOrigin origin,
                                                 std::int64_t distance) override;
  qel::archive::io::IoStatus flush() override;

 private:
  Ref write_, seek_, tell_, flush_;
  std::shared_ptr<StreamFault> fault_;
};

}  // namespace qel::py::archive
