// Docstrings of read_array, write_array and Array.write_to.
#pragma once

namespace qel::py::archive {

// The signature line ended by "--" follows CPython's text-signature convention. read_array_entry
// builds its Signature from this string and binds six slots in this order: path_or_reader, params,
// offset, len, mmap, validation. The documented ValueErrors match read_array's checks: offset or
// mmap with a file-like reader, an offset past the file's end, and an unknown validation string.
inline constexpr const char* READ_ARRAY_DOC = R"doc(read_array(path_or_reader, *, params=None, offset=None, len=None, mmap=False, validation=None)
--

Read an archive written by [`write_array`][qel.write_array] into a new [`qel.Array`][qel.Array].

The headers are read and checked at once. Without memory mapping the block
data is read into memory; with `mmap=True` the whole file is mapped read-only
and the blocks are decoded from the mapping, so opening takes constant memory.

Warning:
    With `mmap=True` the file must not change while the array (or any array
    derived from it) is alive. Truncating a mapped file from another process
    makes later reads of the missing pages end the whole process with SIGBUS;
    other changes make the array's contents undefined.

Args:
    path_or_reader: A file path (`str` or path-like), or a binary file-like
        object with `read`, `seek` and `tell`, read from its current position.
    params: Array parameters of the result (a dict as for
        [`compact`][qel.compact]); the archive's block shape always replaces
        `block_shape` and `block_shape_tag`.
    offset: Where the archive starts in the file (paths only; default 0).
    len: The archive's length in bytes. For a path it defaults to the rest of
        the file; for a file-like object reading is bounded by the stream's end.
    mmap: Map the file instead of reading the block data (paths only).
    validation: `None` or `"strict"` checks every block location when the
        archive is opened; `"minimal"` skips that scan (every location is still
        checked before its block is decoded).

Returns:
    The array.

Raises:
    RuntimeError: The archive is invalid or cannot be read.
    ValueError: Invalid `validation`, `offset` or `mmap` for the source.
    TypeError: `path_or_reader` is neither a path nor a readable object.
)doc";

// write_array_entry binds five slots in this order: array, path_or_writer, append, params,
// context. FileExistsError comes from open_destination's O_EXCL when append is False. append=True
// opens without O_EXCL and moves to the end before writing.
inline constexpr const char* WRITE_ARRAY_DOC = R"doc(write_array(array, path_or_writer, *, append=False, params=None, context=None)
--

Write an array as one archive to a file or a binary file-like object.

The array, compressed or lazy, is read window by window and every block is
compressed afresh with `params`, so the whole array is never held in memory.
The destination must be seekable: the block table is filled in after the
blocks.

Args:
    array: The [`qel.Array`][qel.Array] to write.
    path_or_writer: A file path, or an object with `write`, `seek` and `tell`
        (and optionally `flush`), written from its current position.
    append: For a path: `False` creates a new file and refuses an existing
        one; `True` writes after the end of the file, creating it if needed.
        Several archives in one file are read back with `offset` and `len`.
    params: Array parameters of the written array (unset ones come from the
        source array).
    context: A [`qel.ReadContext`][qel.ReadContext] for reading the source.

Raises:
    FileExistsError: The path exists and `append` is False.
    RuntimeError: Reading the source or writing the archive failed.
)doc";

// $self marks the receiver. write_to_entry binds the four following parameters and passes self as
// write_array's array, so their order must match write_array's after its first argument.
inline constexpr const char* WRITE_TO_DOC = R"doc(write_to($self, path_or_writer, *, append=False, params=None, context=None)
--

Write the array to a file or a file-like object. See [`qel.write_array()`][qel.write_array].
)doc";

}  // namespace qel::py::archive
