// Docstrings of the Array class and its members.
#pragma once

namespace qel::py {

// Installed as the class docstring through the Py_tp_doc slot in array_type; the Markdown tables
// and fences are kept verbatim in __doc__.
inline constexpr const char* ARRAY_DOC = R"doc(A multi-dimensional compressed array.

An `Array` holds n-dimensional numeric data cut into blocks, each block
compressed on its own with Zstd. Nothing is decoded until data is requested:
indexing with `[]`, calling `.numpy()`, `.compact()` or `.write_to()` decodes
exactly the blocks the request touches.

## Creating arrays

| Function | Result |
|---|---|
| `compact(data)` | compresses any array-like value into new blocks |
| `asarray(data)` | wraps a NumPy array or a scalar without copying |
| `read_array(path)` | reads an archive written by `write_array` |

```python
a = qel.compact(np.arange(1_000_000, dtype=np.float64).reshape(1000, 1000))
```

## Reading data

`a.numpy()` and `a[...]` return fresh NumPy arrays that own their memory.
In tight loops of small reads, pass a `ReadContext` from `a.read_ctx()` as
`context=` so that decoder state is reused.

## Operations

Operations return new lazy arrays; reading one evaluates the whole chain in
one pass.

### Shape operations

`reshape` and `flatten` may have to read more blocks than a request
touches. When such a result is read often, re-encode it with `compact`.

## Persistence

`a.write_to(path)` and `write_array` write an archive; `read_array` reads
it. Several arrays may follow one another in one file and are read back with
`offset` and `len`.

## Copying and re-encoding

`a.compact()` materialises the array into a new compressed array. After a
transpose, re-encoding with a new `block_shape` keeps reads along the new
axes cheap.

## Architecture overview

Every array is a type-erased storage with a shape, a dtype and a region
read. Operations are lazy nodes over the storages of their inputs. The
interpreter lock is released while blocks are decompressed.)doc";

// Goes into the getset table beside get_shape. The doc's examples pass lists to qel.compact, whose
// input goes through asarray.
inline constexpr const char* SHAPE_DOC = R"doc(The shape of the array: a tuple of axis lengths.

Returns:
    The shape as a tuple of integers.

Examples:
    >>> qel.compact([1, 2, 3, 4]).shape
    (4,)
    >>> qel.compact([[1, 2], [3, 4], [5, 6]]).shape
    (3, 2))doc";

// Documents get_ndim, which is the length of the storage shape; a zero-dimensional array reports
// 0.
inline constexpr const char* NDIM_DOC = R"doc(The number of dimensions (axes) of the array.

Returns:
    The number of dimensions as an integer.

Examples:
    >>> qel.compact([1, 2, 3, 4]).ndim
    1
    >>> qel.compact([[1, 2], [3, 4], [5, 6]]).ndim
    2)doc";

// Documents get_size, which is computed exactly in Python ints, so the product is not limited to
// 64 bits.
inline constexpr const char* SIZE_DOC = R"doc(The total number of elements in the array (the product of the axis lengths).

Returns:
    The total element count as an integer.

Examples:
    >>> qel.compact([1, 2, 3, 4]).size
    4
    >>> qel.compact([[1, 2], [3, 4], [5, 6]]).size
    6)doc";

// A single line with no signature, because a property has no call form.
inline constexpr const char* DTYPE_DOC = "The data type of the array elements, as a NumPy dtype object.";

// The text before `--` is a text signature, where $self marks the bound instance. The same string
// is given to Signature in method_numpy, which binds two slots: index first, then the keyword-only
// context. Renaming or reordering parameters here changes how arguments are bound.
inline constexpr const char* NUMPY_DOC = R"doc(numpy($self, index=None, *, context=None)
--

Decode the array (or a sub-region of it) into a NumPy array.

The result is a freshly allocated NumPy array, independent of this array:
writing into it changes nothing here.

Args:
    index: The region to read.

        | Form | Example | Effect |
        |---|---|---|
        | omitted or None | `a.numpy()` | the whole array |
        | integer | `a.numpy(3)` | one position; the axis is dropped |
        | slice | `a.numpy(slice(2, 5))` | a range with step 1; the axis is kept |
        | Ellipsis | `a.numpy((..., 0))` | full ranges for the axes it stands for |
        | tuple | `a.numpy((1, slice(0, 4)))` | one item per axis, in order |

        Negative integers and slice bounds count from the end of their axis.
        Out-of-range integers and slice bounds are errors, not clamped. Only
        one Ellipsis is allowed. Axes left out at the end are taken whole.
    context: A `ReadContext` to reuse decoder state across many reads:

        ```python
        ctx = a.read_ctx()
        rows = [a.numpy(i, context=ctx) for i in range(a.shape[0])]
        ```

Returns:
    A C-contiguous NumPy array of this array's dtype, shaped by the index,
    newly allocated and owned by the caller.

Raises:
    IndexError: an index out of range, more items than axes, or more than one
        Ellipsis.
    ValueError: a slice step other than 1.
    TypeError: an index item that is not an integer, a slice or an Ellipsis.)doc";

// The signature line gives the METH_NOARGS method a text signature for introspection; no Signature
// object reads this text.
inline constexpr const char* READ_CTX_DOC = R"doc(read_ctx($self)
--

Creates a [`qel.ReadContext`][qel.ReadContext] with decoder parameters derived from this array's storage.

The context keeps a decompressor and scratch buffers alive between reads.
Pass it as `context=` to `numpy()`, `compact()` or `write_to()` when reading
many small regions in a row.

A context can be used with any array, not only the one that made it.

```python
ctx = a.read_ctx()
for i in range(a.shape[0]):
    row = a.numpy(i, context=ctx)
```

Returns:
    A new `ReadContext`.)doc";

// Given to Signature in method_compact, which binds the two keyword-only parameters, params and
// context, into a[0] and a[1].
inline constexpr const char* COMPACT_METHOD_DOC = R"doc(compact($self, *, params=None, context=None)
--

Copies the data of an array into a new compact array by compressing it into new blocks. See [`qel.compact()`][qel.compact].)doc";

}  // namespace qel::py
