"""The module's public surface: names and their order, aliases, the text
signatures of the functions and methods, the properties, and which operator
forms exist and which do not."""
import inspect
import operator

import numpy as np
import pytest

import qel

FUNCTIONS = [
    "compact", "read_array", "write_array", "asarray", "astype",
    "add", "divide", "floor_divide", "multiply", "power", "subtract",
    "bitwise_and", "bitwise_left_shift", "bitwise_not", "bitwise_or", "bitwise_right_shift",
    "bitwise_rotate_left", "bitwise_rotate_right", "bitwise_xor", "count_ones", "count_zeros",
    "leading_zeros", "logical_and", "logical_not", "logical_or", "logical_xor", "reverse_bits",
    "swap_bytes", "trailing_zeros",
    "where",
    "equal", "greater", "greater_equal", "isclose", "less", "less_equal", "maximum", "minimum",
    "not_equal",
    "broadcast", "concatenate", "flatten", "flip", "insert_axis", "permute_axes", "remove_axis",
    "repeat", "reshape", "roll", "slice", "squeeze", "stack", "tile", "unsqueeze",
    "absolute", "acos", "asin", "atan", "ceil", "cos", "exp", "floor", "log", "negative", "round",
    "sign", "sin", "sqrt", "square", "tan",
    "is_finite", "is_infinite", "is_nan",
    "all", "any", "argmax", "argmin", "clamp", "max", "mean", "min", "product", "std", "sum", "var",
    "dtype_sub_field", "imag", "real",
]
ALIASES = {"pow": "power", "abs": "absolute", "concat": "concatenate", "clip": "clamp"}
ALL = ["Array", "ReadContext", *FUNCTIONS, "__version__", *ALIASES]

ONE = "(array)"
TWO = "(a, b)"
REDUCE = "(array, axis=None, *, keepdims=False)"
SIGNATURES = {
    "compact": "(array, *, dtype=None, params=None, context=None)",
    "read_array": "(path_or_reader, *, params=None, offset=None, len=None, mmap=False, validation=None)",
    "write_array": "(array, path_or_writer, *, append=False, params=None, context=None)",
    "asarray": "(value)",
    "astype": "(array, dtype)",
    "where": "(condition, x, y)",
    "isclose": "(a, b, rtol, atol)",
    "broadcast": "(array, shape)",
    "concatenate": "(arrays, axis=0)",
    "flatten": ONE,
    "flip": "(array, axis=None)",
    "insert_axis": "(array, axis)",
    "permute_axes": "(array, axes=None)",
    "remove_axis": "(array, axis)",
    "repeat": "(array, repeats, axis)",
    "reshape": "(array, shape)",
    "roll": "(array, shift, axis=None)",
    "slice": "(array, index)",
    "squeeze": "(array, axis=None)",
    "stack": "(arrays, axis=0)",
    "tile": "(array, repeats, axis=None)",
    "unsqueeze": "(array, axis)",
    "log": "(array, base=None)",
    "clamp": "(array, min=None, max=None)",
    "std": "(array, axis=None, *, keepdims=False, ddof=",
    "var": "(array, axis=None, *, keepdims=False, ddof=",
    "dtype_sub_field": "(array, sub_field)",
}
for _name in ["add", "divide", "floor_divide", "multiply", "power", "subtract", "bitwise_and",
              "bitwise_left_shift", "bitwise_or", "bitwise_right_shift", "bitwise_rotate_left",
              "bitwise_rotate_right", "bitwise_xor", "logical_and", "logical_or", "logical_xor",
              "equal", "greater", "greater_equal", "less", "less_equal", "maximum", "minimum",
              "not_equal"]:
    SIGNATURES[_name] = TWO
for _name in ["bitwise_not", "count_ones", "count_zeros", "leading_zeros", "logical_not",
              "reverse_bits", "swap_bytes", "trailing_zeros", "absolute", "acos", "asin", "atan",
              "ceil", "cos", "exp", "floor", "negative", "round", "sign", "sin", "sqrt", "square",
              "tan", "is_finite", "is_infinite", "is_nan", "imag", "real"]:
    SIGNATURES[_name] = ONE
for _name in ["all", "any", "argmax", "argmin", "max", "mean", "min", "product", "sum"]:
    SIGNATURES[_name] = REDUCE
assert set(SIGNATURES) == set(FUNCTIONS)

# The class's declared order, properties marked; the methods are the rest.
PROPERTIES = {"shape", "ndim", "size", "dtype", "T", "real", "imag"}
DECLARED = [
    "shape", "ndim", "size", "dtype", "numpy", "read_ctx", "compact", "write_to", "add",
    "subtract", "multiply", "divide", "pow", "negative", "abs", "exp", "sqrt", "square", "ceil",
    "floor", "round", "all", "any", "max", "min", "argmax", "argmin", "sum", "mean", "prod", "std",
    "var", "astype", "reshape", "flatten", "permute_axes", "T", "broadcast", "slice", "squeeze",
    "unsqueeze", "repeat", "flip", "roll", "tile", "real", "imag", "sin", "cos", "tan", "asin",
    "acos", "atan", "log", "clamp", "sign", "is_finite", "is_infinite", "is_nan", "insert_axis",
    "remove_axis",
]
METHODS = [m for m in DECLARED if m not in PROPERTIES]

# Method forms that call an operation: (text signature, called function, sentence).
_NOARG = {
    "negative": ("negative", "Arithmetic negation applied element-wise."),
    "abs": ("absolute", "Computes the absolute value of each element."),
    "exp": ("exp", "Computes the natural exponential (`e^x`) of each element."),
    "sqrt": ("sqrt", "Computes the square root of each element."),
    "square": ("square", "Squares each element (`x * x`)."),
    "ceil": ("ceil", "Rounds each element up to the nearest integer (towards +inf)."),
    "floor": ("floor", "Rounds each element down to the nearest integer (towards -inf)."),
    "round": ("round", "Rounds each element to the nearest integer."),
    "sin": ("sin", "Computes the sine of each element (input in radians)."),
    "cos": ("cos", "Computes the cosine of each element (input in radians)."),
    "tan": ("tan", "Computes the tangent of each element (input in radians)."),
    "asin": ("asin", "Computes the arcsine of each element; output is in radians in `[-pi/2, pi/2]`."),
    "acos": ("acos", "Computes the arccosine of each element; output is in radians in `[0, pi]`."),
    "atan": ("atan", "Computes the arctangent of each element; output is in radians in `(-pi/2, pi/2)`."),
    "sign": ("sign", "Returns the sign of each element as a floating-point value."),
    "is_finite": ("is_finite", "Tests whether each element is finite."),
    "is_infinite": ("is_infinite", "Tests whether each element is infinite."),
    "is_nan": ("is_nan", "Tests whether each element is `NaN`."),
    "flatten": ("flatten", "Collapses the array into a single dimension."),
}
_RED = "(axis=None, *, keepdims=False)"
_WITH_ARGS = {
    "add": ("(other)", "add", "Element-wise addition of two arrays."),
    "subtract": ("(other)", "subtract", "Element-wise subtraction of two arrays."),
    "multiply": ("(other)", "multiply", "Element-wise multiplication of two arrays."),
    "divide": ("(other)", "divide", "Element-wise division of two arrays."),
    "pow": ("(exponent)", "power", "Element-wise exponentiation (`a ** b`)."),
    "log": ("(base=None)", "log", "Computes the logarithm of each element; defaults to the natural logarithm."),
    "all": (_RED, "all", "Reduces one or more axes with logical AND: returns `True` if all elements are truthy."),
    "any": (_RED, "any", "Reduces one or more axes with logical OR: returns `True` if any element is truthy."),
    "max": (_RED, "max", "Reduces one or more axes by taking the maximum element."),
    "min": (_RED, "min", "Reduces one or more axes by taking the minimum element."),
    "sum": (_RED, "sum", "Reduces one or more axes by summing all elements."),
    "mean": (_RED, "mean", "Computes the arithmetic mean along one or more axes."),
    "prod": (_RED, "product", "Reduces one or more axes by multiplying all elements."),
    "std": ("(axis=None, *, keepdims=False, ddof=0.0)", "std", "Computes the standard deviation along one or more axes."),
    "var": ("(axis=None, *, keepdims=False, ddof=0.0)", "var", "Computes the variance along one or more axes."),
    "argmax": (_RED, "argmax", "Returns the index of the maximum element along a single axis."),
    "argmin": (_RED, "argmin", "Returns the index of the minimum element along a single axis."),
    "astype": ("(dtype)", "astype", "Casts each element of the array to a new dtype."),
    "reshape": ("(shape)", "reshape", "Reinterprets an array with a different shape."),
    "broadcast": ("(shape)", "broadcast", "Expands the array to a larger shape by repeating elements along length-1 dimensions."),
    "permute_axes": ("(axes=None)", "permute_axes", "Reorders the axes of an array (generalized transpose)."),
    "slice": ("(index)", "slice", "Selects a sub-region of the array as a lazy view."),
    "squeeze": ("(axis=None)", "squeeze", "Removes length-1 dimensions from the array's shape."),
    "unsqueeze": ("(axis)", "insert_axis", "Inserts new length-1 dimensions at specified positions in the array's shape."),
    "insert_axis": ("(axis)", "insert_axis", "Inserts new length-1 dimensions at specified positions."),
    "remove_axis": ("(axis)", "remove_axis", "Removes length-1 dimensions from the array's shape."),
    "repeat": ("(repeats, axis)", "repeat", "Repeats each element along the given axis."),
    "flip": ("(axis=None)", "flip", "Reverses the order of elements along the given axis."),
    "roll": ("(shift, axis=None)", "roll", "Rolls elements along an axis, wrapping at the boundary."),
    "tile": ("(repeats, axis=None)", "tile", "Replicates the array along a single axis."),
    "clamp": ("(min=None, max=None)", "clamp", "Clamps each element to `[min, max]`."),
}
assert set(_NOARG) | set(_WITH_ARGS) | {"numpy", "read_ctx", "compact", "write_to"} == set(METHODS)

PROPERTY_FIRST_LINES = {
    "shape": "The shape of the array: a tuple of axis lengths.",
    "ndim": "The number of dimensions (axes) of the array.",
    "size": "The total number of elements in the array (the product of the axis lengths).",
    "dtype": "The data type of the array elements, as a NumPy dtype object.",
    "T": "Reverses all axes; shorthand for `permute_axes()` with no arguments. See [`qel.permute_axes()`][qel.permute_axes].",
    "real": "Extracts the real part of each complex element. See [`qel.real()`][qel.real].",
    "imag": "Extracts the imaginary part of each complex element. See [`qel.imag()`][qel.imag].",
}


def _function(name):
    assert hasattr(qel, name), f"qel.{name} is missing"
    return getattr(qel, name)


def _method(name):
    assert name in qel.Array.__dict__, f"Array.{name} is missing"
    return qel.Array.__dict__[name]


def test_all_lists_the_names_in_order():
    assert qel.__all__ == ALL
    assert qel.__version__ == "0.0.2"


def test_module_doc():
    assert qel.__doc__.splitlines()[0] == (
        "Multi-dimensional array library with block-compressed storage and lazy-evaluated operations."
    )
    assert "- Maximum array dimensions: 8." in qel.__doc__


@pytest.mark.parametrize("alias,target", ALIASES.items())
def test_aliases_are_their_targets(alias, target):
    fn = _function(target)
    assert getattr(qel, alias) is fn
    assert fn.__name__ == target


@pytest.mark.parametrize("name", FUNCTIONS)
def test_function_text_signature(name):
    fn = _function(name)
    assert fn.__module__ == "qel"
    assert fn.__name__ == name
    # The interpreter takes the "name(...)\n--\n\n" head off the docstring
    # and keeps it as the text signature.
    assert fn.__text_signature__ is not None, fn.__doc__[:80]
    if SIGNATURES[name].endswith("ddof="):
        assert fn.__text_signature__.startswith(SIGNATURES[name])
    else:
        assert fn.__text_signature__ == SIGNATURES[name]
    assert fn.__doc__ and not fn.__doc__.startswith("--") and not fn.__doc__.startswith(name + "(")


@pytest.mark.parametrize("name", sorted(_NOARG))
def test_method_without_parameters(name):
    m = _method(name)
    called, sentence = _NOARG[name]
    assert m.__text_signature__ == "($self)"
    assert sentence in m.__doc__
    assert f"See [`qel.{called}()`][qel.{called}]." in m.__doc__
    a = qel.asarray(np.arange(3.0))
    with pytest.raises(TypeError):
        getattr(a, name)(1)


# The methods that call no operation of their own.
OWN_METHODS = {
    "numpy": "($self, index=None, *, context=None)",
    "compact": "($self, *, params=None, context=None)",
    "read_ctx": "($self)",
}


@pytest.mark.parametrize("name", sorted(OWN_METHODS))
def test_own_method_signatures(name):
    assert _method(name).__text_signature__ == OWN_METHODS[name]


NOARG_NUMPY = {
    "negative": np.negative, "abs": np.abs, "exp": np.exp, "sqrt": np.sqrt, "square": np.square,
    "ceil": np.ceil, "floor": np.floor, "round": np.round, "sin": np.sin, "cos": np.cos, "tan": np.tan,
    "asin": np.arcsin, "acos": np.arccos, "atan": np.arctan, "is_finite": np.isfinite,
    "is_infinite": np.isinf, "is_nan": np.isnan, "flatten": np.ravel,
    # Unlike NumPy's, the sign of a zero is 1 or -1 after its sign bit.
    "sign": lambda x: np.where(x == 0, np.copysign(1.0, x), np.sign(x)),
}


@pytest.mark.parametrize("name", sorted(_NOARG))
def test_method_without_parameters_gives_the_functions_values(name):
    # No halfway cases for round; NumPy's rule holds for each of these, to
    # within one rounding of the transcendental functions.
    x = np.array([[0.2, -0.6, np.nan], [0.7, 0.0, -np.inf]])
    a = qel.asarray(x)
    got = getattr(a, name)().numpy()
    np.testing.assert_array_equal(got, getattr(qel, _NOARG[name][0])(a).numpy())
    with np.errstate(invalid="ignore"):
        want = NOARG_NUMPY[name](x)
    assert got.shape == want.shape
    np.testing.assert_allclose(got, want, rtol=1e-15)


@pytest.mark.parametrize("name", sorted(_WITH_ARGS))
def test_method_with_parameters(name):
    m = _method(name)
    sig, called, sentence = _WITH_ARGS[name]
    assert m.__text_signature__ == "($self, " + sig[1:]
    assert sentence in m.__doc__
    assert f"See [`qel.{called}()`][qel.{called}]." in m.__doc__


def test_methods_and_properties_in_declared_order():
    # Methods come first in the class dictionary, in declared order; the
    # properties follow, in theirs.
    names = [n for n in qel.Array.__dict__ if n in set(DECLARED)]
    assert names == METHODS + [n for n in DECLARED if n in PROPERTIES]


@pytest.mark.parametrize("name", sorted(PROPERTY_FIRST_LINES))
def test_property_docstrings(name):
    prop = _method(name)
    assert prop.__doc__.split("\n", 1)[0] == PROPERTY_FIRST_LINES[name]
    a = qel.asarray(np.arange(4.0).reshape(2, 2))
    with pytest.raises(AttributeError):
        setattr(a, name, 1)


def test_class_flags():
    with pytest.raises(TypeError):
        qel.Array()
    with pytest.raises(TypeError):
        type("Sub", (qel.Array,), {})
    a = qel.asarray(np.arange(3))
    assert type(a).__module__ == "qel" and type(a).__name__ == "Array"
    assert qel.Array.__doc__.startswith("A multi-dimensional compressed array.")
    with pytest.raises(TypeError):
        hash(a)
    assert qel.ReadContext.__module__ == "qel" and qel.ReadContext.__name__ == "ReadContext"
    assert qel.ReadContext.__text_signature__ == "()"
    assert qel.ReadContext.__doc__.startswith(
        "A context that holds reusable decompressor state across multiple array reads."
    )


BINARY_SLOTS = [
    (operator.add, "add"), (operator.sub, "subtract"), (operator.mul, "multiply"),
    (operator.truediv, "divide"), (operator.floordiv, "floor_divide"), (operator.pow, "power"),
    (operator.and_, "bitwise_and"), (operator.or_, "bitwise_or"), (operator.xor, "bitwise_xor"),
    (operator.lshift, "bitwise_left_shift"),
    (operator.lt, "less"), (operator.le, "less_equal"), (operator.eq, "equal"),
    (operator.ne, "not_equal"), (operator.gt, "greater"), (operator.ge, "greater_equal"),
]


@pytest.mark.parametrize("op,name", BINARY_SLOTS, ids=[n for _, n in BINARY_SLOTS])
def test_binary_slots_call_their_function(op, name):
    fn = _function(name)
    a = qel.asarray(np.array([1, 2, 3], dtype=np.int32))
    b = qel.asarray(np.array([3, 1, 2], dtype=np.int32))
    for x, y in [(a, b), (a, 2), (2, a)]:
        got = op(x, y)
        want = fn(x, y)
        assert isinstance(got, qel.Array)
        assert got.dtype == want.dtype and got.shape == want.shape
        np.testing.assert_array_equal(got.numpy(), want.numpy())
        # On these small int32 values every operator gives NumPy's values.
        as_np = [v.numpy() if isinstance(v, qel.Array) else v for v in (x, y)]
        np.testing.assert_array_equal(got.numpy(), op(*as_np))


@pytest.mark.parametrize("op,name", [(operator.neg, "negative"), (abs, "absolute"),
                                     (operator.invert, "bitwise_not")])
def test_unary_slots_call_their_function(op, name):
    fn = _function(name)
    x = np.array([1, -2, 3], dtype=np.int32)
    a = qel.asarray(x)
    np.testing.assert_array_equal(op(a).numpy(), fn(a).numpy())
    np.testing.assert_array_equal(op(a).numpy(), op(x))


@pytest.mark.parametrize("form", [
    lambda a: a >> 1, lambda a: a % 2, lambda a: +a, lambda a: a @ a, lambda a: divmod(a, 2),
    lambda a: int(a), lambda a: float(a), lambda a: operator.index(a),
], ids=["rshift", "mod", "pos", "matmul", "divmod", "int", "float", "index"])
def test_absent_operator_forms(form):
    a = qel.asarray(np.array([1, 2, 3], dtype=np.int32))
    with pytest.raises(TypeError):
        form(a)


def test_power_with_a_modulo_is_refused():
    _function("power")
    a = qel.asarray(np.array([1, 2, 3], dtype=np.int32))
    with pytest.raises(NotImplementedError, match="^modulo argument to pow\\(\\) is not supported$"):
        pow(a, 2, 5)


def test_in_place_operators_rebind():
    _function("subtract")
    a = qel.asarray(np.array([1, 2, 3], dtype=np.int32))
    first = a
    a -= 1
    assert a is not first
    np.testing.assert_array_equal(first.numpy(), [1, 2, 3])
    np.testing.assert_array_equal(a.numpy(), [0, 1, 2])


# Reductions whose values on small integers in f64 are NumPy's.
NUMPY_REDUCTIONS = {"sum": np.sum, "prod": np.prod, "max": np.max, "min": np.min, "mean": np.mean,
                    "all": np.all, "any": np.any, "argmax": np.argmax, "argmin": np.argmin,
                    "std": np.std, "var": np.var}


@pytest.mark.parametrize("method", sorted(NUMPY_REDUCTIONS))
def test_method_forms_agree_with_functions_and_numpy(method):
    x = np.array([[3.0, 0.0, 5.0], [1.0, 4.0, 2.0]])
    a = qel.asarray(x)
    called = _WITH_ARGS[method][1]
    for axis in (0, 1):
        got = getattr(a, method)(axis=axis)
        want = getattr(qel, called)(a, axis=axis)
        assert got.shape == want.shape and got.dtype == want.dtype
        np.testing.assert_array_equal(got.numpy(), want.numpy())
        np.testing.assert_allclose(got.numpy(), NUMPY_REDUCTIONS[method](x, axis=axis), rtol=1e-15)


def test_text_signatures_parse():
    for name in FUNCTIONS:
        inspect.signature(_function(name))
