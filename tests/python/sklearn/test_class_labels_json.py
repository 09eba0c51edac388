"""The class-label encoding both JSON documents share (_json.classes_out / classes_in):
every dtype the estimators can have comes back with the same dtype string (byte order and
string width included) and the same bits; labels JSON cannot give back are refused when
written; a hostile encoding is refused naming its field."""

import copy
import json
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

from discretizers_sklearn import _json


def through_json(encoded):
    """The encoding as a reader sees it: through strict JSON text."""
    return json.loads(json.dumps(encoded, allow_nan=False))


def read(encoded, path="$.classes"):
    return _json.classes_in(_json.Field(through_json(encoded), path))


def ints(dtype):
    info = np.iinfo(dtype)
    return np.array(sorted({info.min, 0, 1, info.max}), dtype=dtype)


def floats(dtype):
    info = np.finfo(dtype)
    return np.array(
        [
            -np.inf,
            -info.max,
            -1.0,
            -info.smallest_subnormal,
            0.0,
            info.smallest_subnormal,
            0.5,
            info.max,
            np.inf,
        ],
        dtype=dtype,
    )


def objects(*labels):
    out = np.empty(len(labels), dtype=object)
    out[:] = labels
    return out


ROUND_TRIP = {
    "bool": np.array([False, True]),
    "one bool": np.array([True]),
    **{
        f"{t} extremes": ints(t)
        for t in ("int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64")
    },
    **{f"{t} extremes": floats(t) for t in ("float16", "float32", "float64")},
    "negative zero": np.array([-0.0]),
    "str, exact width": np.array(["", "a", "日本", "\U0001f600"]),
    "str wider than its labels": np.array(["a", "bb"], dtype="<U10"),
    "empty str alone": np.array([""]),
    "object str": objects("a", "bb"),
    "object int and float": objects(-3, 2.5, 7),
    "object bool and numbers": objects(False, 2, 3.5),
    "object float that is whole": objects(1.0, 2),
    **{
        f"big-endian {t}": np.array([1, 2, 3], dtype=t)
        for t in (">i2", ">i4", ">i8", ">u2", ">u4", ">u8", ">f2", ">f4", ">f8")
    },
    "big-endian str": np.array(["a", "bb"], dtype=">U3"),
}


@pytest.mark.parametrize("case", ROUND_TRIP)
def test_classes_come_back_with_their_dtype_and_bits(case):
    classes = ROUND_TRIP[case]
    got = read(_json.classes_out(classes))
    assert got.dtype.str == classes.dtype.str
    if classes.dtype.kind == "O":
        assert [(type(v), v) for v in got.tolist()] == [(type(v), v) for v in classes.tolist()]
    else:
        assert got.tobytes() == classes.tobytes()


@pytest.mark.parametrize(
    "classes, written",
    [
        (
            np.array(["no", "yes"]),
            {"dtype": "str", "width": 3, "values": [["str", "no"], ["str", "yes"]]},
        ),
        (
            np.array([-5, 7], dtype=">i8"),
            {"dtype": "int64", "byte_order": "big", "values": [["int", -5], ["int", 7]]},
        ),
        (np.array([False, True]), {"dtype": "bool", "values": [["bool", False], ["bool", True]]}),
        (
            np.array([-np.inf, 0.5]),
            {"dtype": "float64", "values": [["float", "-inf"], ["float", 0.5]]},
        ),
        (
            objects("a", 1, 1.5),
            {"dtype": "object", "values": [["str", "a"], ["int", 1], ["float", 1.5]]},
        ),
    ],
)
def test_written_form(classes, written):
    assert _json.classes_out(classes) == written


@pytest.mark.parametrize(
    "classes, python",
    [
        (objects(np.int64(1), np.float32(2.5), np.uint8(3)), [(int, 1), (float, 2.5), (int, 3)]),
        (objects(np.bool_(False), np.bool_(True)), [(bool, False), (bool, True)]),
        (objects(np.str_("c"), "d"), [(str, "c"), (str, "d")]),
    ],
)
def test_numpy_scalars_of_an_object_array_are_written_as_their_python_values(classes, python):
    got = read(_json.classes_out(classes))
    assert [(type(v), v) for v in got.tolist()] == python
    np.testing.assert_array_equal(got, classes)


UNWRITABLE = [
    ("datetime", np.array(["2020-01-01"], dtype="datetime64[D]"), "datetime64"),
    ("bytes", np.array([b"a", b"b"]), "S1"),
    ("complex", np.array([1 + 2j]), "complex128"),
    ("NaN label", np.array([0.0, np.nan]), "nan of type float"),
    ("None in an object array", objects(None), "None of type NoneType"),
    ("tuple in an object array", objects((1, 2)), r"\(1, 2\) of type tuple"),
    ("Decimal in an object array", objects(Decimal("1.5")), "type Decimal"),
    ("Fraction in an object array", objects(Fraction(1, 3)), "type Fraction"),
    ("NaN in an object array", objects(float("nan")), "nan of type float"),
]
if np.dtype(np.longdouble).name not in _json.CLASS_DTYPES:
    UNWRITABLE.append(("long double", np.array([0.1], dtype=np.longdouble), "float"))


@pytest.mark.parametrize("name, classes, message", UNWRITABLE, ids=[u[0] for u in UNWRITABLE])
def test_labels_json_cannot_give_back_are_refused_when_written(name, classes, message):
    with pytest.raises(ValueError, match=message) as info:
        _json.classes_out(classes)
    assert str(info.value).startswith(f"classes_ of dtype {classes.dtype} cannot be stored in JSON")


@pytest.mark.parametrize("width, fits", [(4, True), (5, False)])
def test_str_padding_is_bounded_alike_when_written_and_read(monkeypatch, width, fits):
    # Two labels of at most 2 characters: padding to 4 is 8 characters, to 5 is 10.
    monkeypatch.setattr(_json, "MAX_PADDED_CHARS", 8)
    classes = np.array(["a", "bb"], dtype=f"<U{width}")
    encoded = {"dtype": "str", "width": width, "values": [["str", "a"], ["str", "bb"]]}
    if fits:
        assert _json.classes_out(classes) == encoded
        assert read(encoded).dtype.str == f"<U{width}"
        return
    with pytest.raises(ValueError, match="pads 2 labels beyond 8 characters"):
        _json.classes_out(classes)
    with pytest.raises(ValueError, match=r"^\$\.classes\.width: 5 characters do not fit"):
        read(encoded)


def replace(key, value):
    return lambda enc: enc.__setitem__(key, value)


def label(i, value):
    return lambda enc: enc["values"].__setitem__(i, value)


BASE = {"dtype": "str", "width": 2, "values": [["str", "a"], ["str", "bb"]]}

# (name, the encoding (a dict or list) or a change of BASE, message pattern)
HOSTILE = [
    ("not an object", [["str", "a"]], r"\$\.classes: expected an object, got array"),
    ("unknown key", replace("order", "big"), r"\$\.classes: unknown key 'order'"),
    ("NumPy dtype string", replace("dtype", "<U2"), r"\$\.classes\.dtype: expected one of"),
    ("dtype not a string", replace("dtype", 7), r"\$\.classes\.dtype: expected a string"),
    ("values not an array", replace("values", "ab"), r"\$\.classes\.values: expected an array"),
    ("no values", replace("values", []), "there must be at least one class"),
    ("plain label", label(0, "a"), r"\$\.classes\.values\[0\]: expected an array"),
    ("unknown label type", label(0, ["bytes", "a"]), r"values\[0\]\[0\]: expected one of"),
    ("label of another type", label(1, ["int", 3]), r"values\[1\]: the int 3 is not a label"),
    ("width missing", lambda enc: enc.pop("width"), r"\$\.classes: missing key 'width'"),
    ("width null", replace("width", None), r"\$\.classes\.width: expected an integer"),
    ("width zero", replace("width", 0), r"\$\.classes\.width: 0 is out of range"),
    ("width cutting a label", replace("width", 1), r"\$\.classes\.width: 1 characters"),
    ("width far too wide", replace("width", 2**30), r"\$\.classes\.width: 1073741824"),
    (
        "width of an int dtype",
        {"dtype": "int64", "width": 8, "values": [["int", 1]]},
        r"\$\.classes\.width: the int64 dtype has no width",
    ),
    (
        "little byte order spelled out",
        replace("byte_order", "little"),
        r"\$\.classes\.byte_order: expected one of 'big'",
    ),
    *[
        (
            f"byte order of {t}",
            {"dtype": t, "byte_order": "big", "values": [v]},
            rf"\$\.classes\.byte_order: the {t} dtype has no byte order",
        )
        for t, v in (
            ("bool", ["bool", True]),
            ("int8", ["int", 1]),
            ("uint8", ["int", 1]),
            ("object", ["str", "a"]),
        )
    ],
    ("NaN label", {"dtype": "float64", "values": [["float", "nan"]]}, "NaN is not allowed"),
    (
        "int label of a float dtype",
        {"dtype": "float64", "values": [["int", 1]]},
        "the int 1 is not a label of dtype float64",
    ),
    (
        "bool label of an int dtype",
        {"dtype": "int64", "values": [["bool", True]]},
        "the bool True is not a label of dtype int64",
    ),
    (
        "negative uint",
        {"dtype": "uint8", "values": [["int", -1]]},
        r"\$\.classes: the classes do not form an array of dtype uint8",
    ),
    (
        "int beyond int64",
        {"dtype": "int64", "values": [["int", 2**63]]},
        "do not form an array of dtype int64",
    ),
    (
        "float not exact in float32",
        {"dtype": "float32", "values": [["float", 0.1]]},
        r"\$\.classes\.values: the classes do not keep their values as float32",
    ),
    (
        "float beyond float16",
        {"dtype": "float16", "values": [["float", 1e6]]},
        "do not keep their values as float16",
    ),
    (
        "object labels that do not compare",
        {"dtype": "object", "values": [["int", 1], ["str", "a"]]},
        "do not form an array of dtype object",
    ),
    ("labels out of order", lambda enc: enc["values"].reverse(), "distinct and in sorted order"),
    ("repeated label", label(1, ["str", "a"]), "distinct and in sorted order"),
    (
        "True and 1 in an object array",
        {"dtype": "object", "values": [["int", 1], ["bool", True]]},
        "distinct and in sorted order",
    ),
    (
        "zero and negative zero",
        {"dtype": "float64", "values": [["float", -0.0], ["float", 0.0]]},
        "distinct and in sorted order",
    ),
]


@pytest.mark.parametrize("name, change, message", HOSTILE, ids=[h[0] for h in HOSTILE])
def test_hostile_encodings_are_refused_naming_the_field(name, change, message):
    if not callable(change):
        encoded = change
    else:
        encoded = copy.deepcopy(BASE)
        change(encoded)
    with pytest.raises(ValueError, match=message):
        read(encoded)


def test_base_of_the_hostile_table_is_read():
    got = read(BASE)
    assert got.dtype.str == "<U2" and got.tolist() == ["a", "bb"]
