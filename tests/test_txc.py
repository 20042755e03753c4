"""TransXChange reading: the XML pull parser, the TXC reader and the TxcDocument class.

The Python class shows counts and a few lists only, so the parser's events and the full model are
read through a small native program (tests/native/txc_dump.cpp) built once for this module.
"""

import inspect
import json
import os
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

from velora_parser._core import TxcDocument

ROOT = Path(__file__).resolve().parent.parent
SAMPLE = ROOT / "tests" / "fixtures" / "sample_txc.xml"
XML_WS = " \t\r\n"


@pytest.fixture(scope="module")
def native(build_native):
    exe = build_native("txc_dump", ["core", "io/xml.cpp", "io/utf8.cpp", "io/file.cpp", "txc"])

    def run(mode, data=None, path=None):
        args = [str(exe), mode] + ([str(path)] if path else [])
        result = subprocess.run(args, input=data, capture_output=True, timeout=120)
        assert not result.stderr, result.stderr.decode(errors="replace")
        return json.loads(result.stdout)

    return run


def txc(body, root="<TransXChange>"):
    return (root + body + "</TransXChange>").encode()


def pick(doc, path):
    """The value at a dotted path; "*" maps the rest of the path over a list."""
    if not path:
        return doc
    part, _, rest = path.partition(".")
    if part == "*":
        return [pick(item, rest) for item in doc]
    return pick(doc[int(part)] if part.isdigit() else doc[part], rest)


# ---- the pull parser, against Python's xml -------------------------------------------------------

def elementtree_events(data):
    """The events the pull parser should give, from ElementTree's tree: text and tails trimmed."""
    out = []

    def walk(e):
        out.append(["start", e.tag, dict(e.attrib)])
        if e.text and e.text.strip(XML_WS):
            out.append(["text", e.text.strip(XML_WS)])
        for child in e:
            walk(child)
            if child.tail and child.tail.strip(XML_WS):
                out.append(["text", child.tail.strip(XML_WS)])
        out.append(["end", e.tag])

    walk(ET.fromstring(data))
    return out


def as_start_end(events):
    out = []
    for ev in events:
        if ev[0] == "empty":
            out += [["start", ev[1], ev[2]], ["end", ev[1]]]
        else:
            out.append(ev)
    return out


SAME_AS_ELEMENTTREE = {
    "nested_with_attributes": b"<r a=\"1\" b='two'><c k=\"v\"/><d>text</d></r>",
    "predefined_and_numeric_entities":
        b"<r>Fish &amp; Chips &lt;&gt; &quot;&apos; &#233;&#x263A;&#128652;</r>",
    "cdata_counts_as_text": b"<r>before <![CDATA[<b> & </b>]]> after</r>",
    "comment_between_text_pieces": b"<r>foo<!-- a > comment -->bar</r>",
    "crlf_and_cr_line_ends": b"<r>one\r\ntwo\rthree</r>",
    "mixed_content_tails": b"<r>head<b/>tail<c>in</c> end </r>",
    "doctype_with_internal_subset":
        b'<?xml version="1.0"?><!DOCTYPE r [<!ELEMENT r ANY><!-- ]> --><!ENTITY e "]>">]><r>x</r>',
    "processing_instructions": b'<?xml version="1.0" encoding="UTF-8"?><?style x?><r><?pi in?>t</r>',
    "byte_order_mark": b"\xef\xbb\xbf<r>x</r>",
    "multibyte_utf8": "<r n='Ünïcode'>Café — 🚌</r>".encode(),
    "quotes_and_gt_inside_attributes": b"<r k='1>2' j=\"a'b\"/>",
    "whitespace_inside_tags": b'<r\n  a = "1"\t>t</r >',
    "whitespace_only_text_dropped": b"<r>\n  <a> </a>\n</r>",
    "entity_encoded_whitespace_trimmed": b"<r>&#32;x&#10;</r>",
    # Longer than the 8 KiB read window, so that tokens straddle reads of the file.
    "text_longer_than_read_window": b"<r>" + b"x" * 20000 + b"&amp;" + b"y" * 20000 + b"</r>",
    "whitespace_longer_than_read_window": b"<r>" + b" \n" * 20000 + b"<a>x</a></r>",
    "attribute_longer_than_read_window": b"<r><b a='" + b"z" * 30000 + b"'/></r>",
    "multibyte_across_read_boundaries": b"<r>" + "é".encode() * 9000 + b"<a/>" + "🚌".encode() * 5000 + b"</r>",
    "many_small_elements": b"<r>" + b"".join(b"<i n='%d'>v%d</i>" % (i, i) for i in range(3000)) + b"</r>",
}


@pytest.mark.parametrize("source", ["memory", "file"])
@pytest.mark.parametrize("data", SAME_AS_ELEMENTTREE.values(), ids=SAME_AS_ELEMENTTREE.keys())
def test_events_match_elementtree(native, tmp_path, data, source):
    if source == "file":
        (tmp_path / "doc.xml").write_bytes(data)
        events = native("events", path=tmp_path / "doc.xml")
    else:
        events = native("events", data)
    assert as_start_end(events) == elementtree_events(data)


def test_empty_element_is_one_event(native):
    assert native("events", b"<r><a k='v'/><b></b></r>") == [
        ["start", "r", {}], ["empty", "a", {"k": "v"}], ["start", "b", {}], ["end", "b"], ["end", "r"]]


@pytest.mark.parametrize(
    "raw",
    [b"caf\xe9", b"\xff", b"ab\xe2\x82", b"\xc0\xaf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"ok\xe2\x82\xacok\xe2"],
    ids=["latin1", "lone_ff", "truncated", "overlong", "surrogate", "above_max", "mixed"],
)
def test_bytes_that_are_not_utf8(native, raw):
    # Text that is not UTF-8 reads as the empty text; in attribute values the bad bytes are
    # replaced, exactly as Python's "replace" error handler does.
    unreadable = ["text", "", "unresolved"]
    assert native("events", b"<r>" + raw + b"</r>") == [["start", "r", {}], unreadable, ["end", "r"]]
    assert native("events", b"<r><![CDATA[" + raw + b"]]></r>")[1] == unreadable
    assert native("events", b"<r a='" + raw + b"'/>") == [["empty", "r", {"a": raw.decode("utf-8", "replace")}]]


def test_attributes_as_written_and_malformed_ones_skipped(native):
    events = native("events", b"<r id='a&amp;b' bare novalue= x='1' 'stray' y=\"2\"/>")
    assert events == [["empty", "r", {"id": "a&amp;b", "x": "1", "y": "2"}]]


MALFORMED = [
    ("mismatched_end_tag", b"<r><a></b></r>", "mismatched end tag: expected </a>, found </b> at line 1, column 7"),
    ("less_than_in_text", b"<r>1 < 2</r>", "invalid character after '<' at line 1, column 7"),
    ("end_tag_with_nothing_open", b"</r>", "unexpected end tag </r>: no element is open at line 1, column 1"),
    ("input_ends_inside_a_tag", b"<r><a href='x'", "unexpected end of input inside tag <a> at line 1, column 4"),
    ("tag_never_closed", b"<r><a <b/></r>", "unclosed tag <a> at line 1, column 7"),
    ("less_than_in_attribute", b"<r a='<'/>", "'<' in attribute value at line 1, column 7"),
    ("unclosed_comment", b"<r><!-- never closed</r>", "unclosed comment at line 1, column 4"),
    ("unclosed_cdata", b"<r><![CDATA[x</r>", "unclosed CDATA section at line 1, column 4"),
    ("unknown_markup", b"<r><!ELEMENT r ANY></r>", "invalid markup after '<!' at line 1, column 4"),
    ("invalid_utf8_in_name", b"<r\xc3/>", "invalid UTF-8 in element name at line 1, column 3"),
    ("error_on_a_later_line", b"<r>\n  <a>\n  </b>\n</r>", "mismatched end tag: expected </a>, found </b> at line 3, column 3"),
    ("columns_counted_after_byte_order_mark", b"\xef\xbb\xbf<r></b>", "mismatched end tag: expected </r>, found </b> at line 1, column 4"),
    # Input without any element is no document, whatever it holds instead; the place is its end.
    ("empty_file", b"", "no element found at line 1, column 1"),
    ("whitespace_only", b" \n\t", "no element found at line 2, column 2"),
    ("plain_text", b"timetable\n", "no element found at line 2, column 1"),
    ("json_by_mistake", b'{"TransXChange": []}', "no element found at line 1, column 21"),
    ("declaration_and_comment_only", b'<?xml version="1.0"?><!-- <TransXChange/> -->', "no element found at line 1, column 46"),
]


@pytest.mark.parametrize("source", ["bytes", "path"])
@pytest.mark.parametrize("data, message", [c[1:] for c in MALFORMED], ids=[c[0] for c in MALFORMED])
def test_malformed_xml_raises_oserror(tmp_path, data, message, source):
    with pytest.raises(ET.ParseError):
        ET.fromstring(data)
    with pytest.raises(OSError) as info:
        if source == "path":
            (tmp_path / "bad.xml").write_bytes(data)
            TxcDocument.from_path(str(tmp_path / "bad.xml"))
        else:
            TxcDocument.from_bytes(data)
    assert info.value.args == ("XML parsing error: " + message,)


def test_malformed_xml_inside_a_late_section(tmp_path):
    # Far past the first read of the file, and after sections that were read without fault.
    body = "<VehicleJourneys>" + "<VehicleJourney><VehicleJourneyCode>V</VehicleJourneyCode></VehicleJourney>\n" * 2000
    path = tmp_path / "late.xml"
    path.write_bytes(txc(body + "<Note>a</Nope></VehicleJourneys>"))
    with pytest.raises(OSError, match=r"^XML parsing error: mismatched end tag: expected </Note>, "
                                      r"found </Nope> at line 2001, column"):
        TxcDocument.from_path(str(path))


BILLION_LAUGHS = (
    b'<?xml version="1.0"?>\n<!DOCTYPE lolz [\n <!ENTITY lol "lol">\n'
    + b"".join(b' <!ENTITY lol%d "%s">\n' % (i, (b"&lol%d;" % (i - 1) if i > 1 else b"&lol;") * 10)
               for i in range(1, 10))
    + b"]>\n"
    + txc('<Operators><Operator id="A"><TradingName>&lol9;</TradingName></Operator></Operators>')
)
DEEP = 100_000
LENIENT = [
    ("namespace_prefixed_elements",
     b'<t:TransXChange xmlns:t="http://www.transxchange.org.uk/"><t:Operators><t:Operator id="A">'
     b"<t:TradingName>A</t:TradingName></t:Operator></t:Operators></t:TransXChange>", 0, []),
    # Undeclared entities are never expanded: the text that holds one reads as empty.
    ("billion_laughs", BILLION_LAUGHS, 1, [""]),
    ("undefined_entity_empties_the_text",
     txc('<Operators><Operator id="A"><TradingName>Fish &chips; Co</TradingName></Operator></Operators>'), 1, [""]),
    ("deeply_nested_elements",
     txc('<Operators><Operator id="A">' + "<x>" * DEEP + "</x>" * DEEP + "</Operator></Operators>"), 1, ["A"]),
    ("text_not_utf8_reads_empty",
     b'<TransXChange><Operators><Operator id="A"><TradingName>caf\xe9</TradingName></Operator></Operators></TransXChange>',
     1, [""]),
    ("attribute_not_utf8_repaired",
     b'<TransXChange><Operators><Operator id="A\xffB"></Operator></Operators></TransXChange>', 1, ["A\ufffdB"]),
]


@pytest.mark.parametrize("data, count, names", [c[1:] for c in LENIENT], ids=[c[0] for c in LENIENT])
def test_inputs_read_without_error(tmp_path, data, count, names):
    (tmp_path / "doc.xml").write_bytes(data)
    for doc in (TxcDocument.from_bytes(data), TxcDocument.from_path(str(tmp_path / "doc.xml"))):
        assert (doc.operator_count, doc.get_operator_names()) == (count, names)


# A document cut short (a broken download) is an error, never a smaller timetable: "no element
# found" where the input ends, as Python's xml says (its columns count from 0, these from 1).
TRUNCATED = [
    ("deeply_nested_and_never_closed",
     txc('<Operators><Operator id="A"></Operator></Operators>' + "<x>" * DEEP)[: -len("</TransXChange>")]),
    ("truncated_inside_a_section",
     b'<TransXChange><Operators><Operator id="A"></Operator><Operator id="B"><TradingName>B'),
    ("cut_after_an_end_tag", b"<TransXChange>\n  <Operators></Operators>\n"),
    ("root_never_closed", b"<TransXChange>"),
]


@pytest.mark.parametrize("data", [c[1] for c in TRUNCATED], ids=[c[0] for c in TRUNCATED])
def test_truncated_input_is_an_error(tmp_path, data):
    with pytest.raises(ET.ParseError) as expected:
        ET.fromstring(data)
    line, column = expected.value.position
    (tmp_path / "cut.xml").write_bytes(data)
    for read in (lambda: TxcDocument.from_bytes(data), lambda: TxcDocument.from_path(str(tmp_path / "cut.xml"))):
        with pytest.raises(OSError) as info:
            read()
        assert info.value.args == (f"XML parsing error: no element found at line {line}, column {column + 1}",)


def test_file_cut_far_into_it_is_an_error(tmp_path):
    journey = "<VehicleJourney><VehicleJourneyCode>V{}</VehicleJourneyCode></VehicleJourney>\n"
    data = txc("<VehicleJourneys>" + "".join(journey.format(i) for i in range(1000)))
    cut = data.index(b"<VehicleJourneyCode>V700<") + len(b"<VehicleJourneyCode>V700")  # in journey 701
    (tmp_path / "cut.xml").write_bytes(data[:cut])
    # Far past the first read of the file: the cut is still found, at its place.
    with pytest.raises(OSError, match=r"^XML parsing error: no element found at line 701, column "):
        TxcDocument.from_path(str(tmp_path / "cut.xml"))


# ---- encodings: what the declaration or mark names is decoded, as Python's xml does ----------

ENCODED_TEXT = "Caf\u00e9 \u00a3 \u00d8"  # in Latin-1 and Windows-1252 alike
ENCODINGS = [
    ("iso_8859_1", "ISO-8859-1", "latin-1", b"", ENCODED_TEXT),
    ("latin1_lower_case", "latin1", "latin-1", b"", ENCODED_TEXT),
    ("windows_1252", "Windows-1252", "cp1252", b"", ENCODED_TEXT + " \u20ac \u201cq\u201d"),
    ("utf_16_le_with_mark", "UTF-16", "utf-16-le", b"\xff\xfe", ENCODED_TEXT + " \u20ac \U0001f68c"),
    ("utf_16_be_with_mark", "UTF-16", "utf-16-be", b"\xfe\xff", ENCODED_TEXT + " \U0001f68c"),
    ("utf_16_le_without_mark", "UTF-16", "utf-16-le", b"", ENCODED_TEXT + " \u20ac"),
]


@pytest.mark.parametrize("repeat", [1, 700], ids=["short", "across_reads"])
@pytest.mark.parametrize("declared, codec, mark, text", [c[1:] for c in ENCODINGS], ids=[c[0] for c in ENCODINGS])
def test_declared_encoding_is_decoded(native, tmp_path, declared, codec, mark, text, repeat):
    body = f'<Operator id="{text}"><TradingName>{text} &amp; Co</TradingName></Operator>\n' * repeat
    xml = f'<?xml version="1.0" encoding="{declared}"?>\n<TransXChange><Operators>{body}</Operators></TransXChange>'
    data = mark + xml.encode(codec)
    tree = ET.fromstring(data)
    expected = [op.find("TradingName").text for op in tree.iter("Operator")]
    assert expected[0] == text + " & Co"
    (tmp_path / "doc.xml").write_bytes(data)
    for doc in (TxcDocument.from_bytes(data), TxcDocument.from_path(str(tmp_path / "doc.xml"))):
        assert doc.get_operator_names() == expected
    # Events too, attributes included, from memory and streamed from the file.
    assert as_start_end(native("events", data)) == elementtree_events(data)
    assert as_start_end(native("events", path=tmp_path / "doc.xml")) == elementtree_events(data)


def test_declaration_of_a_decoded_string_is_not_applied():
    # A Python string is text already: its declaration tells what the bytes were.
    xml = '<?xml version="1.0" encoding="ISO-8859-1"?><TransXChange><Operators><Operator id="A">' \
          "<TradingName>Caf\u00e9</TradingName></Operator></Operators></TransXChange>"
    assert ET.fromstring(xml).find(".//TradingName").text == "Caf\u00e9"
    assert TxcDocument.from_string(xml).get_operator_names() == ["Caf\u00e9"]


# ---- the TXC reader --------------------------------------------------------------------------

@pytest.mark.parametrize("root, version", [
    ('<TransXChange SchemaVersion="2.4" xsi:schemaLocation="http://x/schema/2.5/TXC.xsd">', "2.4"),
    ('<TransXChange xsi:schemaLocation="http://x/schema/2.5/TXC.xsd" SchemaVersion="2.4">', "2.4"),
    ('<TransXChange xsi:schemaLocation="http://x/schema/2.5/TXC.xsd">', "2.5"),
    ('<TransXChange xsi:schemaLocation="http://x/2.4/and/2.5.xsd">', "2.5"),
    ('<TransXChange xsi:schemaLocation="http://x/schema/TXC.xsd">', "unknown"),
    ('<TransXChange SchemaVersion="" xsi:schemaLocation="http://x/2.4/TXC.xsd">', "2.4"),
    ('<TransXChange xsi:schemaLocation="http://x/2.4/TXC.xsd" SchemaVersion="">', "2.4"),
    ('<TransXChange schemaLocation="http://x/2.4/TXC.xsd">', ""),
    ("<TransXChange>", ""),
], ids=["explicit_before_location", "explicit_after_location", "location_alone", "location_naming_both",
        "location_without_version", "empty_explicit_version", "empty_explicit_version_after_location",
        "location_without_prefix", "neither"])
def test_schema_version(root, version):
    assert TxcDocument.from_string((root + "</TransXChange>")).schema_version == version


def test_self_closing_root_has_no_attributes_read():
    assert TxcDocument.from_string('<TransXChange SchemaVersion="2.4"/>').schema_version == ""


def test_root_date_times_kept_verbatim(native):
    doc = native("doc", b'<TransXChange CreationDateTime="2024-01-02T03:04:05" '
                        b'ModificationDateTime="not a date"></TransXChange>')
    assert (doc["creation_date_time"], doc["modification_date_time"]) == ("2024-01-02T03:04:05", "not a date")


OP = "<Operators>{}</Operators>"
SVC = "<Services>{}</Services>"
SERVICE = "<Service><ServiceCode>{}</ServiceCode>{}</Service>"
PERIOD = "<OperatingPeriod>{}</OperatingPeriod>"
DAYS = "<OperatingProfile><RegularDayType><DaysOfWeek>{}</DaysOfWeek></RegularDayType></OperatingProfile>"
STOPS = "<StopPoints>{}</StopPoints>"

READER_CASES = [
    ("entity_resolved_in_text_kept_in_id",
     OP.format('<Operator id="A&amp;B"><TradingName>M &amp; H</TradingName></Operator>'),
     "operators.0", {"id": "A&amp;B", "trading_name": "M & H"}),
    ("licensed_operator_named_by_licence",
     OP.format('<LicensedOperator id="OP1"><OperatorNameOnLicence>Acme Buses Ltd</OperatorNameOnLicence>'
               "</LicensedOperator>"),
     "operators.0", {"display_name": "Acme Buses Ltd"}),
    ("operator_without_names_shows_id", OP.format('<Operator id="OP1"></Operator>'),
     "operators.0", {"display_name": "OP1"}),
    ("trading_name_wins_over_short_name",
     OP.format('<Operator id="X"><OperatorShortName>Short</OperatorShortName><TradingName>Trade</TradingName>'
               "</Operator>"), "operators.0", {"display_name": "Trade"}),
    ("operator_without_id", OP.format("<Operator><NationalOperatorCode>N</NationalOperatorCode></Operator>"),
     "operators.0", {"id": "", "national_operator_code": "N", "licence_number": None}),
    ("last_occurrence_wins",
     OP.format('<Operator id="X"><TradingName>First</TradingName><TradingName>Second</TradingName></Operator>'),
     "operators.0", {"trading_name": "Second"}),
    # A comment is no part of the character data: both pieces around it belong to the name.
    ("comment_inside_text_keeps_both_pieces",
     OP.format('<Operator id="X"><TradingName>Fish<!-- sic --> &amp; Chips</TradingName></Operator>'),
     "operators.0", {"trading_name": "Fish & Chips"}),
    ("text_after_a_child_is_ignored",
     OP.format('<Operator id="X"><TradingName>Name<b>x</b>tail</TradingName></Operator>'),
     "operators.0", {"trading_name": "Name"}),
    ("empty_operator_element_is_not_a_record", OP.format('<Operator id="A"/>'), "operators", []),
    ("self_closing_days", SVC.format(SERVICE.format("S", DAYS.format("<Monday/><Weekend/>"))),
     "services.0.days", ["monday", "weekend"]),
    ("days_written_as_tag_pairs", SVC.format(SERVICE.format("S", DAYS.format("<Tuesday></Tuesday><Friday> </Friday>"))),
     "services.0.days", ["tuesday", "friday"]),
    ("day_names_outside_days_of_week_ignored",
     SVC.format(SERVICE.format("S", DAYS.format("<Sunday/>") +
                               "<BankHolidayOperation><DaysOfOperation><Monday/></DaysOfOperation></BankHolidayOperation>")),
     "services.0.days", ["sunday"]),
    ("day_type_without_days_of_its_own_has_no_days",
     SVC.format(SERVICE.format("A", DAYS.format("<MondayToFriday/>")) +
                SERVICE.format("B", "<OperatingProfile><RegularDayType><HolidaysOnly/></RegularDayType></OperatingProfile>")),
     "services.1.days", []),
    ("service_without_profile", SVC.format(SERVICE.format("S", "")), "services.0.days", None),
    ("operating_period", SVC.format(SERVICE.format("S", PERIOD.format("<StartDate>2024-04-02</StartDate><EndDate>2024-12-20</EndDate>"))),
     "services.0.operating_period", {"start_date": "2024-04-02", "end_date": "2024-12-20"}),
    ("open_ended_period", SVC.format(SERVICE.format("S", PERIOD.format("<StartDate>2024-04-02</StartDate>"))),
     "services.0.operating_period", {"start_date": "2024-04-02", "end_date": None}),
    ("invalid_start_date_leaves_no_period",
     SVC.format(SERVICE.format("S", PERIOD.format("<StartDate>2024-02-30</StartDate><EndDate>2024-12-20</EndDate>"))),
     "services.0.operating_period", None),
    ("invalid_end_date_makes_it_open_ended",
     SVC.format(SERVICE.format("S", PERIOD.format("<StartDate>2024-04-02</StartDate><EndDate>20241220</EndDate>"))),
     "services.0.operating_period", {"start_date": "2024-04-02", "end_date": None}),
    ("nested_period_keeps_the_start_date",
     SVC.format(SERVICE.format("S", PERIOD.format("<StartDate>2024-04-02</StartDate>" + PERIOD.format("")))),
     "services.0.operating_period", {"start_date": "2024-04-02", "end_date": None}),
    ("end_date_stays_with_its_period",
     SVC.format(SERVICE.format("A", PERIOD.format("<StartDate>2024-01-01</StartDate><EndDate>2024-06-30</EndDate>")) +
                SERVICE.format("B", PERIOD.format("<StartDate>2024-02-01</StartDate>"))),
     "services.1.operating_period", {"start_date": "2024-02-01", "end_date": None}),
    ("line_fields_and_description_in_line_not_read",
     SVC.format(SERVICE.format("S", '<Description>Service</Description><Lines><Line id="L1"><LineName>1A</LineName>'
                                    "<Description>Line</Description><OutboundDescription>Out</OutboundDescription>"
                                    "</Line></Lines>")),
     "services.0", {"description": "Service", "lines": [
         {"id": "L1", "line_name": "1A", "outbound_description": "Out", "inbound_description": None}]}),
    ("line_outside_service_dropped_pattern_kept",
     SVC.format('<Line id="L0"><LineName>0</LineName></Line><JourneyPattern id="JP0"><RouteRef>R</RouteRef></JourneyPattern>'),
     "", {"services": [], "journey_patterns": [
         {"id": "JP0", "section_refs": [], "destination_display": None, "direction": None, "description": None,
          "route_ref": "R"}]}),
    ("journey_pattern_fields",
     SVC.format(SERVICE.format("S", '<Description>S</Description><StandardService><JourneyPattern id="JP1">'
                                    "<Description>J</Description><Direction>inbound</Direction>"
                                    "<JourneyPatternSectionRefs>A</JourneyPatternSectionRefs>"
                                    "<JourneyPatternSectionRefs>B</JourneyPatternSectionRefs>"
                                    "</JourneyPattern></StandardService>")),
     "", {"services": [{"service_code": "S", "private_code": None, "registered_operator_ref": None,
                        "description": "S", "lines": [], "days": None, "operating_period": None}],
          "journey_patterns": [{"id": "JP1", "section_refs": ["A", "B"], "destination_display": None,
                                "direction": "inbound", "description": "J", "route_ref": None}]}),
    ("second_services_element_replaces_the_first",
     SVC.format(SERVICE.format("A", "")) + SVC.format(SERVICE.format("B", "") + SERVICE.format("C", "")),
     "services.*.service_code", ["B", "C"]),
    ("stop_without_code_dropped_annotated_ref_kept",
     STOPS.format("<StopPoint><CommonName>Nowhere</CommonName></StopPoint>"
                  "<AnnotatedStopPointRef><StopPointRef>B1</StopPointRef><CommonName>Bee</CommonName>"
                  "</AnnotatedStopPointRef>"),
     "stop_points.*.atco_code", ["B1"]),
    ("location_numbers_only_inside_location",
     STOPS.format("<StopPoint><AtcoCode>A</AtcoCode><Easting>1</Easting><Place><Location><Translation>"
                  "<Easting>+412345</Easting><Northing>-7</Northing><Latitude>52.25</Latitude>"
                  "<Longitude>-1.5e0</Longitude></Translation></Location></Place></StopPoint>"),
     "stop_points.0", {"easting": 412345, "northing": -7, "latitude": 52.25, "longitude": -1.5}),
    ("stop_point_inside_location_has_no_code",
     STOPS.format("<Location><StopPoint><AtcoCode>A</AtcoCode></StopPoint></Location>"
                  "<StopPoint><AtcoCode>B</AtcoCode></StopPoint>"),
     "stop_points.*.atco_code", ["B"]),
    ("names_inside_location_not_read",
     STOPS.format("<StopPoint><AtcoCode>A</AtcoCode><Location><CommonName>In</CommonName></Location>"
                  "<CommonName>Out</CommonName></StopPoint>"),
     "stop_points.0", {"common_name": "Out"}),
    ("empty_location_opens_no_scope",
     STOPS.format("<StopPoint><AtcoCode>A</AtcoCode><Location/><CommonName>Named</CommonName></StopPoint>"),
     "stop_points.0", {"common_name": "Named"}),
    ("display_name_with_indicator",
     STOPS.format("<StopPoint><AtcoCode>A</AtcoCode><CommonName>Market Place</CommonName>"
                  "<Indicator>Stand 3</Indicator></StopPoint>"),
     "stop_points.0.display_name", "Market Place (Stand 3)"),
    ("display_name_from_short_name",
     STOPS.format("<StopPoint><AtcoCode>A</AtcoCode><ShortCommonName>Mkt Pl</ShortCommonName></StopPoint>"),
     "stop_points.0.display_name", "Mkt Pl"),
    ("display_name_from_code", STOPS.format("<StopPoint><AtcoCode>A1</AtcoCode></StopPoint>"),
     "stop_points.0.display_name", "A1"),
    ("route_link_from_and_to",
     '<RouteSections><RouteSection id="RS"><RouteLink id="RL"><From><StopPointRef>A</StopPointRef></From>'
     "<To><StopPointRef>B</StopPointRef></To><Distance>+850</Distance><Direction>outbound</Direction>"
     "</RouteLink></RouteSection></RouteSections>",
     "route_sections.0.route_links.0",
     {"id": "RL", "from_stop": "A", "to_stop": "B", "distance": 850, "direction": "outbound"}),
    ("route_link_bad_distance", '<RouteSections><RouteSection id="RS"><RouteLink id="RL"><Distance>12.5</Distance>'
                                "</RouteLink></RouteSection></RouteSections>",
     "route_sections.0.route_links.0.distance", None),
    ("route_link_outside_section_dropped",
     '<RouteSections><RouteLink id="X"></RouteLink><RouteSection id="RS"></RouteSection></RouteSections>',
     "route_sections", [{"id": "RS", "route_links": []}]),
    ("route_fields",
     '<Routes><Route id="R1"><PrivateCode>P</PrivateCode><Description>D</Description>'
     "<RouteSectionRef>S1</RouteSectionRef><RouteSectionRef>S2</RouteSectionRef></Route></Routes>",
     "routes.0", {"id": "R1", "route_section_refs": ["S1", "S2"], "private_code": "P", "description": "D"}),
    ("timing_link_fields",
     '<JourneyPatternSections><JourneyPatternSection id="S"><JourneyPatternTimingLink id="L">'
     "<From><StopPointRef>A</StopPointRef><WaitTime>PT1M</WaitTime></From>"
     "<To><StopPointRef>B</StopPointRef></To><RouteLinkRef>RL</RouteLinkRef><RunTime>PT2M</RunTime>"
     "</JourneyPatternTimingLink></JourneyPatternSection></JourneyPatternSections>",
     "journey_pattern_sections.0.timing_links.0",
     {"id": "L", "from": {"stop_point_ref": "A", "wait_time": "PT1M"},
      "to": {"stop_point_ref": "B", "wait_time": None}, "route_link_ref": "RL", "run_time": "PT2M"}),
    ("timing_link_outside_section_dropped",
     '<JourneyPatternSections><JourneyPatternTimingLink id="L"></JourneyPatternTimingLink>'
     '<JourneyPatternSection id="S"></JourneyPatternSection></JourneyPatternSections>',
     "journey_pattern_sections", [{"id": "S", "timing_links": []}]),
    ("vehicle_journey_fields",
     "<VehicleJourneys><VehicleJourney><PrivateCode>P</PrivateCode><VehicleJourneyCode>VJ</VehicleJourneyCode>"
     "<ServiceRef>S</ServiceRef><LineRef>L</LineRef><JourneyPatternRef>JP</JourneyPatternRef>"
     "<DepartureTime>07:05:00</DepartureTime><Direction>outbound</Direction><BlockRef>B</BlockRef>"
     "<OperatingProfile><RegularDayType><DaysOfWeek><Monday/></DaysOfWeek></RegularDayType></OperatingProfile>"
     "</VehicleJourney></VehicleJourneys>",
     "vehicle_journeys.0",
     {"vehicle_journey_code": "VJ", "service_ref": "S", "line_ref": "L", "departure_time": "07:05:00",
      "private_code": "P", "journey_pattern_ref": "JP", "destination_display": None, "direction": "outbound",
      "block_ref": "B", "note": None}),
    ("sections_found_at_any_depth",
     "<Wrapper><Inner>" + OP.format('<Operator id="Deep"></Operator>') + "</Inner></Wrapper>",
     "operators.0.id", "Deep"),
]

@pytest.mark.parametrize("body, path, expected", [c[1:] for c in READER_CASES], ids=[c[0] for c in READER_CASES])
def test_reader(native, body, path, expected):
    got = pick(native("doc", txc(body)), path)
    # A dict states only the fields the case is about.
    if isinstance(expected, dict) and isinstance(got, dict):
        assert {k: got[k] for k in expected} == expected
    else:
        assert got == expected


# ---- what the full conversion reads besides -------------------------------------------------------

def profile(*parts):
    return "<OperatingProfile>" + "".join(parts) + "</OperatingProfile>"


def journey(*parts):
    return ("<VehicleJourneys><VehicleJourney><VehicleJourneyCode>VJ</VehicleJourneyCode>" + "".join(parts)
            + "</VehicleJourney></VehicleJourneys>")


BANK_HOLIDAYS = ("<BankHolidayOperation><DaysOfOperation><GoodFriday/><OtherPublicHoliday>"
                 "<Description>Jubilee</Description><Date>2022-06-03</Date></OtherPublicHoliday></DaysOfOperation>"
                 "<DaysOfNonOperation><ChristmasDay></ChristmasDay><AllBankHolidays/></DaysOfNonOperation>"
                 "</BankHolidayOperation>")
SPECIAL_DAYS = ("<SpecialDaysOperation><DaysOfOperation><DateRange><StartDate>2024-05-01</StartDate>"
                "<EndDate>2024-05-03</EndDate></DateRange></DaysOfOperation><DaysOfNonOperation><DateRange/>"
                "<DateRange><StartDate>2024-13-01</StartDate><Description>bad</Description></DateRange>"
                "</DaysOfNonOperation></SpecialDaysOperation>")
SERVICED_DAYS = ("<ServicedOrganisationDayType><DaysOfOperation><WorkingDays>"
                 "<ServicedOrganisationRef>SCH1</ServicedOrganisationRef>"
                 "<ServicedOrganisationRef>SCH2</ServicedOrganisationRef></WorkingDays></DaysOfOperation>"
                 "<DaysOfNonOperation><Holidays><ServicedOrganisationRef>SCH1</ServicedOrganisationRef></Holidays>"
                 "</DaysOfNonOperation></ServicedOrganisationDayType>")
FULL_CASES = [
    ("profile_read_whole",
     SVC.format(SERVICE.format("S", profile("<RegularDayType><DaysOfWeek><Monday/><Friday></Friday>"
                                           "</DaysOfWeek></RegularDayType>", BANK_HOLIDAYS, SPECIAL_DAYS,
                                           SERVICED_DAYS))),
     "services.0.declared_profile",
     {"regular_day_type": {"holidays_only": False, "days_of_week": ["monday", "friday"]},
      "bank_holidays": {"days_of_operation": [
          {"name": "GoodFriday", "date": None, "description": None},
          {"name": "OtherPublicHoliday", "date": "2022-06-03", "description": "Jubilee"}],
          "days_of_non_operation": [{"name": "ChristmasDay", "date": None, "description": None},
                                    {"name": "AllBankHolidays", "date": None, "description": None}]},
      "special_days": {"days_of_operation": [{"start_date": "2024-05-01", "end_date": "2024-05-03",
                                              "description": None}],
                       "days_of_non_operation": [{"start_date": None, "end_date": None, "description": None},
                                                 {"start_date": None, "end_date": None, "description": "bad"}]},
      "serviced_organisation_days": {"days_of_operation": {"working_days": ["SCH1", "SCH2"], "holidays": []},
                                     "days_of_non_operation": {"working_days": [], "holidays": ["SCH1"]}}}),
    ("holidays_only", SVC.format(SERVICE.format("S", profile("<RegularDayType><HolidaysOnly/></RegularDayType>"))),
     "services.0.declared_profile.regular_day_type", {"holidays_only": True, "days_of_week": None}),
    # The lenient reading lets a pattern's days reach the service; the whole reading keeps them apart.
    ("pattern_profile_stays_with_the_pattern",
     SVC.format(SERVICE.format("S", DAYS.format("<Sunday/>") + '<StandardService><JourneyPattern id="JP">'
                               + DAYS.format("<Saturday/>") + "</JourneyPattern></StandardService>")),
     "", {"services": [{"service_code": "S", "declared_profile": {
         "regular_day_type": {"holidays_only": False, "days_of_week": ["sunday"]}, "bank_holidays": None,
         "special_days": None, "serviced_organisation_days": None}}],
          "journey_patterns": [{"id": "JP", "operating_profile": {
              "regular_day_type": {"holidays_only": False, "days_of_week": ["saturday"]}, "bank_holidays": None,
              "special_days": None, "serviced_organisation_days": None}}]}),
    ("day_names_only_at_their_place",
     SVC.format(SERVICE.format("S", profile("<RegularDayType><DaysOfWeek><Weekend/></DaysOfWeek></RegularDayType>"
                                           "<BankHolidayOperation><Monday/><DaysOfOperation><Sunday/>"
                                           "</DaysOfOperation></BankHolidayOperation>"))),
     "services.0.declared_profile",
     {"regular_day_type": {"holidays_only": False, "days_of_week": ["weekend"]},
      "bank_holidays": {"days_of_operation": [{"name": "Sunday", "date": None, "description": None}],
                        "days_of_non_operation": []}}),
    ("journey_fields",
     journey("<OperatorRef>OP1</OperatorRef><VehicleJourneyRef>VJ0</VehicleJourneyRef>"
             "<DepartureDayShift>+1</DepartureDayShift>",
             "<Operational><Block><Description>2062</Description><BlockNumber>K2062</BlockNumber></Block>"
             "<TicketMachine><JourneyCode>3682</JourneyCode></TicketMachine></Operational>",
             profile("<RegularDayType><DaysOfWeek><Tuesday/></DaysOfWeek></RegularDayType>")),
     "vehicle_journeys.0",
     {"operator_ref": "OP1", "vehicle_journey_ref": "VJ0", "departure_day_shift": 1,
      "block": {"block_number": "K2062", "description": "2062"},
      "operating_profile": {"regular_day_type": {"holidays_only": False, "days_of_week": ["tuesday"]},
                            "bank_holidays": None, "special_days": None, "serviced_organisation_days": None},
      "timing_links": [], "frequency": None}),
    ("bad_day_shift", journey("<DepartureDayShift>one</DepartureDayShift>"),
     "vehicle_journeys.0.departure_day_shift", None),
    ("journey_timing_links",
     journey('<VehicleJourneyTimingLink id="V1"><JourneyPatternTimingLinkRef>L1</JourneyPatternTimingLinkRef>'
             "<RunTime>PT3M</RunTime><From><WaitTime>PT1M</WaitTime></From><To><WaitTime>PT2M</WaitTime></To>"
             "</VehicleJourneyTimingLink><VehicleJourneyTimingLink><JourneyPatternTimingLinkRef>L2"
             "</JourneyPatternTimingLinkRef><To><WaitTime>PT0S</WaitTime></To></VehicleJourneyTimingLink>"),
     "vehicle_journeys.0.timing_links",
     [{"id": "V1", "journey_pattern_timing_link_ref": "L1", "run_time": "PT3M", "from_wait_time": "PT1M",
       "to_wait_time": "PT2M"},
      {"id": None, "journey_pattern_timing_link_ref": "L2", "run_time": None, "from_wait_time": None,
       "to_wait_time": "PT0S"}]),
    ("frequency_interval",
     journey("<Frequency><EndTime>18:20:00</EndTime><Interval><ScheduledFrequency>PT10M</ScheduledFrequency>"
             "<MinimumFrequency>PT8M</MinimumFrequency></Interval><FrequentService>true</FrequentService>"
             "</Frequency>"),
     "vehicle_journeys.0.frequency",
     {"end_time": "18:20:00", "scheduled_frequency": "PT10M", "minimum_frequency": "PT8M",
      "maximum_frequency": None, "minutes_past_the_hour": [], "frequent_service": True}),
    ("frequency_minutes_past_the_hour",
     journey("<Frequency><EndTime>12:00:00</EndTime><MinutesPastTheHour><Minutes>5</Minutes><Minutes>35</Minutes>"
             "</MinutesPastTheHour></Frequency>"),
     "vehicle_journeys.0.frequency.minutes_past_the_hour", [5, 35]),
    ("track_points",
     '<RouteSections><RouteSection id="RS"><RouteLink id="RL"><Distance>9</Distance><Track><Mapping>'
     "<Location><Longitude>-4.12</Longitude><Latitude>51.07</Latitude></Location>"
     "<Location><Translation><Easting>412345</Easting><Northing>301234.5</Northing></Translation></Location>"
     "</Mapping></Track><Location><Latitude>1</Latitude></Location></RouteLink></RouteSection></RouteSections>",
     "route_sections.0.route_links.0.track_points",
     [{"latitude": 51.07, "longitude": -4.12, "easting": None, "northing": None},
      {"latitude": None, "longitude": None, "easting": 412345.0, "northing": 301234.5}]),
    ("serviced_organisations",
     "<ServicedOrganisations><ServicedOrganisation><OrganisationCode>SCH1</OrganisationCode><Name>High School</Name>"
     "<WorkingDays><DateRange><StartDate>2024-09-02</StartDate><EndDate>2024-10-25</EndDate></DateRange>"
     "<DateRange><StartDate>2024-11-04</StartDate><EndDate>2024-12-20</EndDate></DateRange></WorkingDays>"
     "<Holidays><DateRange><StartDate>2024-10-28</StartDate><EndDate>2024-11-01</EndDate>"
     "<Description>Half term</Description></DateRange></Holidays></ServicedOrganisation></ServicedOrganisations>",
     "serviced_organisations",
     [{"code": "SCH1", "name": "High School",
       "working_days": [{"start_date": "2024-09-02", "end_date": "2024-10-25", "description": None},
                        {"start_date": "2024-11-04", "end_date": "2024-12-20", "description": None}],
       "holidays": [{"start_date": "2024-10-28", "end_date": "2024-11-01", "description": "Half term"}]}]),
]


@pytest.mark.parametrize("body, path, expected", [c[1:] for c in FULL_CASES], ids=[c[0] for c in FULL_CASES])
def test_reader_keeps_what_full_conversion_needs(native, body, path, expected):
    got = pick(native("full", txc(body)), path)
    if isinstance(expected, dict) and isinstance(got, dict):
        assert {k: got[k] for k in expected} == expected
    else:
        assert got == expected


def test_lenient_reading_unchanged_by_whole_profiles(native):
    # The service's days as the basic conversion has always read them: the pattern's come last.
    body = SVC.format(SERVICE.format("S", DAYS.format("<Sunday/>") + '<StandardService><JourneyPattern id="JP">'
                                     + DAYS.format("<Saturday/>") + "</JourneyPattern></StandardService>"))
    assert native("doc", txc(body))["services"][0]["days"] == ["saturday"]


@pytest.mark.parametrize("element, text, value", [
    ("Easting", "412345", 412345), ("Easting", "+12", 12), ("Easting", "-12", -12), ("Easting", "12.0", None),
    ("Easting", "+", None), ("Easting", "-", None), ("Easting", "+-5", None), ("Easting", "", None),
    ("Easting", "1e3", None), ("Easting", "2147483647", 2147483647), ("Easting", "2147483648", None),
    ("Easting", "-2147483648", -2147483648),
    ("Easting", " 7 ", 7),  # element text is trimmed before it is read
    ("Latitude", "+52.5", 52.5), ("Latitude", "+-52.5", None), ("Latitude", "nan", None), ("Latitude", "inf", None),
    ("Latitude", "1e400", None),
])
def test_location_number_parsing(native, element, text, value):
    doc = native("doc", txc(STOPS.format(f"<StopPoint><AtcoCode>A</AtcoCode><Location><{element}>{text}</{element}>"
                                         "</Location></StopPoint>")))
    assert doc["stop_points"][0][element.lower()] == value


def test_failed_number_replaces_earlier_value(native):
    doc = native("doc", txc(STOPS.format("<StopPoint><AtcoCode>A</AtcoCode><Location><Latitude>52.1</Latitude>"
                                         "<Latitude>north</Latitude></Location></StopPoint>")))
    assert doc["stop_points"][0]["latitude"] is None


# ---- the TxcDocument class -------------------------------------------------------------------

def test_sample_document():
    doc = TxcDocument.from_path(str(SAMPLE))
    assert repr(doc) == 'TxcDocument(version="2.4", operators=1, services=1, stops=4, journeys=4)'
    assert (doc.schema_version, doc.filename, doc.journey_pattern_section_count) == ("2.4", "sample_txc.xml", 2)
    assert doc.get_operator_names() == ["Kestrel Vale Buses"]
    assert doc.get_service_codes() == ["KV_K1"]
    assert doc.get_stop_codes() == ["9990KV00001", "9990KV00002", "9990KV00003", "9990KV00004"]


def test_sample_model(native):
    doc = native("doc", path=SAMPLE)
    assert [len(s["lines"]) for s in doc["services"]] == [2]
    assert doc["services"][0]["days"] == ["monday_to_friday"]
    assert [p["section_refs"] for p in doc["journey_patterns"]] == [["JPS1", "JPS2"], ["JPS1"]]
    assert [len(s["route_links"]) for s in doc["route_sections"]] == [3]
    assert doc["stop_points"][2]["display_name"] == "Orchard Green (Stop B)"
    assert doc["stop_points"][3]["common_name"] == "Heron Park & Ride"
    assert [j["departure_time"] for j in doc["vehicle_journeys"]] == ["07:00:00", "08:30:00", "12:15:00", "17:45:00"]


def test_memory_and_file_give_the_same_document(native):
    data = SAMPLE.read_bytes()
    from_file = native("doc", path=SAMPLE)
    assert from_file.pop("filename") == "sample_txc.xml"
    from_memory = native("doc", data)
    assert from_memory.pop("filename") is None
    assert from_file == from_memory
    lists = lambda d: (repr(d), d.get_operator_names(), d.get_service_codes(), d.get_stop_codes(), d.filename)
    assert lists(TxcDocument.from_bytes(data)) == lists(TxcDocument.from_string(data.decode()))


def test_repr_quotes_the_version():
    assert repr(TxcDocument.from_string("<r/>")) == 'TxcDocument(version="", operators=0, services=0, stops=0, journeys=0)'
    doc = TxcDocument.from_string('<TransXChange SchemaVersion="a&quot;\\b"></TransXChange>')
    assert repr(doc).startswith('TxcDocument(version="a&quot;\\\\b", ')


@pytest.mark.parametrize("name, doc", [
    ("from_path", "from_path(path)\n--\n\nParse a TXC document from a file path."),
    ("from_bytes", "from_bytes(data)\n--\n\nParse a TXC document from bytes."),
    ("from_string", "from_string(xml)\n--\n\nParse a TXC document from a string."),
    ("get_operator_names", "get_operator_names($self)\n--\n\nGet operator names."),
    ("get_service_codes", "get_service_codes($self)\n--\n\nGet service codes."),
    ("get_stop_codes", "get_stop_codes($self)\n--\n\nGet stop ATCO codes."),
])
def test_method_docstrings(name, doc):
    method = getattr(TxcDocument, name)
    signature, _, description = doc.partition("\n--\n\n")
    assert method.__doc__ == description
    assert method.__text_signature__ == signature[len(name):]


def test_class_surface():
    assert TxcDocument.__doc__ == "Python wrapper for TXC document."
    assert TxcDocument.schema_version.__doc__ == "Schema version of the document."
    assert TxcDocument.filename.__doc__ == "Filename (if loaded from file)."
    assert str(inspect.signature(TxcDocument.from_bytes)) == "(data)"
    with pytest.raises(TypeError, match="^No constructor defined for TxcDocument$"):
        TxcDocument()
    doc = TxcDocument.from_string("<TransXChange/>")
    with pytest.raises(AttributeError):
        doc.service_count = 3


@pytest.mark.parametrize("call, error, message", [
    (lambda d: TxcDocument.from_path(str(d / "missing.xml")), OSError, "^I/O error: No such file or directory"),
    (lambda d: TxcDocument.from_path(str(d)), OSError, "^I/O error: Is a directory"),
    # Opens, but its first read fails: a fault of the input, told by the parser.
    pytest.param(lambda d: TxcDocument.from_path("/proc/self/mem"), OSError,
                 r"^XML parsing error: read failed: Input/output error at line 1, column 1$",
                 marks=pytest.mark.skipif(not Path("/proc/self/mem").exists(), reason="needs /proc")),
    (lambda d: TxcDocument.from_path(d / "doc.xml"), TypeError, "path"),
    (lambda d: TxcDocument.from_path(b"doc.xml"), TypeError, "path"),
    (lambda d: TxcDocument.from_bytes("<a/>"), TypeError, "data"),
    (lambda d: TxcDocument.from_bytes(bytearray(b"<a/>")), TypeError, "data"),
    (lambda d: TxcDocument.from_string(b"<a/>"), TypeError, "xml"),
], ids=["missing_file", "directory", "read_failure", "path_object", "bytes_path", "str_as_bytes", "bytearray", "bytes_as_str"])
def test_bad_arguments(tmp_path, call, error, message):
    with pytest.raises(error, match="(?m)" + message):
        call(tmp_path)


def test_file_name_that_is_not_utf8(tmp_path):
    # Read through the file-system encoding; a name that is no text has no filename.
    path = tmp_path / os.fsdecode(b"doc-\xff.xml")
    path.write_text('<TransXChange SchemaVersion="2.4"></TransXChange>')
    doc = TxcDocument.from_path(str(path))
    assert (doc.schema_version, doc.filename) == ("2.4", None)
