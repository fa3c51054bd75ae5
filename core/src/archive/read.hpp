// Reading one whole archive: the archive type, the array header and its
// agreement with the block table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "archive/block.hpp"
#include "archive/common.hpp"
#include "archive/io.hpp"
#include "archive/mmap.hpp"
#include "dimension.hpp"
#include "error.hpp"
#include "util/arrayvec.hpp"
#include "array.hpp"
#include "storage/compressed.hpp"
#include "storage/params.hpp"

namespace qel::archive::read {

inline constexpr std::string_view kWrongType = "unexpected qel file type: expected {}, actual {}";
inline constexpr std::string_view kBlockNdim = "array block_shape has different ndim {} than shape {}";
inline constexpr std::string_view kBadBlockShape = "invalid block shape {} for array shape {}";
inline constexpr std::string_view kTooManyItems = "array shape {} with block shape {} has too many items";
inline constexpr std::string_view kBlockTooBig = "block shape {} has too many items for a block";
inline constexpr std::string_view kBlockSizeMismatch =
    "array blocks have block size {} that does not match expected {} from block shape {}";
inline constexpr std::string_view kNitemsMismatch = "array blocks nitems {} does not match shape product {}";
inline constexpr std::string_view kNblocksMismatch =
    "array blocks nblocks {} does not match expected {} from shape and block_shape";

using BlockShape = util::ArrayVec<std::uint32_t, dimension::NDIM_MAX>;

// Reads an archive starting at the reader's position into a compressed
// storage; `len` absent means unbounded (a stream whose size is unknown).
// The archive's block shape replaces the one in `params`, with every axis
// tagged fixed, so tuning keeps the stored geometry.
Result<storage::compressed::Compact> read_from(io::BufReader reader, std::optional<std::uint64_t> len,
                                               storage::params::ArrayParams& params, bool strict);
// The same with the block table viewed in `mapping`, the archive starting at
// file offset `base`.
Result<storage::compressed::CompactMmap> read_from(io::BufReader reader,
                                                   std::optional<std::uint64_t> len,
                                                   std::shared_ptr<const mmap::Mapping> mapping,
                                                   std::uint64_t base,
                                                   storage::params::ArrayParams& params, bool strict);

// Opens `path` and reads the archive at [offset, offset + len) into memory.
Result<qel::array::Array<storage::compressed::Compact>> read_from_file_section(
    const std::string& path, std::uint64_t offset, std::uint64_t len,
    storage::params::ArrayParams& params, bool strict);
// Opens `path`, maps the whole file read-only and reads the archive at
// [offset, offset + len) with its block table viewed in the mapping.
Result<qel::array::Array<storage::compressed::CompactMmap>> read_from_file_mmap(
    const std::string& path, std::uint64_t offset, std::uint64_t len,
    storage::params::ArrayParams& params, bool strict);

}  // namespace qel::archive::read
