/*
 * Writes an array as an ArrayV1 archive: an archive writer opens on the stream, the compaction
 * runs with a callback that writes the header and starts the block writer once its plan fixes
 * block shape and count, and the stream is flushed last.
 */
#include "archive/write.hpp"

#include "archive/block.hpp"
#include "archive/common.hpp"
#include "storage/compact.hpp"

namespace qel::archive::write {

Status write_to_with(const qel::array::ArrayAny& source, io::BufWriter& stream,
                     storage::params::ArrayParams params, codec::ReadContext& ctx) {
  auto writer = QEL_TRY(io::lift(common::ArchiveWriter::create(stream, schema::v1::ArchiveType::ArrayV1)));
  const auto& storage = source.storage();
  // Called by the compaction with its plan, so the header written here already carries the plan's
  // block shape before any block follows.
  auto start = [&](qel::storage::compact::CompactionPlan& plan) -> Result<block::BlockArchiveWriter> {
    schema::v1::ArrayHeader header;
    header.shape.assign(storage.shape().begin(), storage.shape().end());
    header.block_shape.assign(plan.block_shape.begin(), plan.block_shape.end());
    QEL_TRY(writer.write_message(header));
    return block::BlockArchiveWriter::start(writer, plan.nblocks, plan.block_size, storage.dtype(),
                                            plan.codec.filters.span());
  };
  QEL_TRY(qel::storage::compact::compact_into_builder(source.storage(), params, ctx, start));
  return io::lift(stream.flush());
}

}  // namespace qel::archive::write
