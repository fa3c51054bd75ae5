/*
 * Creates the read-only shared file mappings that Mapping handles own, and unmaps each one when
 * its handle is destroyed.
 */
#include "archive/mmap.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <limits>

namespace qel::archive::mmap {

io::IoResult<std::shared_ptr<const Mapping>> Mapping::map_file(int fd, std::uint64_t size) {
  // mmap refuses a zero length, so an empty file gets a mapping with no data.
  if (size == 0) return std::make_shared<const Mapping>(nullptr, 0);
  // Sizes above the largest ptrdiff_t cannot be spanned and fail as out of memory.
  if (size > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()))
    return io::io_fail(io::IoError::os(ENOMEM));
  void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return io::io_fail(io::IoError::os(errno));
  return std::make_shared<const Mapping>(static_cast<const std::uint8_t*>(p),
                                         static_cast<std::size_t>(size));
}

Mapping::~Mapping() {
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

}  // namespace qel::archive::mmap
