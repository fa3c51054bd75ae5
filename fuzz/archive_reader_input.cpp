/*
 * Runs one fuzz input through every way an archive can be opened, each once with strict and once
 * with minimal validation. The ways are an in-memory stream given the exact length, the same bytes
 * with no length through a wrapper that forwards only read and seek, and a memory-mapped memfd.
 * Every archive that opens goes to read_everything, which decodes each block through the block
 * table and, for small arrays, the whole region through the storage. One ReadContext serves all
 * reads. The mapped pass is skipped if the memfd cannot be created or filled.
 */
#include "archive_reader_input.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "archive/read.hpp"
#include "codec/read_context.hpp"
#include "dimension.hpp"

namespace qel::fuzz {

namespace {

using namespace qel::archive;

// Reading everything a caller could: every block on its own, then (for
// arrays of modest size) the whole array through the storage.
template <typename Storage>
void read_everything(const Storage& s, codec::ReadContext& ctx) {
  const auto& table = s.block_table();
  // One block's worth of bytes, block_size items times itemsize. For example, 12 items of 8 bytes
  // give 96 bytes, reused for every block.
  std::vector<std::uint8_t> out(std::size_t{table.block_size()} * table.dtype().itemsize());
  // Integer division: with nitems 25 and block_size 12, only blocks 0 and 1 are read.
  std::uint64_t nblocks = table.nitems() / table.block_size();
  // Results are discarded; only the decoding path is exercised.
  for (std::uint64_t k = 0; k < nblocks; ++k) (void)table.read_block(k, out, ctx);

  // The element count: 1 for a zero-dimensional shape, otherwise the product of the extents, or
  // nothing if checked_product overflows.
  auto bytes = s.shape().empty() ? std::optional<std::uint64_t>(1) : util::checked_product(s.shape());
  // Caps the whole read at 1 MiB, dividing first so the comparison cannot overflow. With itemsize
  // 8, more than 131072 elements skips it.
  if (!bytes || *bytes > (1u << 20) / s.dtype().itemsize()) return;
  std::vector<std::uint8_t> all(*bytes * s.dtype().itemsize());
  // A region spanning every element of the shape.
  auto region = dimension::full_region(s.shape());
  (void)s.read_data(region.span(), all, ctx);
}

// A stream that cannot tell how much follows, as a Python file-like object.
class Opaque final : public io::ByteSource {
 public:
  // Shares the same byte vector as the MemoryFile readers.
  explicit Opaque(std::shared_ptr<std::vector<std::uint8_t>> bytes) : inner_(std::move(bytes)) {}
  io::IoResult<std::size_t> read(std::span<std::uint8_t> dst) override { return inner_.read(dst); }
  io::IoResult<std::uint64_t> seek(io::SeekOrigin o, std::int64_t d) override { return inner_.seek(o, d); }

 private:
  io::MemoryFile inner_;
};

// The same bytes as a file, for the mapped reader.
int memory_file(std::span<const std::uint8_t> bytes) {
  // An anonymous in-memory file. MFD_CLOEXEC keeps it out of any child process.
  int fd = memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t done = 0;
  // write may take fewer bytes than offered, so it loops until all are written. A zero or negative
  // return closes the fd and gives -1.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return fd;
}

}  // namespace

void exercise_archive(std::span<const std::uint8_t> bytes) {
  codec::ReadContext ctx;
  // One shared copy that both MemoryFile and Opaque refer to.
  auto shared = std::make_shared<std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  for (bool strict : {true, false}) {
    // The second pass passes no length, so the reader cannot rely on knowing where the archive
    // ends.
    for (std::optional<std::uint64_t> len : {std::optional<std::uint64_t>(bytes.size()),
                                             std::optional<std::uint64_t>()}) {
      storage::params::ArrayParams params;
      // With a length the plain MemoryFile is used; without one, the Opaque wrapper.
      io::BufReader reader = len ? io::BufReader(std::make_unique<io::MemoryFile>(shared))
                                 : io::BufReader(std::make_unique<Opaque>(shared));
      // Fresh params each pass, because read_from consumes the reader and params.
      auto s = read::read_from(std::move(reader), len, params, strict);
      if (s) read_everything(*s, ctx);
    }
  }
  int fd = memory_file(bytes);
  if (fd < 0) return;
  // The path-based mmap reader opens the memfd through its /proc entry.
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  for (bool strict : {true, false}) {
    storage::params::ArrayParams params;
    // Offset 0 and the full input length.
    auto a = read::read_from_file_mmap(path, 0, bytes.size(), params, strict);
    if (a) read_everything(a->storage(), ctx);
  }
  ::close(fd);
}

}  // namespace qel::fuzz
