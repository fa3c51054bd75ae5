#include "archive_reader_input.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "archive/array.hpp"
#include "codec/decoder.hpp"
#include "codec/read_context.hpp"

namespace qel::fuzz {

namespace {

using namespace qel::archive;

template <typename Sections>
void read_every_block(const array::ArchiveContents<Sections>& a, codec::ReadContext& ctx) {
  const auto& t = a.table;
  std::vector<std::uint8_t> out(std::size_t{t.block_size} * t.dtype.itemsize());
  std::span<const std::uint8_t> data(t.sections.data);
  for (std::uint64_t k = 0; k < t.nblocks; ++k) {
    const auto& e = t.sections.locations[k / 2];
    std::uint64_t off = k % 2 ? e.offset1 : e.offset0;
    std::uint64_t len = k % 2 ? e.len1 : e.len0;
    if (off > data.size() || len > data.size() - off) continue;
    (void)codec::Decoder(ctx, t.dtype, t.filters.span()).decode(data.subspan(off, len), out);
  }
}

// The same bytes as a file, for the mapped reader.
int memory_file(std::span<const std::uint8_t> bytes) {
  int fd = memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t done = 0;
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
  auto shared = std::make_shared<std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  for (bool strict : {true, false}) {
    for (std::optional<std::uint64_t> len : {std::optional<std::uint64_t>(bytes.size()),
                                             std::optional<std::uint64_t>()}) {
      io::BufReader reader(std::make_unique<io::MemoryFile>(shared));
      auto a = array::read_archive(std::move(reader), len, strict);
      if (a) read_every_block(*a, ctx);
    }
  }
  int fd = memory_file(bytes);
  if (fd < 0) return;
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  for (bool strict : {true, false}) {
    auto a = array::read_file_mmap(path, 0, bytes.size(), strict);
    if (a) read_every_block(*a, ctx);
  }
  ::close(fd);
}

}  // namespace qel::fuzz
