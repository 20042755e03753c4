"""Reads every TransXChange file of the shared sample data with TxcDocument and with
xml.etree.ElementTree, and compares the counts and identifier lists the two give.

Run from the repository root:  PYTHONPATH=build-dev/pkg python bench/check_txc_samples.py [DIR]
"""

import sys
import xml.etree.ElementTree as ET
from pathlib import Path

from velora_parser._core import TxcDocument

NS = "{http://www.transxchange.org.uk/}"


def local(tag):
    return tag.rsplit("}", 1)[-1]


def expected(path):
    """Counts as the reader defines them, computed from a full tree."""
    root = ET.parse(path).getroot()
    ops, services, stops, journeys, sections = [], [], [], 0, 0
    for el in root.iter():
        name = local(el.tag)
        if name in ("Operator", "LicensedOperator"):
            names = {local(c.tag): (c.text or "").strip() for c in el}
            ops.append(next((names[k] for k in ("TradingName", "OperatorShortName",
                                                "OperatorNameOnLicence") if k in names),
                            el.get("id", "")))
        elif name == "Service":
            code = el.find(NS + "ServiceCode")
            services.append((code.text or "").strip() if code is not None else "")
        elif name == "VehicleJourney":
            journeys += 1
        elif name == "JourneyPatternSection":
            sections += 1
    for section in root.iter(NS + "StopPoints"):
        for el in section.iter():
            if local(el.tag) not in ("StopPoint", "AnnotatedStopPointRef"):
                continue
            code = el.find(NS + "AtcoCode")
            if code is None:
                code = el.find(NS + "StopPointRef")
            if code is not None and (code.text or "").strip():
                stops.append(code.text.strip())
    return ops, services, stops, journeys, sections


def main():
    folder = Path(sys.argv[1] if len(sys.argv) > 1 else "/work/shared/data/txc")
    files = sorted(folder.glob("*.xml"))
    if not files:
        print(f"no TXC files in {folder}")
        return 0
    failures = 0
    for f in files:
        doc = TxcDocument.from_path(str(f))
        got = (doc.get_operator_names(), doc.get_service_codes(), doc.get_stop_codes(),
               doc.vehicle_journey_count, doc.journey_pattern_section_count)
        want = expected(f)
        ok = got == want
        failures += not ok
        print(f"{'ok  ' if ok else 'DIFF'} {f.name}: {doc!r}, sections={doc.journey_pattern_section_count}")
        if not ok:
            for label, g, w in zip(("operators", "services", "stops", "journeys", "sections"), got, want):
                if g != w:
                    print(f"     {label}: reader {g!r} vs ElementTree {w!r}")
    print(f"{len(files) - failures} of {len(files)} files agree")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
