// Writing an array as one archive: compaction with the archive's block
// writer as the sink, so every block goes from the encoder to the stream.
#pragma once

#include "archive/io.hpp"
#include "array.hpp"
#include "codec/read_context.hpp"
#include "error.hpp"
#include "storage/params.hpp"

namespace qel::archive::write {

// Writes the archive of `source` at the stream's position and flushes the
// stream (for a Python file-like object its own flush too). `params` are
// completed from the source and tuned as for compact. On failure nothing is
// flushed and the section record in the stream stays zero.
Status write_to_with(const qel::array::ArrayAny& source, io::BufWriter& stream,
                     storage::params::ArrayParams params, codec::ReadContext& ctx);

}  // namespace qel::archive::write
