"""Stop locations: NaPTAN CSV and XML files, GTFS feeds, the National Grid conversion, and how the
conversion places and names stops with them (ConversionOptions(stop_locations=...)).

Positions converted from easting and northing are checked against the Ordnance Survey's published
formulae, evaluated here independently in plain Python (its own iteration rule, its own derived
constants), and against published WGS84 positions of real stops.
"""

import math
import pathlib
import re
import zipfile

import pytest

from velora_parser import ConversionOptions, TxcDocument, TxcToGtfsConverter


# ---- the published formulae, independently -------------------------------------------------------

def grid_to_osgb36(e, n):
    """Inverse Transverse Mercator of the National Grid on Airy 1830 (OS guide, annex C)."""
    a, b, f0 = 6377563.396, 6356256.909, 0.9996012717
    phi0, lam0, e0, n0 = math.radians(49), math.radians(-2), 400000, -100000
    e2 = 1 - b * b / (a * a)
    k = (a - b) / (a + b)

    def arc(phi):
        d, s = phi - phi0, phi + phi0
        return b * f0 * ((1 + k + 5 / 4 * k**2 + 5 / 4 * k**3) * d
                         - (3 * k + 3 * k**2 + 21 / 8 * k**3) * math.sin(d) * math.cos(s)
                         + (15 / 8 * k**2 + 15 / 8 * k**3) * math.sin(2 * d) * math.cos(2 * s)
                         - 35 / 24 * k**3 * math.sin(3 * d) * math.cos(3 * s))
    phi = phi0 + (n - n0) / (a * f0)
    while abs(n - n0 - arc(phi)) >= 1e-5:  # the guide's rule: until under 0.01 mm
        phi += (n - n0 - arc(phi)) / (a * f0)
    s, t = math.sin(phi), math.tan(phi)
    nu = a * f0 / math.sqrt(1 - e2 * s * s)
    rho = a * f0 * (1 - e2) / (1 - e2 * s * s) ** 1.5
    eta2 = nu / rho - 1
    sec, d = 1 / math.cos(phi), e - e0
    lat = (phi - t / (2 * rho * nu) * d**2 + t / (24 * rho * nu**3) * (5 + 3 * t**2 + eta2 - 9 * t**2 * eta2) * d**4
           - t / (720 * rho * nu**5) * (61 + 90 * t**2 + 45 * t**4) * d**6)
    lon = (lam0 + sec / nu * d - sec / (6 * nu**3) * (nu / rho + 2 * t**2) * d**3
           + sec / (120 * nu**5) * (5 + 28 * t**2 + 24 * t**4) * d**5
           - sec / (5040 * nu**7) * (61 + 662 * t**2 + 1320 * t**4 + 720 * t**6) * d**7)
    return math.degrees(lat), math.degrees(lon)


def osgb36_to_wgs84(lat, lon):
    """OSGB36 to WGS84: Helmert transformation of Earth-centred coordinates, with the OS guide's
    WGS84-to-OSGB36 parameters negated."""
    a, b = 6377563.396, 6356256.909
    e2 = 1 - b * b / (a * a)
    phi, lam = math.radians(lat), math.radians(lon)
    nu = a / math.sqrt(1 - e2 * math.sin(phi) ** 2)
    x, y, z = nu * math.cos(phi) * math.cos(lam), nu * math.cos(phi) * math.sin(lam), (1 - e2) * nu * math.sin(phi)
    tx, ty, tz, s = 446.448, -125.157, 542.060, -20.4894e-6
    rx, ry, rz = (math.radians(v / 3600) for v in (0.1502, 0.2470, 0.8421))
    x, y, z = (tx + (1 + s) * x - rz * y + ry * z, ty + rz * x + (1 + s) * y - rx * z, tz - ry * x + rx * y + (1 + s) * z)
    a, b = 6378137.0, 6356752.314245
    e2 = 1 - b * b / (a * a)
    p = math.hypot(x, y)
    phi = math.atan2(z, p * (1 - e2))
    for _ in range(20):
        phi = math.atan2(z + e2 * a / math.sqrt(1 - e2 * math.sin(phi) ** 2) * math.sin(phi), p)
    return math.degrees(phi), math.degrees(math.atan2(y, x))


def metres(p, q):
    dy = (p[0] - q[0]) * 111320
    dx = (p[1] - q[1]) * 111320 * math.cos(math.radians(p[0]))
    return math.hypot(dx, dy)


def test_independent_formulae_match_the_published_worked_example():
    # OS guide, worked example C.2: 651409.903 E, 313177.270 N is 52 39 27.2531 N, 1 43 4.5177 E
    # on OSGB36. This keeps the reference implementation above honest.
    lat, lon = grid_to_osgb36(651409.903, 313177.270)
    assert abs(lat - (52 + 39 / 60 + 27.2531 / 3600)) < 1e-8
    assert abs(lon - (1 + 43 / 60 + 4.5177 / 3600)) < 1e-8


# ---- building inputs -------------------------------------------------------------------------------

def txc_stops(*stops):
    """A document of annotated stop refs: (code,) or (code, inner XML)."""
    body = "".join(f"<AnnotatedStopPointRef><StopPointRef>{s[0]}</StopPointRef>{s[1] if len(s) > 1 else ''}"
                   "</AnnotatedStopPointRef>" for s in stops)
    return TxcDocument.from_string(f"<TransXChange><StopPoints>{body}</StopPoints></TransXChange>")


def convert(doc, **options):
    r = TxcToGtfsConverter(ConversionOptions(**options)).convert(doc)
    return {s.id: (s.latitude, s.longitude, s.name) for s in r.feed.stops}, r.warnings


def placed(path, *codes):
    """Each code's (lat, lon, name) when a document names it bare, with `path` as stop locations."""
    stops, _ = convert(txc_stops(*((c,) for c in codes)), stop_locations=str(path))
    return [stops[c] for c in codes]


def write_zip(path, members):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in members.items():
            z.writestr(name, text)
    return path


NAPTAN_HEADER = ("NaptanCode,ATCOCode,CommonName,Indicator,GridType,Easting,Northing,Longitude,Latitude,"
                 "StopType,Status")
NAPTAN_ROWS = [
    "a1,LATLON,Market Place,opp,U,406468,287028,-1.90619,52.481141,BCT,active",
    "a2,GRIDONLY,Church Lane,adj,U,528594,178650,,,BCT,active",
    'a3,QUOTED,"Station Road, north",,U,,,-0.5,51.25,BCT,active',
    "a4,ZEROS,Mill Lane,,U,406468,287028,0,0,BCT,active",
    "a5,IRISH,Bridge End,,I,333000,374000,,,BCT,active",
    "a6,JUNK,Park Avenue,,U,east,north,x,y,BCT,active",
    "a7,DUP,First Without,,U,,,,,BCT,inactive",
    "a8,DUP,Second With,,U,,,-1.0,52.0,BCT,active",
    "a9,DUP,Third With,,U,,,-2.0,53.0,BCT,active",
]


def naptan_xml(stop_points, areas=""):
    return (f'<?xml version="1.0" encoding="UTF-8"?><NaPTAN xmlns="http://www.naptan.org.uk/">'
            f"<StopPoints>{stop_points}</StopPoints>{areas}</NaPTAN>")


def prefixed(xml):
    """The same document with every element in a prefixed namespace."""
    body = re.sub(r"<(/?)([A-Za-z])", r"<\1n:\2", xml.split("?>", 1)[1])
    return body.replace("xmlns=", "xmlns:n=")


XML_STOPS = (
    # Translation holding both kinds, as the national file writes it.
    "<StopPoint><AtcoCode>LATLON</AtcoCode><Descriptor><CommonName>Market Place</CommonName></Descriptor>"
    "<AlternativeDescriptors><Descriptor><CommonName>Maes y Farchnad</CommonName></Descriptor></AlternativeDescriptors>"
    "<Place><Location><Translation><GridType>UKOS</GridType><Easting>406468</Easting><Northing>287028</Northing>"
    "<Longitude>-1.90619</Longitude><Latitude>52.481141</Latitude></Translation></Location></Place></StopPoint>"
    # Easting and northing directly under Location, no Translation.
    "<StopPoint><AtcoCode>GRIDONLY</AtcoCode><Descriptor><CommonName>Church Lane</CommonName></Descriptor>"
    "<Place><Location><Easting>528594</Easting><Northing>178650</Northing></Location></Place></StopPoint>"
    # Latitude and longitude directly under Location.
    "<StopPoint><AtcoCode>DIRECT</AtcoCode><Descriptor><CommonName>Station &amp; Road</CommonName></Descriptor>"
    "<Place><Location><Longitude>-0.5</Longitude><Latitude>51.25</Latitude></Location></Place></StopPoint>"
    "<StopPoint><AtcoCode>IRISH</AtcoCode><Place><Location><GridType>IrishOS</GridType><Easting>333000</Easting>"
    "<Northing>374000</Northing></Location></Place></StopPoint>"
    "<StopPoint><AtcoCode>NOWHERE</AtcoCode><Descriptor><CommonName>No Place</CommonName></Descriptor></StopPoint>"
)
# A stop area's location is not a stop's.
XML_AREAS = ("<StopAreas><StopArea><StopAreaCode>AREA1</StopAreaCode><Name>Area</Name><Location><Translation>"
             "<Longitude>1.0</Longitude><Latitude>50.0</Latitude></Translation></Location></StopArea></StopAreas>")

GRID_WGS84 = osgb36_to_wgs84(*grid_to_osgb36(528594, 178650))
LATLON = (52.481141, -1.90619, "Market Place")
GRIDONLY = (*GRID_WGS84, "Church Lane")


def source_files(tmp):
    """Every kind of stop source, each a small file named for what it shows."""
    csv_text = "\n".join([NAPTAN_HEADER, *NAPTAN_ROWS]) + "\n"
    xml_text = naptan_xml(XML_STOPS, XML_AREAS)
    gtfs_stops = ("stop_id,stop_code,stop_name,stop_lat,stop_lon\n"
                  "LATLON,,Market Place,52.481141,-1.90619\n"
                  "S9,GRIDONLY,Church Lane,%r,%r\n"
                  "GRIDONLY2,QUOTED,Other,51.0,-1.0\n" % GRID_WGS84)
    (tmp / "gtfs_dir").mkdir()
    (tmp / "gtfs_dir" / "stops.txt").write_text(gtfs_stops)
    files = {
        "naptan_shuffled_columns.csv": csv_text,
        "naptan_bom_crlf.csv": "\ufeff" + csv_text.replace("\n", "\r\n"),
        "naptan_lower_case_header.csv": csv_text.replace("ATCOCode", "atcocode").replace("Latitude", "LATITUDE"),
        "naptan_translation.xml": xml_text,
        "naptan_prefixed.xml": prefixed(xml_text),
        "stops.txt": gtfs_stops,
    }
    for name, text in files.items():
        (tmp / name).write_text(text, encoding="utf-8", newline="")
    # An export in Windows-1252: the stop is kept, the byte that is not UTF-8 replaced.
    (tmp / "naptan_windows_1252_name.csv").write_bytes(
        csv_text.replace("Market Place", "Caf\x00 Corner").encode().replace(b"\x00", b"\xe9"))
    write_zip(tmp / "naptan_csv.zip", {"NaPTAN/StopAreas.csv": "ATCOCode,Latitude,Longitude\nLATLON,1,1\n",
                                        "NaPTAN/Stops.csv": csv_text})
    write_zip(tmp / "naptan_xml.zip", {"readme.txt": "x", "NaPTAN.xml": xml_text})
    write_zip(tmp / "gtfs.zip", {"agency.txt": "agency_name\nA\n", "stops.txt": gtfs_stops})
    return tmp


NAPTAN_CSV_EXPECT = {
    "LATLON": LATLON, "GRIDONLY": GRIDONLY, "QUOTED": (51.25, -0.5, "Station Road, north"),
    "ZEROS": (*osgb36_to_wgs84(*grid_to_osgb36(406468, 287028)), "Mill Lane"),
    "IRISH": (0.0, 0.0, "Bridge End"), "JUNK": (0.0, 0.0, "Park Avenue"), "DUP": (52.0, -1.0, "Second With"),
    "ABSENT": (0.0, 0.0, "ABSENT"),
}
NAPTAN_XML_EXPECT = {
    "LATLON": LATLON, "GRIDONLY": GRIDONLY, "DIRECT": (51.25, -0.5, "Station & Road"),
    "IRISH": (0.0, 0.0, "IRISH"), "NOWHERE": (0.0, 0.0, "No Place"), "AREA1": (0.0, 0.0, "AREA1"),
}
GTFS_EXPECT = {
    # by stop_id, by stop_code, and an id that wins over another stop's equal code
    "LATLON": LATLON, "GRIDONLY": GRIDONLY, "GRIDONLY2": (51.0, -1.0, "Other"), "QUOTED": (51.0, -1.0, "Other"),
    "S9": GRIDONLY, "ABSENT": (0.0, 0.0, "ABSENT"),
}


@pytest.mark.parametrize("name, expect", [
    ("naptan_shuffled_columns.csv", NAPTAN_CSV_EXPECT),
    ("naptan_bom_crlf.csv", NAPTAN_CSV_EXPECT),
    ("naptan_lower_case_header.csv", NAPTAN_CSV_EXPECT),
    ("naptan_windows_1252_name.csv", {**NAPTAN_CSV_EXPECT, "LATLON": (*LATLON[:2], "Caf\ufffd Corner")}),
    ("naptan_csv.zip", NAPTAN_CSV_EXPECT),
    ("naptan_translation.xml", NAPTAN_XML_EXPECT),
    ("naptan_prefixed.xml", NAPTAN_XML_EXPECT),
    ("naptan_xml.zip", NAPTAN_XML_EXPECT),
    ("gtfs_dir", GTFS_EXPECT),
    ("gtfs.zip", GTFS_EXPECT),
    ("stops.txt", GTFS_EXPECT),
])
def test_sources(tmp_path, name, expect):
    path = source_files(tmp_path) / name
    got = dict(zip(expect, placed(path, *expect)))
    for code, (lat, lon, stop_name) in expect.items():
        assert got[code][2] == stop_name, code
        assert got[code][:2] == pytest.approx((lat, lon), abs=1e-9), code


@pytest.mark.parametrize("count", [50, 40_000])  # the second past the size read ahead on a thread
def test_zipped_naptan_xml_is_read_as_it_is_decompressed(tmp_path, count):
    # Windows-1252 names, so that the decoding runs across the pieces the entry comes in.
    points = "".join(
        f"<StopPoint><AtcoCode>Z{i:06d}</AtcoCode><Descriptor><CommonName>Caf\u00e9 {i}</CommonName>"
        f"</Descriptor><Place><Location><Longitude>-{i / 1e5:.5f}</Longitude><Latitude>{50 + i / 1e5:.5f}"
        f"</Latitude></Location></Place></StopPoint>" for i in range(count))
    text = naptan_xml(points).replace('encoding="UTF-8"', 'encoding="windows-1252"').encode("cp1252")
    (tmp_path / "naptan.xml").write_bytes(text)
    write_zip(tmp_path / "naptan.zip", {"NaPTAN.xml": text})
    codes = [f"Z{i:06d}" for i in range(0, count, max(1, count // 40))] + [f"Z{count - 1:06d}"]
    want = [(50 + int(c[1:]) / 1e5, -int(c[1:]) / 1e5, f"Caf\u00e9 {int(c[1:])}") for c in codes]
    for name in ("naptan.xml", "naptan.zip"):
        got = placed(tmp_path / name, *codes)
        assert [g[2] for g in got] == [w[2] for w in want], name
        assert [x for g in got for x in g[:2]] == pytest.approx([x for w in want for x in w[:2]], abs=1e-9), name


def test_path_like_and_property(tmp_path):
    path = source_files(tmp_path) / "naptan_shuffled_columns.csv"
    options = ConversionOptions(stop_locations=pathlib.Path(path))
    assert options.stop_locations == str(path)
    assert ConversionOptions().stop_locations is None
    assert repr(options) == "ConversionOptions(include_shapes=false, region=England)"


def test_large_table_finds_every_code(tmp_path):
    # Past the first sizes of every array, with codes that differ in one character only.
    n = 5000
    path = tmp_path / "many.csv"
    path.write_text("ATCOCode,Latitude,Longitude\n" + "".join(f"490{i:09d},{50 + i / 1e4},{-i / 1e4}\n" for i in range(n)))
    got = placed(path, *(f"490{i:09d}" for i in range(0, n, 7)))
    want = [x for i in range(0, n, 7) for x in (50 + i / 1e4, -i / 1e4)]
    assert [x for lat, lon, _ in got for x in (lat, lon)] == pytest.approx(want, abs=1e-12)


@pytest.mark.parametrize("e, n", [
    (651409.903, 313177.270),   # the OS worked example, Norfolk coast
    (134000, 25000),            # Land's End, the far south-west
    (325000, 673000),           # Edinburgh
    (446000, 1141000),          # Shetland
    (200000, 900000),           # the Hebrides, far from the central meridian
])
def test_grid_to_wgs84_against_the_formulae(tmp_path, e, n):
    path = tmp_path / "grid.csv"
    path.write_text(f"ATCOCode,Easting,Northing\nX,{e},{n}\n")
    (lat, lon, _), = placed(path, "X")
    want = osgb36_to_wgs84(*grid_to_osgb36(e, n))
    assert (lat, lon) == pytest.approx(want, abs=1e-8)  # about a millimetre
    # The datum shift is real: tens of metres or more from the plain projection.
    assert metres((lat, lon), grid_to_osgb36(e, n)) > 50


@pytest.mark.parametrize("e, n, lat, lon", [
    # Real stops published with both kinds of position (a BODS TransXChange file's NaPTAN copies).
    (406468, 287028, 52.481141, -1.90619),
    (528594, 178650, 51.492186, -0.149079),
])
def test_grid_to_wgs84_against_published_positions(tmp_path, e, n, lat, lon):
    path = tmp_path / "grid.csv"
    path.write_text(f"ATCOCode,Easting,Northing\nX,{e},{n}\n")
    (got_lat, got_lon, _), = placed(path, "X")
    assert metres((got_lat, got_lon), (lat, lon)) < 5


@pytest.mark.parametrize("make, error, message", [
    (lambda d: d / "missing.csv", FileNotFoundError, "missing.csv: I/O error"),
    (lambda d: d, ValueError, "holds no stops.txt"),
    (lambda d: d / "no_atco.csv", ValueError, "no ATCOCode column"),
    (lambda d: d / "no_position_columns.csv", ValueError, "neither Latitude and Longitude nor Easting"),
    (lambda d: d / "unknown.csv", ValueError, "neither a NaPTAN CSV"),
    (lambda d: d / "utf16.csv", ValueError, "UTF-16 stop files are not supported"),
    (lambda d: d / "utf16be_no_mark.csv", ValueError, "UTF-16 stop files are not supported"),
    (lambda d: d / "utf16.xml", ValueError, "UTF-16 stop files are not supported"),
    (lambda d: d / "truncated.xml", ValueError, "XML parsing error"),
    (lambda d: d / "nothing_inside.zip", ValueError, "no stops.txt, no .csv and no .xml"),
    (lambda d: d / "not_really.zip", ValueError, "Zip"),
    # The fault of the archive, found once the entry has been read to its end, not an XML error.
    (lambda d: d / "xml_with_bad_checksum.zip", ValueError, "CRC"),
    (lambda d: d / "truncated_xml.zip", ValueError, "XML parsing error"),
    (lambda d: d / "bad_gtfs" / "stops.txt", ValueError, "CSV"),
])
def test_load_errors_name_the_file(tmp_path, make, error, message):
    (tmp_path / "no_atco.csv").write_text("StopCode,Latitude,Longitude\nA,1,1\n")
    (tmp_path / "no_position_columns.csv").write_text("ATCOCode,CommonName\nA,x\n")
    (tmp_path / "unknown.csv").write_text("a,b\n1,2\n")
    (tmp_path / "utf16.csv").write_text("ATCOCode,Latitude,Longitude\nA,51.5,-0.1\n", encoding="utf-16")
    (tmp_path / "utf16be_no_mark.csv").write_text("ATCOCode,Latitude,Longitude\nA,51.5,-0.1\n", encoding="utf-16-be")
    (tmp_path / "utf16.xml").write_text(naptan_xml(XML_STOPS), encoding="utf-16")
    (tmp_path / "truncated.xml").write_text(naptan_xml(XML_STOPS)[:200])
    write_zip(tmp_path / "nothing_inside.zip", {"readme.txt": "x"})
    (tmp_path / "not_really.zip").write_bytes(b"PK\x03\x04" + b"\0" * 40)
    with zipfile.ZipFile(tmp_path / "xml_with_bad_checksum.zip", "w", zipfile.ZIP_STORED) as z:
        z.writestr("NaPTAN.xml", naptan_xml(XML_STOPS))
    data = (tmp_path / "xml_with_bad_checksum.zip").read_bytes()
    (tmp_path / "xml_with_bad_checksum.zip").write_bytes(data.replace(b"Market Place", b"Market Plaza", 1))
    write_zip(tmp_path / "truncated_xml.zip", {"NaPTAN.xml": naptan_xml(XML_STOPS)[:200]})
    (tmp_path / "bad_gtfs").mkdir()
    (tmp_path / "bad_gtfs" / "stops.txt").write_text('stop_id,stop_name,stop_lat,stop_lon\nA,x,1,1\nB,"y\n')
    path = make(tmp_path)
    with pytest.raises(error) as e:
        ConversionOptions(stop_locations=path)
    assert str(e.value).startswith(f"Cannot load stop locations from {path}: ")
    assert message in str(e.value)


@pytest.mark.parametrize("value", [3, b"stops.csv", ["stops.csv"]])
def test_stop_locations_type(value):
    with pytest.raises(TypeError, match="argument 'stop_locations' must be str or os.PathLike or None"):
        ConversionOptions(stop_locations=value)


# ---- the conversion's rules ------------------------------------------------------------------------

DOC_STOPS = [
    ("OWN", "<CommonName>Own Name</CommonName><Location><Longitude>-1.1</Longitude><Latitude>52.2</Latitude>"
            "</Location>"),
    ("GRID", "<CommonName>Grid</CommonName><Location><Easting>528594</Easting><Northing>178650</Northing></Location>"),
    ("ZERO", "<Location><Longitude>0</Longitude><Latitude>0</Latitude></Location>"),
    ("BARE", "<Indicator>Stand 3</Indicator>"),
    ("UNKNOWN",),
]
LOCATIONS_CSV = ("ATCOCode,CommonName,Latitude,Longitude\n"
                 "OWN,NaPTAN Own,50.0,-3.0\nGRID,NaPTAN Grid,50.0,-3.0\nZERO,NaPTAN Zero,51.1,-2.2\n"
                 "BARE,High Street,51.5,-0.1\n")
AIRY = grid_to_osgb36(528594, 178650)
WGS = osgb36_to_wgs84(*AIRY)
LEFT = "No location for stop {}, written at 0,0"


@pytest.mark.parametrize("fidelity, with_locations, expect, warned", [
    # The basic rules alone keep today's output: grid by the plain projection, silent 0,0.
    ("basic", False, {"OWN": (52.2, -1.1, "Own Name"), "GRID": (*AIRY, "Grid"), "ZERO": (0.0, 0.0, "ZERO"),
                      "BARE": (0.0, 0.0, "BARE (Stand 3)"), "UNKNOWN": (0.0, 0.0, "UNKNOWN")}, []),
    # Locations fill what the document leaves (0,0 included) and name the unnamed; the document's
    # own positions stay first; a stop still without one is reported.
    ("basic", True, {"OWN": (52.2, -1.1, "Own Name"), "GRID": (*AIRY, "Grid"), "ZERO": (51.1, -2.2, "NaPTAN Zero"),
                     "BARE": (51.5, -0.1, "High Street (Stand 3)"), "UNKNOWN": (0.0, 0.0, "UNKNOWN")},
     ["UNKNOWN"]),
    # Full: the grid shifted to WGS84; every stop left without a position is reported.
    ("full", False, {"OWN": (52.2, -1.1, "Own Name"), "GRID": (*WGS, "Grid"), "ZERO": (0.0, 0.0, "ZERO"),
                     "BARE": (0.0, 0.0, "BARE (Stand 3)"), "UNKNOWN": (0.0, 0.0, "UNKNOWN")},
     ["ZERO", "BARE", "UNKNOWN"]),
    ("full", True, {"OWN": (52.2, -1.1, "Own Name"), "GRID": (*WGS, "Grid"), "ZERO": (51.1, -2.2, "NaPTAN Zero"),
                    "BARE": (51.5, -0.1, "High Street (Stand 3)"), "UNKNOWN": (0.0, 0.0, "UNKNOWN")},
     ["UNKNOWN"]),
])
def test_conversion_rules(tmp_path, fidelity, with_locations, expect, warned):
    path = tmp_path / "locations.csv"
    path.write_text(LOCATIONS_CSV)
    options = {"fidelity": fidelity, **({"stop_locations": str(path)} if with_locations else {})}
    stops, warnings = convert(txc_stops(*DOC_STOPS), **options)
    assert {k: v[2] for k, v in stops.items()} == {k: v[2] for k, v in expect.items()}
    for code, (lat, lon, _) in expect.items():
        assert stops[code][:2] == pytest.approx((lat, lon), abs=1e-9), code
    assert [w for w in warnings if w.startswith("No location")] == [LEFT.format(c) for c in warned]


@pytest.mark.parametrize("fidelity", ["basic", "full"])
def test_stops_called_at_but_not_listed(tmp_path, fidelity):
    # Both modes write every stop called at, placed and named from the locations when they know
    # it; an empty common name is filled like a missing one.
    expect = [("BARE", "High Street (Stand 3)", (51.5, -0.1)), ("ZERO", "NaPTAN Zero", (51.1, -2.2)),
              ("UNKNOWN", "UNKNOWN", (0.0, 0.0))]
    warned = ["UNKNOWN"]
    path = tmp_path / "locations.csv"
    path.write_text(LOCATIONS_CSV)
    links = "".join(f'<JourneyPatternTimingLink id="{a}{b}"><From><StopPointRef>{a}</StopPointRef></From>'
                    f"<To><StopPointRef>{b}</StopPointRef></To><RunTime>PT1M</RunTime></JourneyPatternTimingLink>"
                    for a, b in [("BARE", "ZERO"), ("ZERO", "UNKNOWN"), ("UNKNOWN", "BARE")])
    doc = TxcDocument.from_string(
        "<TransXChange><StopPoints><AnnotatedStopPointRef><StopPointRef>BARE</StopPointRef>"
        "<Indicator>Stand 3</Indicator><CommonName></CommonName></AnnotatedStopPointRef></StopPoints>"
        f'<JourneyPatternSections><JourneyPatternSection id="S">{links}</JourneyPatternSection>'
        "</JourneyPatternSections></TransXChange>")
    r = TxcToGtfsConverter(ConversionOptions(fidelity=fidelity, stop_locations=str(path))).convert(doc)
    assert [(s.id, s.name, (s.latitude, s.longitude)) for s in r.feed.stops] == expect
    assert [w for w in r.warnings if "No location" in w] == [LEFT.format(c) for c in warned]


def test_stop_shared_by_a_batch_is_reported_once(tmp_path):
    path = tmp_path / "locations.csv"
    path.write_text(LOCATIONS_CSV)
    docs = [txc_stops(("UNKNOWN",), ("BARE",)), txc_stops(("UNKNOWN",))]
    r = TxcToGtfsConverter(ConversionOptions(stop_locations=str(path))).convert_batch(docs)
    assert [w for w in r.warnings if w.startswith("No location")] == [LEFT.format("UNKNOWN")]


def test_options_share_one_load(tmp_path):
    # The file is read when the options are built: changing it afterwards changes nothing, and
    # converters made from one options object all use that load.
    path = tmp_path / "locations.csv"
    path.write_text(LOCATIONS_CSV)
    options = ConversionOptions(stop_locations=str(path))
    path.write_text("ATCOCode,Latitude,Longitude\nBARE,10,10\n")
    for _ in range(2):
        stops = {s.id: s for s in TxcToGtfsConverter(options).convert(txc_stops(("BARE",))).feed.stops}
        assert (stops["BARE"].latitude, stops["BARE"].longitude) == (51.5, -0.1)


STOPS_TXT_HEADER = "stop_id,stop_lat,stop_lon,stop_name\n"
UNQUOTED_ROWS = [r for r in NAPTAN_ROWS if '"' not in r]


@pytest.mark.parametrize("name, content, line, fault", [
    # One stray quote would run to the end of the file, swallowing every later stop.
    ("stray_quote.csv", NAPTAN_HEADER + "\n" + UNQUOTED_ROWS[0] + "\n" + UNQUOTED_ROWS[1].replace("Church", '"Church')
     + "\n" + "\n".join(UNQUOTED_ROWS[2:]) + "\n", 3, "not closed"),
    ("too_many_fields.csv", NAPTAN_HEADER + "\n" + NAPTAN_ROWS[0] + "\n" + NAPTAN_ROWS[1] + ",extra\n", 3, "fields"),
    ("too_few_fields.csv", NAPTAN_HEADER + "\n" + NAPTAN_ROWS[0] + "\n" + NAPTAN_ROWS[1].rsplit(",", 2)[0] + "\n",
     3, "fields"),
    ("stops.txt", STOPS_TXT_HEADER + 'A,51.5,-1.0,"Market\nB,52.0,-1.5,Church\n', 2, "not closed"),
    ("stops.txt", STOPS_TXT_HEADER + "A,51.5,-1.0,Market\nB,52.0,-1.5\n", 3, "fields"),
    ("naptan.xml", naptan_xml(XML_STOPS).replace("<AtcoCode>GRIDONLY", '<AtcoCode a="x>GRIDONLY')[:-40], 1,
     "XML parsing error"),
], ids=["naptan-stray-quote", "naptan-too-many", "naptan-too-few", "gtfs-stray-quote", "gtfs-too-few", "xml-cut"])
@pytest.mark.parametrize("zipped", [False, True])
def test_malformed_stop_file_is_an_error_naming_the_line(tmp_path, name, content, line, fault, zipped):
    path = tmp_path / name
    path.write_text(content, newline="")
    if zipped:
        path = write_zip(tmp_path / "stops.zip", {name: content})
    with pytest.raises(ValueError) as e:
        ConversionOptions(stop_locations=path)
    assert fault in str(e.value)
    assert f"line: {line}," in str(e.value) or f"at line {line}," in str(e.value)


@pytest.mark.parametrize("name, content", [
    ("naptan.csv", "ATCOCode,CommonName,Latitude,Longitude\nS1,Market,+51.5,-1.25\nS2,Church,51.5,+1.25\n"),
    ("stops.txt", "stop_id,stop_name,stop_lat,stop_lon\nS1,Market,+51.5,-1.25\nS2,Church,51.5,+1.25\n"),
    ("naptan.xml", naptan_xml(
        "<StopPoint><AtcoCode>S1</AtcoCode><Descriptor><CommonName>Market</CommonName></Descriptor><Place><Location>"
        "<Longitude>-1.25</Longitude><Latitude>+51.5</Latitude></Location></Place></StopPoint>"
        "<StopPoint><AtcoCode>S2</AtcoCode><Descriptor><CommonName>Church</CommonName></Descriptor><Place><Location>"
        "<Longitude>+1.25</Longitude><Latitude>51.5</Latitude></Location></Place></StopPoint>")),
])
def test_signed_coordinates_read(tmp_path, name, content):
    path = tmp_path / name
    path.write_text(content)
    assert placed(path, "S1", "S2") == [(51.5, -1.25, "Market"), (51.5, 1.25, "Church")]
