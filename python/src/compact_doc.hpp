// Docstring of the module function compact.
#pragma once

namespace qel::py {

// Signature in compact_entry parses the line before `--`, so dtype, params and context are
// keyword-only. For example, compact(x, dtype="f4") binds a[0] = x and a[1] = "f4", and leaves
// a[2] and a[3] null. The defaults and limits listed here describe what resolve_array_params and
// asarray do, so editing them changes only the help text. Editing the signature line, however,
// changes how arguments are bound.
inline constexpr const char* COMPACT_DOC = R"doc(compact(array, *, dtype=None, params=None, context=None)
--

Compact any array-like object to a new [`qel.Array`][qel.Array] by compressing it into new blocks.

Accepts everything that [`numpy.asarray`](https://numpy.org/doc/stable/reference/generated/numpy.asarray.html)
accepts (NumPy arrays, nested lists and tuples, scalars) and `qel.Array`
objects, compressed or lazy.

The data is always read and compressed afresh, also when the input is already
a compressed array: the result never shares blocks with its source.

The main use besides bringing data in is materialising a lazy chain of
operations once, so that later reads decode stored blocks instead of
re-evaluating the chain. After shape-changing operations, pass explicit
`params` (above all `block_shape`) that suit the reads to come.

Codec settings (level and filters) are inherited from a compressed source
unless `params` gives any of `codec`, `compression_level` or `filters`.

Note:
    The result is a copy: later changes to a NumPy source are not seen by it.

Args:
    array: The data to compress.
    dtype: Cast the data to this dtype (anything `numpy.dtype` accepts)
        before compressing; None keeps the source dtype.
    params: Block layout and codec, a dict with any of these keys:

        - `block_shape`: block length per axis; chosen automatically by default.
        - `block_shape_tag`: per axis "fixed" (use the length exactly),
          "multiple-of" (a multiple of it) or "any" (free); needs
          `block_shape`. A `block_shape` given without tags is fixed on
          every axis.
        - `block_size`: target block size in bytes; default the L1 data cache size.
        - `read_size`: target read-window size in bytes; default the L1 data cache size.
        - `codec`: "zstd", the only codec.
        - `compression_level`: zstd level 0 to 19; default 3.
        - `filters`: list of "byte-shuffle" and "bit-shuffle", applied in
          order before compression; default ["byte-shuffle"].
    context: A `ReadContext` used while reading the source.

Returns:
    A new compressed `qel.Array`.

Raises:
    ValueError: for inputs that `asarray` refuses (unsupported dtypes, more
        than 8 dimensions).

Examples:
    ```python
    a = qel.compact([1, 2, 3])
    b = qel.compact(np.zeros((1000, 1000), dtype=np.float32))
    c = qel.compact(b, params={"block_shape": [100, 100]})
    d = qel.compact(qel.add(b, 1.0))
    e = qel.compact(b.T, params={"block_shape": [1000, 16]})
    ```)doc";

}  // namespace qel::py
