/*
 * Implements the Python functions read_array and write_array and the method Array.write_to. Each
 * entry binds its fastcall arguments with a Signature built from its docstring, converts them, and
 * hands off to read_array or write_array. A source or destination is tried as a path through
 * os.fspath. Otherwise it must have read (or write), seek and tell, and is wrapped in a PyReader
 * or PyWriter sharing a StreamFault, so an exception raised by the stream becomes the cause of the
 * final error. Path I/O runs with the interpreter lock released, and errno values and results
 * travel back in small Outcome structs that become Python errors once the lock is held again.
 */
#include "archive/functions.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "archive/read.hpp"
#include "archive/functions_doc.hpp"
#include "archive/io.hpp"
#include "archive/py_stream.hpp"
#include "archive/write.hpp"
#include "array_class.hpp"
#include "params.hpp"
#include "read_context.hpp"
#include "util/args.hpp"
#include "util/boundary.hpp"
#include "util/convert.hpp"
#include "util/gil.hpp"

namespace qel::py::archive {

namespace io = qel::archive::io;
namespace core_read = qel::archive::read;

namespace {

constexpr const char* NOT_READABLE = "Expected a file path or a file-like object with a 'read' method";
constexpr const char* NOT_WRITABLE = "Expected a file path or a file-like object with a 'write' method";
constexpr const char* OFFSET_FILE_LIKE = "offset is not supported for file-like readers";
constexpr const char* MMAP_FILE_LIKE = "mmap=True is not supported for file-like readers";
constexpr const char* OFFSET_OUT_OF_BOUNDS = "offset is out of bounds";
// The {} is replaced by the rejected validation string.
constexpr const char* BAD_VALIDATION = "invalid validation value: '{}'";

constexpr const char* EMBEDDED_NUL = "embedded null byte";

// A path is whatever os.fspath turns into a str; anything else (bytes paths
// included) is taken for a file-like object. A NUL would cut the path short
// at the system call, so it is refused as open() refuses it.
PyResult<std::optional<std::string>> as_path(PyObject* obj) {
  // A failed fspath (the object is not path-like) is cleared and means "not a path", so the caller
  // then checks for file-like methods.
  Ref fs = Ref::steal(PyOS_FSPath(obj));
  if (!fs) {
    PyErr_Clear();
    return std::optional<std::string>();
  }
  if (!PyUnicode_Check(fs.get())) return std::optional<std::string>();
  Py_ssize_t n = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(fs.get(), &n);
  // A str that cannot be encoded as UTF-8, such as one with lone surrogates, is likewise taken for
  // a non-path.
  if (utf8 == nullptr) {
    PyErr_Clear();
    return std::optional<std::string>();
  }
  // Built with the explicit length so an embedded NUL is kept and found by the check below.
  std::string path(utf8, static_cast<std::size_t>(n));
  if (path.find('\0') != std::string::npos) return value_error(EMBEDDED_NUL);
  return std::optional<std::string>(std::move(path));
}

// hasattr that lets exceptions other than AttributeError through.
PyResult<bool> has_attr(PyObject* obj, const char* name) {
  Ref attr = Ref::steal(PyObject_GetAttrString(obj, name));
  if (attr) return true;
  if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    return false;
  }
  // Any other exception stays the error of the call.
  return fetched();
}

// Every lookup failure, of whatever kind, is cleared and replaced by a TypeError naming the
// missing method.
PyResult<Ref> method(PyObject* obj, const char* name) {
  Ref attr = Ref::steal(PyObject_GetAttrString(obj, name));
  if (!attr) {
    PyErr_Clear();
    return type_error(std::string("Object must have a '") + name + "' method");
  }
  return attr;
}

// An operating-system error met outside the archive code: the matching
// OSError subclass.
PyError os_error(int errnum, const std::string* path = nullptr) {
  // PyErr_SetFromErrno reads errno to choose the subclass, such as ENOENT giving
  // FileNotFoundError. The filename is decoded with the filesystem encoding.
  errno = errnum;
  if (path != nullptr) {
    Ref name = Ref::steal(PyUnicode_DecodeFSDefault(path->c_str()));
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.get());
  } else {
    PyErr_SetFromErrno(PyExc_OSError);
  }
  return PyError::fetch();
}

// The final write-out of a file-like destination: an OSError carrying the
// stream's own text.
PyError io_os_error(const io::IoError& e) {
  // Os errors go through errno to a matching subclass; other kinds give a plain OSError with the
  // stream's text.
  if (e.kind == io::IoErrorKind::Os) return os_error(e.os_errno);
  return PyError(PyExc_OSError, e.text);
}

PyResult<std::optional<std::uint64_t>> optional_u64(PyObject* obj, const char* param) {
  // Both an absent argument and None mean "not given".
  if (obj == nullptr || obj == Py_None) return std::optional<std::uint64_t>();
  // Any integer object: an int, a NumPy integer, whatever has __index__.
  if (!PyIndex_Check(obj)) return std::unexpected(argument_type_error(param, obj, "u64"));
  auto v = to_u64(obj);
  // Conversion failures are reported with the parameter name attached.
  if (!v) return std::unexpected(while_processing(std::move(v).error(), param));
  return std::optional<std::uint64_t>(*v);
}

// The validation argument: strict (None or "strict") or minimal.
PyResult<bool> strict_validation(PyObject* obj) {
  // Absent and None both select strict.
  if (obj == nullptr || obj == Py_None) return true;
  if (!PyUnicode_Check(obj)) return std::unexpected(argument_type_error("validation", obj, "PyString"));
  std::string s = QEL_PY_TRY(to_string(obj));
  if (s == "strict") return true;
  if (s == "minimal") return false;
  return value_error(util::fmt::format(BAD_VALIDATION, s));
}

// Locks the caller's context without waiting for it while holding the
// interpreter lock: another thread that holds the context may need the lock
// to finish. Fails with what ended the wait (see ContextUse).
PyStatus use_context(std::optional<ContextUse>& use, ContextCell* cell) {
  // The lock stays released until this function returns. use is an out-parameter so that the
  // acquired ContextUse outlives this scope.
  GilRelease released;
  use.emplace(cell);
  if (use->failure()) return std::unexpected(std::move(*use->failure()));
  return {};
}

// Converted arguments of read_array. validation stays a raw object so it is interpreted only after
// the source has been checked.
struct ReadArgs {
  PyObject* source;
  PyObject* params;
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> len;
  bool mmap;
  PyObject* validation;
};

PyResult<Ref> read_array(const ReadArgs& args) {
  // Params are resolved before the source, so bad params are reported first.
  storage::params::ArrayParams params = QEL_PY_TRY(resolve_array_params(args.params));
  std::optional<std::string> path = QEL_PY_TRY(as_path(args.source));
  Ref read, seek, tell;
  if (!path) {
    // A missing read gives the general NOT_READABLE message, while a missing seek or tell gives
    // the per-method TypeError.
    if (!QEL_PY_TRY(has_attr(args.source, "read"))) return type_error(NOT_READABLE);
    read = QEL_PY_TRY(method(args.source, "read"));
    seek = QEL_PY_TRY(method(args.source, "seek"));
    tell = QEL_PY_TRY(method(args.source, "tell"));
  }
  bool strict = QEL_PY_TRY(strict_validation(args.validation));
  if (!path) {
    // Checked before anything is read from the stream.
    if (args.offset) return value_error(OFFSET_FILE_LIKE);
    if (args.mmap) return value_error(MMAP_FILE_LIKE);
    // Collects the first Python exception raised inside the stream methods, so it can be chained
    // onto the read error below.
    auto fault = std::make_shared<StreamFault>();
    io::BufReader reader(std::make_unique<PyReader>(std::move(read), std::move(seek), std::move(tell), fault));
    // An absent len is passed through, bounding the read by the stream's end.
    auto arr = into_py_result(core_read::read_from(std::move(reader), args.len, params, strict));
    if (!arr) return std::unexpected(fault->raise_for(std::move(arr).error()));
    return wrap_array(qel::array::Array(std::move(*arr)).into_any());
  }

  // Exactly one member ends up set: size_errno if stat failed, offset_out_of_bounds, or result.
  struct Outcome {
    std::optional<PyResult<qel::array::ArrayAny>> result;
    int size_errno = 0;
    bool offset_out_of_bounds = false;
  };
  Outcome out = allow_threads([&] {
    Outcome o;
    std::uint64_t offset = args.offset.value_or(0);
    std::uint64_t len;
    if (args.len) {
      len = *args.len;
    } else {
      struct stat st;
      // The file is stat'ed only when len is absent; a given len is passed on unchecked here.
      if (::stat(path->c_str(), &st) != 0) {
        o.size_errno = errno;
        return o;
      }
      auto size = static_cast<std::uint64_t>(st.st_size);
      // With a 100-byte file, offset 40 gives len 60 and offset 100 gives len 0, while offset 120
      // is out of bounds.
      if (size < offset) {
        o.offset_out_of_bounds = true;
        return o;
      }
      len = size - offset;
    }
    // Converts either reader's typed result to ArrayAny so both arms of the conditional share one
    // type.
    auto any = [](auto&& r) -> Result<qel::array::ArrayAny> {
      if (!r) return std::unexpected(std::move(r).error());
      return std::move(*r).into_any();
    };
    o.result = into_py_result(args.mmap ? any(core_read::read_from_file_mmap(*path, offset, len, params, strict))
                                        : any(core_read::read_from_file_section(*path, offset, len, params, strict)));
    return o;
  });
  // Becomes an OSError subclass carrying the path as its filename.
  if (out.size_errno != 0) return std::unexpected(os_error(out.size_errno, &*path));
  if (out.offset_out_of_bounds) return value_error(OFFSET_OUT_OF_BOUNDS);
  // result is engaged here, since the other two cases have already returned.
  if (!*out.result) return std::unexpected(std::move(*out.result).error());
  return wrap_array(std::move(**out.result));
}

// Opens the destination file as write_array does; -1 with errno on failure.
int open_destination(const std::string& path, bool append) {
  // Retried while interrupted by a signal. Without append, O_EXCL makes an existing file fail with
  // EEXIST, which os_error turns into FileExistsError. The mode 0666 is reduced by the umask.
  int fd;
  do {
    fd = append ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666)
                : ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  // Appending moves to the current end. errno is saved across close so the caller sees the lseek
  // error.
  if (fd >= 0 && append && ::lseek(fd, 0, SEEK_END) < 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

PyObject* read_array_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // boundary turns the PyResult into a new reference or a set exception with a null return.
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(READ_ARRAY_DOC);
    // Six slots in docstring order; absent keywords stay null.
    QEL_BIND_ARGS(a, sig, 6, args, nargs, kwnames);
    ReadArgs r;
    r.source = a[0];
    r.params = QEL_PY_TRY(params_argument(a[1]));
    r.offset = QEL_PY_TRY(optional_u64(a[2], "offset"));
    r.len = QEL_PY_TRY(optional_u64(a[3], "len"));
    r.mmap = QEL_PY_TRY(flag_argument(a[4], "mmap"));
    r.validation = a[5];
    // Rejects a non-str validation early with the same error strict_validation would give.
    if (r.validation != nullptr && r.validation != Py_None && !PyUnicode_Check(r.validation))
      return std::unexpected(argument_type_error("validation", r.validation, "PyString"));
    return read_array(r);
  });
}

PyObject* write_array_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    static const Signature sig(WRITE_ARRAY_DOC);
    QEL_BIND_ARGS(a, sig, 5, args, nargs, kwnames);
    return write_array(a[0], a[1], a[2], a[3], a[4]);
  });
}

PyObject* write_to_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&]() -> PyResult<Ref> {
    // The Signature is built from the write_to docstring; self is passed as the array, so four
    // slots follow it.
    static const Signature sig(WRITE_TO_DOC, "Array");
    QEL_BIND_ARGS(a, sig, 4, args, nargs, kwnames);
    return write_array(self, a[0], a[1], a[2], a[3]);
  });
}

}  // namespace

// The fastcall-with-keywords flags match the vector-argument signature of the entry functions.
PyMethodDef READ_ARRAY_DEF = {"read_array", fastcall_entry(read_array_entry),
                              METH_FASTCALL | METH_KEYWORDS, READ_ARRAY_DOC};
PyMethodDef WRITE_ARRAY_DEF = {"write_array", fastcall_entry(write_array_entry),
                               METH_FASTCALL | METH_KEYWORDS, WRITE_ARRAY_DOC};
PyMethodDef WRITE_TO_METHOD_DEF = {"write_to", fastcall_entry(write_to_entry),
                                   METH_FASTCALL | METH_KEYWORDS, WRITE_TO_DOC};

PyResult<Ref> write_array(PyObject* array_obj, PyObject* dest, PyObject* append_obj, PyObject* params_obj,
                          PyObject* context_obj) {
  // Checked first, so a non-array fails before any other argument is examined.
  if (!is_array(array_obj)) return std::unexpected(argument_type_error("array", array_obj, "Array"));
  bool append = QEL_PY_TRY(flag_argument(append_obj, "append"));
  PyObject* params_dict = QEL_PY_TRY(params_argument(params_obj));
  ContextCell* cell = QEL_PY_TRY(context_argument(context_obj));
  // A reference into array_obj, which the caller keeps alive for the whole call.
  const qel::array::ArrayAny& arr = array_of(array_obj);

  std::optional<std::string> path = QEL_PY_TRY(as_path(dest));
  if (!path) {
    if (!QEL_PY_TRY(has_attr(dest, "write"))) return type_error(NOT_WRITABLE);
    Ref write = QEL_PY_TRY(method(dest, "write"));
    Ref seek = QEL_PY_TRY(method(dest, "seek"));
    Ref tell = QEL_PY_TRY(method(dest, "tell"));
    // flush is optional; a missing attribute is cleared, and PyWriter then skips the call.
    Ref flush = Ref::steal(PyObject_GetAttrString(dest, "flush"));
    if (!flush) PyErr_Clear();
    storage::params::ArrayParams params = QEL_PY_TRY(resolve_array_params(params_dict));
    auto fault = std::make_shared<StreamFault>();
    io::BufWriter out(std::make_unique<PyWriter>(std::move(write), std::move(seek), std::move(tell),
                                                 std::move(flush), fault));
    QEL_PY_TRY(check_not_held(cell));
    std::optional<ContextUse> use;
    // The context lock is taken without the interpreter lock. The write itself runs with the
    // interpreter lock held, since PyWriter calls into Python.
    QEL_PY_TRY(use_context(use, cell));
    PyStatus written = use_read_context(*use, [&](codec::ReadContext& ctx) {
      return into_py_result(qel::archive::write::write_to_with(arr, out, std::move(params), ctx));
    });
    // The stream's own exception, if any, becomes the cause of the write error.
    if (!written) return std::unexpected(fault->raise_for(std::move(written).error()));
    // Called only after a successful write. Its failure becomes an OSError, again chained to any
    // stream exception.
    if (auto st = out.flush(); !st) return std::unexpected(fault->raise_for(io_os_error(st.error())));
    return Ref::borrow(Py_None);
  }

  storage::params::ArrayParams params = QEL_PY_TRY(resolve_array_params(params_dict));
  struct Outcome {
    int open_errno = 0;
    std::optional<io::IoError> flush_error;
    PyStatus status;
  };
  // Open, write and flush all run without the interpreter lock; the results are turned into Python
  // errors after it returns.
  Outcome out = allow_threads([&] {
    Outcome o;
    int fd = open_destination(*path, append);
    if (fd < 0) {
      o.open_errno = errno;
      return o;
    }
    io::BufWriter writer(std::make_unique<io::FdFile>(fd));
    o.status = with_read_context(cell, [&](codec::ReadContext& ctx) {
      return into_py_result(qel::archive::write::write_to_with(arr, writer, std::move(params), ctx));
    });
    // The buffer is flushed only after a successful write; its error is kept apart so it maps to
    // OSError.
    if (o.status) {
      if (auto st = writer.flush_buf(); !st) o.flush_error = st.error();
    }
    return o;
  });
  // Open failures are reported first, then write errors, then flush errors.
  if (out.open_errno != 0) return std::unexpected(os_error(out.open_errno, &*path));
  if (!out.status) return std::unexpected(std::move(out.status).error());
  if (out.flush_error) return std::unexpected(io_os_error(*out.flush_error));
  return Ref::borrow(Py_None);
}

}  // namespace qel::py::archive
