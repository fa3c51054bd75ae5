// A read-only shared mapping of a whole file, kept alive by shared handles:
// block tables view their sections in place, and the mapping goes away with
// the last view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "archive/io.hpp"

namespace qel::archive::mmap {

class Mapping {
 public:
  // Maps `size` bytes of `fd` from offset 0. A size of 0 maps nothing.
  static io::IoResult<std::shared_ptr<const Mapping>> map_file(int fd, std::uint64_t size);

  ~Mapping();
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  std::size_t size() const { return size_; }

  Mapping(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace qel::archive::mmap
