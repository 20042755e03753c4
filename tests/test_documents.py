"""Generic documents: JSON values, reader, writers and pointer; CSV documents with column types.

Where the result must agree with Python (what `root` and `rows` give, the shortest float digits,
CSV quoting), the expectation comes from Python's own json, float repr and csv module.
"""

import csv
import io
import json
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import textwrap
from decimal import Decimal

import pytest

from velora_parser._core import CsvDocument, JsonDocument


def jdoc(text):
    return JsonDocument.from_string(text)


def cdoc(text):
    return CsvDocument.from_string(text)


# ---- JSON numbers ----------------------------------------------------------------------------------

@pytest.mark.parametrize("text, value, written", [
    ("10", 10, "10"),
    ("1e2", 100.0, "100.0"),
    ("0", 0, "0"),
    ("-7", -7, "-7"),
    ("18446744073709551615", 18446744073709551615, "18446744073709551615"),
    ("18446744073709551616", 1.8446744073709552e19, "1.8446744073709552e+19"),
    ("-9223372036854775808", -9223372036854775808, "-9223372036854775808"),
    ("-9223372036854775809", -9.223372036854776e18, "-9.223372036854776e+18"),
    ("-0", 0, "0"),  # an integer, as json.loads reads it
    ("-0.0", -0.0, "-0.0"),
    ("0.0", 0.0, "0.0"),
    ("1E-400", 0.0, "0.0"),
    ("-1e-400", -0.0, "-0.0"),
    ("1e-99999999999", 0.0, "0.0"),
    ("0e99999999999", 0.0, "0.0"),
    ("1" + "0" * 400 + "e-400", 1.0, "1.0"),
    ("2.50", 2.5, "2.5"),
], ids=lambda v: v if isinstance(v, str) and len(v) < 30 else None)
def test_number_kinds(text, value, written):
    doc = jdoc(text)
    got = doc.root
    assert type(got) is type(value) and got == value
    if isinstance(value, float):
        assert math.copysign(1, got) == math.copysign(1, value)
    assert doc.to_string() == written


def spec_float_text(x):
    """The expected text of a float, built from Python's shortest repr digits."""
    if x == 0:
        return "-0.0" if math.copysign(1, x) < 0 else "0.0"
    sign, digits, exp = Decimal(repr(abs(x))).normalize().as_tuple()
    digits = "".join(map(str, digits))
    e = len(digits) - 1 + exp  # x = d.ddd * 10^e
    out = "-" if x < 0 else ""
    if 0 <= e <= 15:
        whole = digits[: e + 1].ljust(e + 1, "0")
        frac = digits[e + 1:] or "0"
        return f"{out}{whole}.{frac}"
    if -5 <= e < 0:
        return f"{out}0.{'0' * (-e - 1)}{digits}"
    mant = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    return f"{out}{mant}e{'-' if e < 0 else '+'}{abs(e)}"


def test_float_text_is_shortest_with_the_exponent_switch():
    fixed = [2.5, 100.0, 0.001, 0.00001, 0.000001, 1e15, 1e16, 1234567890123456.0, 1.5e-7,
             123456789012345680000.0, 5e-324, 1.7976931348623157e308, -3.0, 0.1 + 0.2, 1 / 3]
    rnd = random.Random(7)
    randoms = [struct.unpack("<d", struct.pack("<Q", rnd.getrandbits(64)))[0] for _ in range(3000)]
    randoms += [rnd.uniform(-1e6, 1e6) for _ in range(1000)]
    randoms += [round(rnd.uniform(-1e4, 1e4), rnd.randrange(9)) * 10.0 ** rnd.randrange(-30, 30)
                for _ in range(2000)]
    values = [x for x in fixed + randoms if math.isfinite(x)]
    written = jdoc(json.dumps(values)).to_string()
    assert written == "[" + ",".join(spec_float_text(x) for x in values) + "]"
    assert json.loads(written) == values
    assert spec_float_text(0.00001) == "0.00001" and spec_float_text(1e16) == "1e+16"


# ---- JSON faults -----------------------------------------------------------------------------------

@pytest.mark.parametrize("text, message", [
    ("", "EOF while parsing a value at line 1 column 0"),
    ("   ", "EOF while parsing a value at line 1 column 3"),
    ("[", "EOF while parsing a list at line 1 column 1"),
    ("[1", "EOF while parsing a list at line 1 column 2"),
    ("[1,", "EOF while parsing a value at line 1 column 3"),
    ("{", "EOF while parsing an object at line 1 column 1"),
    ('{"a"', "EOF while parsing an object at line 1 column 4"),
    ('{"a":1', "EOF while parsing an object at line 1 column 6"),
    ('{"a":1,', "EOF while parsing a value at line 1 column 7"),
    ('"abc', "EOF while parsing a string at line 1 column 4"),
    ('"\\', "EOF while parsing a string at line 1 column 2"),
    ('"\\u12', "EOF while parsing a string at line 1 column 5"),
    ("nul", "EOF while parsing a value at line 1 column 3"),
    ("-", "EOF while parsing a value at line 1 column 1"),
    ("1.", "EOF while parsing a value at line 1 column 2"),
    ("1e+", "EOF while parsing a value at line 1 column 3"),
    ('{"a" 1}', "expected `:` at line 1 column 6"),
    ("[1 2]", "expected `,` or `]` at line 1 column 4"),
    ('{"a":1 "b":2}', "expected `,` or `}` at line 1 column 8"),
    ("nulx", "expected ident at line 1 column 4"),
    ("tru", "EOF while parsing a value at line 1 column 3"),
    ("fals e", "expected ident at line 1 column 5"),
    ("x", "expected value at line 1 column 1"),
    ("[,1]", "expected value at line 1 column 2"),
    ("{1:2}", 'expected `"` at line 1 column 2'),
    ("{,}", 'expected `"` at line 1 column 2'),
    ('"\\x"', "invalid escape at line 1 column 3"),
    ('"\\u12G4"', "invalid escape at line 1 column 6"),
    ("01", "invalid number at line 1 column 2"),
    ("-a", "invalid number at line 1 column 2"),
    ("1.e5", "invalid number at line 1 column 3"),
    ("1ex", "invalid number at line 1 column 3"),
    ("+1", "expected value at line 1 column 1"),
    ("1e400", "number out of range at line 1 column 5"),
    ("-1.5e309", "number out of range at line 1 column 8"),
    ("1" * 400, "number out of range at line 1 column 400"),
    ("1e99999999999", "number out of range at line 1 column 12"),
    ('"a\tb"', "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"),
    ('"a\x00"', "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"),
    ('"\\udc00"', "lone leading surrogate in hex escape at line 1 column 7"),
    ('"\\ud800\\u0041"', "lone leading surrogate in hex escape at line 1 column 13"),
    ('"\\ud800"', "unexpected end of hex escape at line 1 column 8"),
    ('"\\ud800\\n"', "unexpected end of hex escape at line 1 column 9"),
    ("[1,]", "trailing comma at line 1 column 4"),
    ('{"a":1,}', "trailing comma at line 1 column 8"),
    ("1 2", "trailing characters at line 1 column 3"),
    ("{} x", "trailing characters at line 1 column 4"),
    ("[\n  1,\n  x]", "expected value at line 3 column 3"),
    ("[1,\n", "EOF while parsing a value at line 2 column 0"),
    ('\ufeff{}', "expected value at line 1 column 1"),
])
def test_fault_messages_and_positions(text, message):
    with pytest.raises(OSError) as e:
        jdoc(text)
    assert e.value.args == ("JSON parsing error: " + message,)


@pytest.mark.parametrize("data, message", [
    (b'"\xff"', "invalid unicode code point at line 1 column 3"),
    (b'{"k\xc3":1}', "invalid unicode code point at line 1 column 5"),
    (b'["ok", "\xed\xa0\x80"]', "invalid unicode code point at line 1 column 12"),
    (b"\xff", "expected value at line 1 column 1"),
    (b"[1]\x00", "trailing characters at line 1 column 4"),
])
def test_bytes_must_be_utf8(data, message):
    with pytest.raises(OSError, match="^JSON parsing error: " + message + "$"):
        JsonDocument.from_bytes(data)


@pytest.mark.parametrize("depth, fails", [(127, False), (128, True), (100_000, True)])
def test_nesting_limit(depth, fails):
    for open_, inner, close in (("[", "", "]"), ('{"k":', "0", "}")):
        text = open_ * depth + inner + close * depth
        if fails:
            col = len(open_) * 127 + 1
            with pytest.raises(OSError, match=f"^JSON parsing error: recursion limit exceeded at line 1 column {col}$"):
                jdoc(text)
        else:
            assert jdoc(text).to_string() == text


# ---- JSON values to Python ------------------------------------------------------------------------

TRICKY = [
    '{"b":1,"a":2,"a":3}',
    '[null,true,false,"",[],{},[[]],{"":{"":null}}]',
    '"esc \\" \\\\ \\/ \\b \\f \\n \\r \\t \\u0000 \\u001f \\u00e9 \\u2603 \\ud83d\\ude00"',
    '"raw \u00e9 \u2603 \U0001f600 \x7f"',
    '{"\u00e9":1,"e":2,"z":3,"Z":4,"\U0001f600":5,"\u2603":6}',
    ' \n\t\r[ 1 , -2 , 3.25 , 1e-3 , 4E+2 ] \n',
    '{"nested":{"list":[1,{"x":[2,3]},"s"],"n":null}}',
]


@pytest.mark.parametrize("text", TRICKY)
def test_root_matches_json_loads(text):
    doc = jdoc(text)
    assert doc.root == json.loads(text)
    assert list(doc.root) == sorted(doc.root) if isinstance(doc.root, dict) else True
    assert JsonDocument.from_bytes(text.encode()).root == doc.root
    # Written text reads back to the same value, compact and pretty.
    assert json.loads(doc.to_string()) == doc.root
    assert json.loads(doc.to_string_pretty()) == doc.root
    assert jdoc(doc.to_string()).to_string() == doc.to_string()


def same(a, b):
    """Equal with the same types all the way down, dict keys in the same order, float signs."""
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float):
        return a == b and math.copysign(1, a) == math.copysign(1, b)
    return a == b


def random_json(rnd, depth=0):
    pick = rnd.randrange(10 if depth < 4 else 6)
    if pick == 0:
        return rnd.choice([None, True, False])
    if pick == 1:
        return rnd.choice([0, -1, 2**63 - 1, -2**63, 2**64 - 1, rnd.randrange(-10**6, 10**6)])
    if pick == 2:
        return rnd.choice([0.0, -0.0, 1e16, 1e-7, 2.5, rnd.uniform(-1e9, 1e9), rnd.random() * 1e-300])
    if pick < 6:
        return random_text(rnd)
    if pick < 8:
        return [random_json(rnd, depth + 1) for _ in range(rnd.randrange(5))]
    return {random_text(rnd) if rnd.random() < 0.5 else rnd.choice("abcAB~/\u00e9"): random_json(rnd, depth + 1)
            for _ in range(rnd.randrange(5))}


def random_text(rnd):
    return "".join(rnd.choice(["a", "\"", "\\", "\n", "\x00", "\x1f", "\x7f", "\u00e9", "\u2603",
                               "\U0001f600", "/", "~", " "]) for _ in range(rnd.randrange(8)))


def test_root_and_pointer_equal_json_loads_of_the_text():
    rnd = random.Random(11)
    for _ in range(300):
        value = random_json(rnd)
        text = json.dumps(value, ensure_ascii=rnd.random() < 0.5)
        doc = jdoc(text)
        assert same(doc.root, json.loads(doc.to_string()))
        assert same(doc.root, json.loads(doc.to_string_pretty()))
        if isinstance(value, dict) and value:
            key = rnd.choice(list(value))
            pointer = "/" + key.replace("~", "~0").replace("/", "~1")
            assert same(doc.pointer(pointer), json.loads(json.dumps(value[key], sort_keys=True)))


def test_object_members_come_in_byte_order_of_keys():
    doc = jdoc('{"b":1,"a":2,"\u00e9":3,"Z":4,"\U0001f600":5,"\uffff":6}')
    assert doc.to_string() == '{"Z":4,"a":2,"b":1,"\u00e9":3,"\uffff":6,"\U0001f600":5}'
    assert list(doc.root) == ["Z", "a", "b", "\u00e9", "\uffff", "\U0001f600"]


@pytest.mark.parametrize("value, written", [
    ("tab\tand \u00e9", '"tab\\tand \u00e9"'),
    ('q"b\\s/', '"q\\"b\\\\s/"'),
    ("\b\f\n\r\x01\x1f\x7f", '"\\b\\f\\n\\r\\u0001\\u001f\x7f"'),
])
def test_string_escapes_written(value, written):
    assert jdoc(json.dumps(value)).to_string() == written


def test_pretty_layout():
    assert jdoc('{"a":[1,2],"b":{}}').to_string_pretty() == '{\n  "a": [\n    1,\n    2\n  ],\n  "b": {}\n}'
    assert jdoc('[[],{"x":{"y":[true]}}]').to_string_pretty() == (
        '[\n  [],\n  {\n    "x": {\n      "y": [\n        true\n      ]\n    }\n  }\n]')
    assert jdoc(" 42 ").to_string_pretty() == "42"


@pytest.mark.parametrize("pointer, found", [
    ("", "ROOT"),
    ("/a~1b", 1),
    ("/m~0n", 2),
    ("/~01", 3),
    ("/arr/0", "x"),
    ("/arr/2/k", None),
    ("/arr/01", "MISSING"),
    ("/arr/-", "MISSING"),
    ("/arr/+1", "MISSING"),
    ("/arr/3", "MISSING"),
    ("/arr/18446744073709551616", "MISSING"),
    ("/arr/", "MISSING"),
    ("a", "MISSING"),
    ("/", "empty key"),
    ("/nope", "MISSING"),
    ("/n/x", "MISSING"),
    ("/obj/", "MISSING"),
    ("/obj/in/0", 7),
])
def test_pointer(pointer, found):
    text = ('{"a/b":1,"m~n":2,"~1":3,"arr":["x",{},{"k":null}],"":"empty key","n":5,'
            '"obj":{"in":[7]}}')
    doc = jdoc(text)
    got = doc.pointer(pointer)
    if found == "ROOT":
        assert got == json.loads(text)
    elif found == "MISSING":
        assert got is None
    else:
        assert got == found
    assert doc.pointer(path=pointer) == got


def test_results_are_new_objects():
    doc = jdoc('{"a":[1,2]}')
    first = doc.root
    first["a"].append(3)
    assert doc.root == {"a": [1, 2]} and doc.root is not doc.root
    assert doc.pointer("/a") is not doc.pointer("/a")


@pytest.mark.parametrize("text, kind", [
    ("[1,2]", "array"), ('{"a":1}', "object"), ("42", "value"), ('"s"', "value"), ("null", "value"),
])
def test_kind_and_repr(text, kind):
    doc = jdoc(text)
    assert repr(doc) == f"JsonDocument(type={kind})"
    assert doc.is_array() == (kind == "array") and doc.is_object() == (kind == "object")


def test_json_files(tmp_path):
    src = tmp_path / "in.json"
    src.write_text('{"b": [1, 2.5, "\u00e9"], "a": null}\n', encoding="utf-8")
    doc = JsonDocument.from_path(str(src))
    out = tmp_path / "out.json"
    out.write_text("old content that is longer than the new one")
    assert doc.to_path(str(out)) is None
    assert out.read_text(encoding="utf-8") == '{"a":null,"b":[1,2.5,"\u00e9"]}'
    assert JsonDocument.from_path(path=str(out)).root == doc.root

    with pytest.raises(OSError, match=r"(?m)^I/O error: No such file or directory \(os error 2\)$"):
        JsonDocument.from_path(str(tmp_path / "missing.json"))
    with pytest.raises(OSError, match=r"(?m)^I/O error: Is a directory \(os error 21\)$"):
        JsonDocument.from_path(str(tmp_path))
    with pytest.raises(FileNotFoundError, match=r"^I/O error: folder .*/no does not exist"):
        doc.to_path(str(tmp_path / "no" / "dir.json"))


def test_json_arguments():
    with pytest.raises(TypeError, match="No constructor defined for JsonDocument"):
        JsonDocument()
    with pytest.raises(TypeError, match="data"):
        JsonDocument.from_bytes(bytearray(b"1"))
    with pytest.raises(TypeError, match="json"):
        JsonDocument.from_string(b"1")
    assert JsonDocument.from_string(json="[1]").root == [1]
    assert JsonDocument.from_bytes(data=b"[1]").root == [1]
    assert JsonDocument.pointer.__text_signature__ == "($self, path)"
    assert JsonDocument.__doc__ == "Python wrapper for JSON document."


def test_bad_input_is_bounded():
    # Huge strings and numbers read whole; a truncated large document fails at its end.
    big = '["' + "x" * 5_000_000 + '", 0.' + "9" * 100_000 + "]"
    assert jdoc(big).root == ["x" * 5_000_000, 1.0]
    with pytest.raises(OSError, match="^JSON parsing error: number out of range at line 1 column 100000$"):
        jdoc("9" * 100_000)
    truncated = json.dumps([{"k": i, "s": "v" * 10} for i in range(50_000)])[:-7]
    with pytest.raises(OSError, match="^JSON parsing error: EOF while parsing a string at line 1 column"):
        jdoc(truncated)


# ---- CSV documents ---------------------------------------------------------------------------------

def test_csv_example_types_and_values():
    doc = cdoc("id,name,score,active\n1,Ann,2.5,true\n2,Bob,,FALSE\n")
    assert doc.columns == ["id", "name", "score", "active"]
    assert doc.rows == [
        {"active": True, "id": 1, "name": "Ann", "score": 2.5},
        {"active": "FALSE", "id": 2, "name": "Bob", "score": None},
    ]
    assert repr(doc) == "CsvDocument(columns=4, rows=2)" and len(doc) == 2


@pytest.mark.parametrize("cells, values", [
    (["1", "2", "3.5"], [1.0, 2.0, 3.5]),
    (["007", "+5", "-3"], [7, 5, -3]),
    (["9223372036854775807", "-9223372036854775808"], [9223372036854775807, -9223372036854775808]),
    (["9223372036854775808", "1"], [9.223372036854776e18, 1.0]),
    (["nan", "1e400", "2", "-inf", "Infinity"], [math.nan, math.inf, 2.0, -math.inf, math.inf]),
    ([".5", "1.", "1E3", "-2e-2"], [0.5, 1.0, 1000.0, -0.02]),
    (["true", "FALSE", "True"], [True, "FALSE", "True"]),
    (["TRUE", "false"], ["TRUE", False]),
    (["1", "true"], ["1", "true"]),
    (["1.5", "x"], ["1.5", "x"]),
    (["", "", ""], [None, None, None]),
    (["", "4", ""], [None, 4, None]),
    (["  42  ", '"  x  "', "  "], ["42", "x", None]),
    (["1e", "e5", "1e+"], ["1e", "e5", "1e+"]),
    (["+", "-", "--1"], ["+", "-", "--1"]),
    (['"4"', '" 5 "'], [4, 5]),
])
def test_csv_column_type_inference(cells, values):
    doc = cdoc("v\n" + "\n".join(c if c else '""' for c in cells) + "\n")
    # nan equals nothing, itself included: it is compared by name.
    def named(xs):
        return ["nan" if isinstance(x, float) and math.isnan(x) else x for x in xs]
    assert named([r["v"] for r in doc.rows]) == named(values)
    for r, v in zip(doc.rows, values):
        assert type(r["v"]) is type(v)


def test_csv_floats_read_as_python_reads_them():
    rnd = random.Random(5)
    texts = []
    for _ in range(3000):
        mant = str(rnd.randrange(10 ** rnd.randrange(1, 22)))
        cut = rnd.randrange(len(mant) + 1)
        text = mant[:cut] + "." + mant[cut:] if rnd.random() < 0.8 else mant
        if rnd.random() < 0.3:
            text += rnd.choice("eE") + rnd.choice(["", "+", "-"]) + str(rnd.randrange(330))
        texts.append(rnd.choice(["", "-", "+"]) + text)
    texts = [t for t in texts if any(c.isdigit() for c in t.split("e")[0].split("E")[0])]
    doc = cdoc("v\n1.5\n" + "\n".join(texts) + "\n")
    got = [r["v"] for r in doc.rows[1:]]
    want = [float(t) for t in texts]
    assert got == want


def test_csv_first_100_records_decide():
    doc = cdoc("n,m\n" + "".join(f"{i},\n" for i in range(100)) + "n/a,1.5\n")
    assert doc.rows[99] == {"n": 99, "m": None}
    assert doc.rows[100] == {"n": "n/a", "m": "1.5"}
    assert doc.to_string().splitlines()[-1] == "n/a,1.5"


def test_csv_duplicate_columns_keep_the_last():
    doc = cdoc("a,b,a\n1,2,3\n")
    assert doc.columns == ["a", "b", "a"]
    assert doc.rows == [{"a": 3, "b": 2}]
    assert doc.to_string() == "a,b,a\n3,2,3\n"


@pytest.mark.parametrize("text, columns, rows", [
    ("", [], []),
    ("\n\n\r\n", [], []),
    ("\ufeff", [], []),
    (" h1 , h2 \n", ["h1", "h2"], []),
    ("\ufeffid,x\n1,2\n", ["id", "x"], [{"id": 1, "x": 2}]),
    ("b,a\r\n2,1\r\n\r\n", ["b", "a"], [{"a": 1, "b": 2}]),
    ('a,b\n"x,y","unterminated, runs\nto the end', ["a", "b"],
     [{"a": "x,y", "b": "unterminated, runs\nto the end"}]),
    ('a\nq"uote\n', ["a"], [{"a": 'q"uote'}]),
])
def test_csv_shapes(text, columns, rows):
    doc = cdoc(text)
    assert doc.columns == columns and doc.rows == rows
    assert CsvDocument.from_bytes(text.encode()).rows == rows


def test_csv_row_keys_sorted_and_rows_new_each_time():
    doc = cdoc("b,a\n2,1\n")
    assert list(doc.rows[0]) == ["a", "b"]
    first = doc.rows
    first[0]["a"] = 99
    assert doc.rows == [{"a": 1, "b": 2}] and doc.rows is not doc.rows


@pytest.mark.parametrize("data, message", [
    (b"a,b\n1,2,3\n", "CSV error: record 1 (line: 2, byte: 4): found record with 3 fields, "
                      "but the previous record has 2 fields"),
    (b"a,b\n1,2\n\n3\n", "CSV error: record 2 (line: 4, byte: 9): found record with 1 fields, "
                         "but the previous record has 2 fields"),
    (b"a,b\n1,\xff\n", "CSV parse error: record 1 (line 2, field: 1, byte: 4): invalid utf-8: "
                       "invalid UTF-8 in field 1 near byte index 0"),
    (b"a,\xc3\n", "CSV parse error: record 0 (line 1, field: 1, byte: 0): invalid utf-8: "
                  "invalid UTF-8 in field 1 near byte index 0"),
])
def test_csv_faults(data, message):
    with pytest.raises(OSError) as e:
        CsvDocument.from_bytes(data)
    assert e.value.args == ("CSV parsing error: " + message,)


def test_csv_writing_quotes_only_where_needed():
    doc = cdoc('t,n\n"a,b",1\n"say ""hi""",2\n"line\nbreak",3\nplain,4\n"cr\rx",5\n')
    text = doc.to_string()
    assert text == 't,n\n"a,b",1\n"say ""hi""",2\n"line\nbreak",3\nplain,4\n"cr\rx",5\n'
    # Python's csv module reads it back to the same cells.
    assert list(csv.reader(io.StringIO(text, newline=""))) == [
        ["t", "n"], ["a,b", "1"], ['say "hi"', "2"], ["line\nbreak", "3"], ["plain", "4"], ["cr\rx", "5"]]


@pytest.mark.parametrize("text, written", [
    ("v\n1\n2\n3.5\n", "v\n1.0\n2.0\n3.5\n"),
    ("v\n007\n+5\n", "v\n7\n5\n"),
    ("v\n\n", "v\n"),
    ('v\n""\n', 'v\n""\n'),
    ("v,w\n,\n", "v,w\n,\n"),
    ("v\n1e16\n0.00001\n1e-7\n", "v\n1e+16\n0.00001\n1e-7\n"),
    ("v\nnan\n", "v\nnan\n"),
])
def test_csv_written_values(text, written):
    assert cdoc(text).to_string() == written


@pytest.mark.parametrize("cell", ["nan", "-NaN", "inf", "+INF", "-Infinity", "1e400", "-1e400"])
def test_csv_non_finite_floats_kept_and_written_as_python_writes_them(cell):
    doc = cdoc(f"v\n2.5\n{cell}\n")
    got, want = doc.rows[1]["v"], float(cell)
    assert type(got) is float and (math.isnan(got) if math.isnan(want) else got == want)
    expected = io.StringIO()
    csv.writer(expected, lineterminator="\n").writerows([["v"], [2.5], [want]])
    assert doc.to_string() == expected.getvalue()


def run_python(code, env=None):
    """Runs `code` in a fresh interpreter; its standard output."""
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                            text=True, env=env)
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_csv_write_failure_is_an_io_error(tmp_path):
    # A file-size limit makes the write itself fail once the file is open.
    out = run_python(f"""
        import resource, signal
        from velora_parser._core import CsvDocument
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))
        doc = CsvDocument.from_string("v\\n" + "x" * 5000 + "\\n")
        try:
            doc.to_path({str(tmp_path / "big.csv")!r})
        except OSError as e:
            print(e)
    """)
    assert out.startswith("I/O error: File too large (os error 27)")


@pytest.fixture(scope="session")
def comma_locale(tmp_path_factory):
    """Settings of a child process whose de_DE.UTF-8 locale writes decimals with a comma: the
    system's, or one built with localedef; skips when neither is there."""
    probe = "import locale; locale.setlocale(locale.LC_ALL, 'de_DE.UTF-8')"
    env = dict(os.environ)
    if subprocess.run([sys.executable, "-c", probe], capture_output=True).returncode != 0:
        localedef = shutil.which("localedef")
        if localedef is None:
            pytest.skip("no de_DE.UTF-8 locale and no localedef")
        where = tmp_path_factory.mktemp("locale")
        built = subprocess.run([localedef, "-i", "de_DE", "-f", "UTF-8", str(where / "de_DE.UTF-8")],
                               capture_output=True)
        env["LOCPATH"] = str(where)
        if built.returncode != 0 or subprocess.run([sys.executable, "-c", probe], env=env,
                                                   capture_output=True).returncode != 0:
            pytest.skip("no de_DE.UTF-8 locale can be built")
    return env


def test_float_text_reads_alike_under_a_comma_locale(comma_locale):
    texts = ["1.5e-400", "-1.5e-400", "2.5", "-1.25e-3", "1e-320", "1.7976931348623157e308",
             "0.1e-325", "123456789012345678901234567890.5"]
    out = run_python(f"""
        import locale
        locale.setlocale(locale.LC_ALL, "de_DE.UTF-8")
        assert locale.localeconv()["decimal_point"] == ","
        from velora_parser._core import CsvDocument, JsonDocument, Schedule
        texts = {texts!r}
        rows = "".join(t + "\\n" for t in texts)
        print(repr([JsonDocument.from_string(t).root for t in texts]))
        print(repr([r["v"] for r in CsvDocument.from_string("v\\n" + rows).rows]))
        print(repr([r.start_lat for r in Schedule.from_csv_string("start_lat\\n" + rows).rows]))
    """, env=comma_locale)
    want = repr([float(t) for t in texts])
    assert out.splitlines() == [want, want, want]


def test_csv_empty_document():
    doc = CsvDocument()
    assert (doc.columns, doc.rows, repr(doc), len(doc)) == ([], [], "CsvDocument(columns=0, rows=0)", 0)
    assert doc.to_string() == '""\n'
    with pytest.raises(TypeError):
        CsvDocument(1)


def test_csv_round_trip_and_files(tmp_path):
    rnd = random.Random(3)
    lines = ["id,name,score,flag,note"]
    for i in range(300):
        note = rnd.choice(["", "plain", "with, comma", 'with "quotes"', "multi\nline", "\u00e9t\u00e9"])
        note = '"' + note.replace('"', '""') + '"' if note else ""
        lines.append(f"{i},name {i},{rnd.uniform(-100, 100):.3f},{rnd.choice(['true', 'false'])},{note}")
    src = tmp_path / "in.csv"
    src.write_text("\n".join(lines) + "\n", encoding="utf-8")
    doc = CsvDocument.from_path(str(src))
    out = tmp_path / "out.csv"
    assert doc.to_path(str(out)) is None
    again = CsvDocument.from_path(path=str(out))
    assert again.rows == doc.rows and again.columns == doc.columns
    assert out.read_text(encoding="utf-8") == doc.to_string()
    # Against Python's csv module with manual conversion.
    expected = []
    for r in csv.DictReader(io.StringIO(src.read_text(encoding="utf-8"), newline="")):
        expected.append({"flag": r["flag"] == "true", "id": int(r["id"]), "name": r["name"],
                         "note": r["note"] or None, "score": float(r["score"])})
    assert doc.rows == expected

    with pytest.raises(OSError, match=r"(?m)^I/O error: No such file or directory \(os error 2\)$"):
        CsvDocument.from_path(str(tmp_path / "missing.csv"))
    with pytest.raises(OSError, match=r"(?m)^I/O error: Is a directory \(os error 21\)$"):
        CsvDocument.from_path(str(tmp_path))
    with pytest.raises(OSError, match=r"^I/O error: "):
        doc.to_path(str(tmp_path / "no" / "such.csv"))


def test_csv_arguments():
    with pytest.raises(TypeError, match="csv"):
        CsvDocument.from_string(b"a\n1\n")
    with pytest.raises(TypeError, match="data"):
        CsvDocument.from_bytes("a\n1\n")
    with pytest.raises(TypeError, match="path"):
        CsvDocument.from_path(b"x.csv")
    assert CsvDocument.from_string(csv="a\n\x00\n").rows == [{"a": "\x00"}]
    assert CsvDocument.from_path.__doc__ == "Parse a CSV file from path."
    assert CsvDocument.__doc__ == "Python wrapper for CSV document."
    assert CsvDocument.__text_signature__ == "()"
