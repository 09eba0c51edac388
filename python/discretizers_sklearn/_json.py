"""Checked reading and writing of the estimators' JSON documents.

A document is one JSON object carrying `format` (a name) and `version` (an integer) beside its
body. Reading never trusts the text: every field is read through a `Field`, which knows its
JSON path ("$.units[2].thresholds[0]") and raises ValueError naming that path when the value
is missing, of the wrong type or out of range. Floats are written as JSON numbers in Python's
shortest repr (which reads back to the identical double) and the non-finite ones as the
strings "inf", "-inf" and "nan"; a reader says which of those it allows.

Class labels have one encoding, written by `classes_out` and read by `classes_in`:
{"dtype": name, "values": [[type, value], ...]} with the dtype named from CLASS_DTYPES ("str"
for NumPy's fixed-width strings, "object" for Python objects) and each label as a typed
value, so that an object array keeps 1, 1.0, True and "1" apart. A "str" dtype carries its
"width" in characters: np.unique keeps y's width, which can exceed the longest label. A
dtype of more than one byte stored big-endian carries "byte_order": "big"; without it the
array is little-endian. Nothing else is implied, so the array comes back with the same
dtype on any machine.
"""

import json
import math
import numbers

import numpy as np

_NON_FINITE = {"inf": math.inf, "-inf": -math.inf, "nan": math.nan}


def float_out(x):
    """A float as JSON: the number itself, or "inf" / "-inf" / "nan"."""
    x = float(x)
    if math.isfinite(x):
        return x
    return "nan" if math.isnan(x) else ("inf" if x > 0 else "-inf")


def floats_out(values):
    return [float_out(x) for x in np.asarray(values, dtype=np.float64).ravel().tolist()]


def dump_document(format_name, version, body):
    """The JSON text of a document: format and version first, then the body's fields."""
    document = {"format": format_name, "version": version, **body}
    return json.dumps(document, allow_nan=False, separators=(",", ":"))


def _no_duplicate_keys(pairs):
    out = {}
    for key, value in pairs:
        if key in out:
            raise ValueError(f"the key {key!r} appears twice in one object")
        out[key] = value
    return out


def load_document(text, format_name, versions):
    """The root `Field` of a document of the given format whose version is in `versions`."""
    if isinstance(text, (bytes, bytearray)):
        try:
            text = text.decode("utf-8")
        except UnicodeDecodeError as e:
            raise ValueError(f"the document is not UTF-8 text: {e}") from None
    if not isinstance(text, str):
        raise TypeError(f"expected the JSON text as str, got {type(text).__name__}")
    try:
        document = json.loads(
            text, object_pairs_hook=_no_duplicate_keys, parse_constant=_refuse_constant
        )
    except RecursionError:
        raise ValueError("the document nests too deeply") from None
    except ValueError as e:  # JSONDecodeError is a ValueError
        raise ValueError(f"the document is not valid JSON: {e}") from None
    root = Field(document, "$")
    name = root.get("format").as_str()
    if name != format_name:
        raise ValueError(f"$.format: expected {format_name!r}, got {name!r}")
    version = root.get("version").as_int(0, 2**31)
    if version not in versions:
        raise ValueError(
            f"$.version: version {version} of {format_name!r} is not supported "
            f"(supported: {', '.join(map(str, versions))})"
        )
    return root


def _refuse_constant(name):
    raise ValueError(f"{name} is not a JSON value (write non-finite floats as strings)")


def _kind(value):
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "boolean"
    if isinstance(value, (int, float)):
        return "number"
    if isinstance(value, str):
        return "string"
    if isinstance(value, list):
        return "array"
    return "object"


class Field:
    """A JSON value and its path."""

    __slots__ = ("value", "path")

    def __init__(self, value, path):
        self.value = value
        self.path = path

    def fail(self, message):
        raise ValueError(f"{self.path}: {message}")

    def _expect(self, kind):
        if _kind(self.value) != kind:
            self.fail(
                f"expected {'an' if kind[0] in 'aeiou' else 'a'} {kind}, got {_kind(self.value)}"
            )

    @property
    def is_null(self):
        return self.value is None

    # -- objects and arrays ----------------------------------------------------------------

    def get(self, key):
        self._expect("object")
        if key not in self.value:
            self.fail(f"missing key {key!r}")
        return Field(self.value[key], f"{self.path}.{key}")

    def optional(self, key):
        """The field under `key`, or None when the key is absent or null."""
        self._expect("object")
        value = self.value.get(key)
        return None if value is None else Field(value, f"{self.path}.{key}")

    def as_dict(self):
        """The object itself, its values unchecked (for a reader that checks them otherwise)."""
        self._expect("object")
        return self.value

    def only_keys(self, allowed):
        self._expect("object")
        unknown = sorted(set(self.value) - set(allowed))
        if unknown:
            self.fail(f"unknown key {unknown[0]!r}")
        return self

    def items(self, length=None, max_length=None):
        self._expect("array")
        n = len(self.value)
        if length is not None and n != length:
            self.fail(f"expected {length} entries, got {n}")
        if max_length is not None and n > max_length:
            self.fail(f"expected at most {max_length} entries, got {n}")
        return [Field(v, f"{self.path}[{i}]") for i, v in enumerate(self.value)]

    # -- scalars ---------------------------------------------------------------------------

    def as_str(self, choices=None):
        self._expect("string")
        if choices is not None and self.value not in choices:
            self.fail(f"expected one of {', '.join(map(repr, choices))}, got {self.value!r}")
        return self.value

    def as_bool(self):
        self._expect("boolean")
        return self.value

    def as_int(self, lo=None, hi=None):
        if not isinstance(self.value, int) or isinstance(self.value, bool):
            self.fail(
                f"expected an integer, got {_kind(self.value)}"
                + (f" {self.value!r}" if isinstance(self.value, float) else "")
            )
        if (lo is not None and self.value < lo) or (hi is not None and self.value > hi):
            self.fail(f"{self.value} is out of range [{lo}, {hi}]")
        return self.value

    def as_float(self, allow_nan=False, allow_inf=False, lo=None):
        v = self.value
        if isinstance(v, str) and v in _NON_FINITE:
            x = _NON_FINITE[v]
        elif isinstance(v, numbers.Real) and not isinstance(v, bool):
            try:
                x = float(v)
            except OverflowError:  # an integer beyond the float range
                self.fail("the number is out of the float range")
        else:
            self.fail(f"expected a number, got {_kind(v)}")
        if math.isnan(x) and not allow_nan:
            self.fail("NaN is not allowed here")
        if math.isinf(x) and not allow_inf:
            self.fail("an infinite value is not allowed here")
        if lo is not None and x < lo:
            self.fail(f"{x!r} is below {lo!r}")
        return x

    def as_typed(self):
        """A value written by `typed_out`."""
        kind, value = self.items(length=2)
        name = kind.as_str(("str", "bool", "int", "float"))
        if name == "str":
            return value.as_str()
        if name == "bool":
            return value.as_bool()
        if name == "int":
            return value.as_int()
        return value.as_float(allow_inf=True)

    # -- arrays of scalars -----------------------------------------------------------------

    def as_floats(self, length=None, allow_nan=False, allow_inf=False, lo=None, increasing=False):
        """A float64 array; `increasing`: strictly increasing."""
        entries = self.items(length)
        out = np.array([e.as_float(allow_nan, allow_inf, lo) for e in entries], dtype=np.float64)
        if increasing and len(out) > 1 and not np.all(out[1:] > out[:-1]):
            i = int(np.argmin(out[1:] > out[:-1]))
            self.fail(f"entries {i} and {i + 1} are not in increasing order")
        return out

    def as_ints(self, length=None, lo=None, hi=None):
        entries = self.items(length)
        return np.array([e.as_int(lo, hi) for e in entries], dtype=np.int64)


def typed_out(v):
    """A str, bool, int or float as a [type, value] pair, so that 1, 1.0, True and "1" keep
    their types."""
    if isinstance(v, str):
        return ["str", v]
    if isinstance(v, (bool, np.bool_)):
        return ["bool", bool(v)]
    if isinstance(v, numbers.Integral):
        return ["int", int(v)]
    if isinstance(v, numbers.Real):
        return ["float", float_out(v)]
    raise ValueError(
        f"cannot write {v!r} of type {type(v).__name__}: values must be str, bool, int or float"
    )


CLASS_DTYPES = (
    "bool",
    "int8",
    "int16",
    "int32",
    "int64",
    "uint8",
    "uint16",
    "uint32",
    "uint64",
    "float16",
    "float32",
    "float64",
    "str",
    "object",
)
# The type of value each dtype's labels are written as.
_CLASS_TAGS = {
    "b": (bool,),
    "i": (int,),
    "u": (int,),
    "f": (float,),
    "U": (str,),
    "O": (str, bool, int, float),
}
# A str width beyond the longest label costs memory that the document does not spell out:
# such padding is kept up to this many characters over all classes.
MAX_PADDED_CHARS = 2**24


def str_width_fits(width, labels):
    """Whether a str dtype of `width` characters holds `labels` uncut, without padding them
    beyond MAX_PADDED_CHARS (a width of exactly the longest label always fits)."""
    longest = max([1] + [len(v) for v in labels])
    return width == longest or (width > longest and width * len(labels) <= MAX_PADDED_CHARS)


def _class_dtype_name(dtype):
    if dtype.kind == "U":
        return "str"
    if dtype.kind == "O":
        return "object"
    return dtype.name if dtype.name in CLASS_DTYPES else None


def _plain_label(v):
    """A label as the Python value it is written as (NumPy scalars of an object array as
    their Python twins), or None when JSON cannot give it back."""
    if isinstance(v, str):
        return str(v)
    if isinstance(v, (bool, np.bool_)):
        return bool(v)
    if isinstance(v, (int, np.integer)):
        return int(v)
    if isinstance(v, (float, np.floating)) and not math.isnan(v):
        return float(v)
    return None


def classes_out(classes):
    """An estimator's classes_ in the class-label encoding; ValueError for labels the
    encoding cannot give back as they are."""
    dtype = classes.dtype
    name = _class_dtype_name(dtype)
    if name is None:
        raise ValueError(f"classes_ of dtype {dtype} cannot be stored in JSON")
    labels = [_plain_label(c) for c in classes.tolist()]
    for c, label in zip(classes.tolist(), labels):
        if label is None or type(label) not in _CLASS_TAGS[dtype.kind]:
            raise ValueError(
                f"classes_ of dtype {dtype} cannot be stored in JSON: "
                f"{c!r:.40} of type {type(c).__name__} is not a str, bool, int "
                "or float label"
            )
    out = {"dtype": name}
    if name == "str":
        out["width"] = dtype.itemsize // 4
        if not str_width_fits(out["width"], labels):
            raise ValueError(
                f"classes_ of dtype {dtype} cannot be stored in JSON: the width "
                f"pads {len(labels)} labels beyond {MAX_PADDED_CHARS} characters"
            )
    if dtype.str[0] == ">":
        out["byte_order"] = "big"
    out["values"] = [typed_out(label) for label in labels]
    return out


def classes_in(field):
    """The classes_ array written by `classes_out`, its dtype, byte order and string width
    as they were; the labels distinct and sorted."""
    field.only_keys({"dtype", "width", "byte_order", "values"})
    name = field.get("dtype").as_str(CLASS_DTYPES)
    values_field = field.get("values")
    entries = values_field.items()
    if not entries:
        values_field.fail("there must be at least one class")
    values = [entry.as_typed() for entry in entries]
    dtype = np.dtype("U1" if name == "str" else name)
    for entry, v in zip(entries, values):
        if type(v) not in _CLASS_TAGS[dtype.kind]:
            entry.fail(f"the {type(v).__name__} {v!r:.40} is not a label of dtype {name}")
    width = field.optional("width")
    if name == "str":
        width = field.get("width")
        n = width.as_int(1, 2**31)
        if not str_width_fits(n, values):
            width.fail(
                f"{n} characters do not fit the labels (at least the longest, at most "
                f"{MAX_PADDED_CHARS} characters over all classes when wider)"
            )
        dtype = np.dtype(f"U{n}")
    elif width is not None:
        width.fail(f"the {name} dtype has no width")
    order = field.optional("byte_order")
    if order is not None:
        order.as_str(("big",))
        if dtype.itemsize == 1 or dtype.kind in "bO":
            order.fail(f"the {name} dtype has no byte order")
        dtype = dtype.newbyteorder(">")
    else:
        dtype = dtype.newbyteorder("<")
    try:
        if dtype.kind == "O":
            classes = np.empty(len(values), dtype=object)
            classes[:] = values
        else:
            # A float beyond the dtype's range becomes inf, which the check below refuses.
            with np.errstate(over="ignore"):
                classes = np.array(values, dtype=dtype)
        ordered = np.unique(classes)
    except (TypeError, ValueError, OverflowError) as e:
        field.fail(f"the classes do not form an array of dtype {name}: {e}")
    if [(type(c), c) for c in classes.tolist()] != [(type(v), v) for v in values]:
        values_field.fail(f"the classes do not keep their values as {name}")
    if len(ordered) != len(classes) or not all(a == b for a, b in zip(ordered, classes)):
        values_field.fail("the classes must be distinct and in sorted order")
    return classes
