// The module's user guide (its docstring).
#pragma once

namespace qel::py {

// A raw string literal, so its quotes, backticks and line breaks reach Python unchanged.
// module_def passes it as m_doc, and it becomes the module's __doc__. The library-wide rules it
// states are backed in code here: NumPy dtypes are the element types, through dtype_from_numpy,
// and little-endian data is required, since byte-swapped descriptors are refused. The function
// names it mentions, such as compact, asarray, read_array, write_array and add, are the ones exec
// registers.
inline constexpr const char* MODULE_DOC = R"doc(Multi-dimensional array library with block-compressed storage and lazy-evaluated operations.

`qel` is the Python face of a C++ array library. Arrays are stored
block-compressed: the index space is cut into a grid of equal n-dimensional
blocks, and every block is shuffled and compressed with Zstd on its own, so
reading a region decodes only the blocks it touches. Operations are lazy:
they build a chain of nodes and compute nothing until data is requested.
Element types are given as NumPy dtypes, indexing follows NumPy's basic
index syntax, and reading returns ordinary NumPy arrays.

## Quick start

```python
import numpy as np
import qel

data = np.random.default_rng(0).standard_normal((1000, 1000)).astype(np.float32)
a = qel.compact(data)              # compress into blocks
row = a[10]                        # decode only the blocks of row 10
part = a.numpy((slice(0, 100), slice(200, 300)))
b = qel.add(a, 1.0)                # lazy: nothing is computed yet
out = b.numpy()                    # one pass over the compressed blocks
a.write_to("data.qel")             # one archive file
c = qel.read_array("data.qel", mmap=True)
```

## When should I use this library?

- Random access to parts of a large compressed array without decoding the
  whole of it.
- Computation on arrays larger than memory: expressions are evaluated
  window by window.
- Long pipelines of operations without intermediate arrays.

## Array

Arrays are made by `compact` (compress any array-like value into new
blocks), `asarray` (wrap a NumPy array or a scalar without copying) and
`read_array` (read an archive). Data leaves the library through
`Array.numpy()` and indexing with `[]`, which return fresh NumPy arrays.

### Block shape

`compact` chooses a block shape for the array from its shape, its element
size and the CPU's L1 data cache, unless the `params` key `block_shape`
gives one. Small blocks make small random reads cheap; large blocks compress
better. After shape-changing operations, pass an explicit `block_shape` to
`compact` to re-encode the array for the reads that follow.

## Operations

Every operation returns a new lazy `Array` that records the operation and
its inputs. Reading the result evaluates the whole chain in one pass, region
by region.

## Persistence

`write_array` and `Array.write_to` write an array, compressed or lazy, to an
archive file or a seekable file-like object without materialising it as a
whole; `read_array` reads it back, into memory or through a memory map.

## Limits

- Maximum array dimensions: 8.
- Maximum inner-shape dimensions for struct dtypes: 4.
- Little-endian platforms only.
)doc";

}  // namespace qel::py
