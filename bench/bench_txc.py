"""Throughput and peak memory of TxcDocument against ElementTree and lxml iterparse.

Generates a large TransXChange document (about 60 MB: thousands of stop points, journey pattern
sections and vehicle journeys) into bench/data/, then runs each contender in its own subprocess
and reports MB/s, peak resident memory (ru_maxrss) and ratios:

  velora from_path    TxcDocument.from_path, streaming the file
  velora from_bytes   TxcDocument.from_bytes on the file's bytes (read before timing)
  etree iterparse     xml.etree.ElementTree.iterparse walking start and end events
  lxml iterparse      lxml.etree.iterparse walking start and end events

The iterparse walks clear elements as they end, as a streaming reader would, and build nothing:
they only visit the events the TXC reader consumes. Run from the repository root:

  PYTHONPATH=build-dev/pkg python bench/bench_txc.py [--scale N] [--repeat N]

With --small it times only first contact instead: TxcDocument.from_string on a tiny document
against xml.etree.ElementTree.fromstring on the same text, each in its own process.
"""

import argparse
import importlib.util
import json
import os
import resource
import subprocess
import sys
import time
from pathlib import Path

DATA = Path(__file__).resolve().parent / "data"

HEADER = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<TransXChange xmlns="http://www.transxchange.org.uk/" '
    'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
    'xsi:schemaLocation="http://www.transxchange.org.uk/ '
    'http://www.transxchange.org.uk/schema/2.4/TransXChange_general.xsd" '
    'CreationDateTime="2024-01-01T00:00:00" ModificationDateTime="2024-01-01T00:00:00" '
    'Modification="new" RevisionNumber="0" FileName="bench.xml" SchemaVersion="2.4">\n'
)


def stop_point(i):
    return (
        f"    <StopPoint CreationDateTime=\"2024-01-01T00:00:00\" Modification=\"new\">\n"
        f"      <AtcoCode>9990B{i:07d}</AtcoCode>\n"
        f"      <NaptanCode>bch{i:05d}</NaptanCode>\n"
        f"      <Descriptor>\n"
        f"        <CommonName>Bench Street {i} &amp; Corner</CommonName>\n"
        f"        <Landmark>Landmark {i % 97}</Landmark>\n"
        f"        <Street>Street {i % 211}</Street>\n"
        f"        <Indicator>Stop {chr(65 + i % 26)}</Indicator>\n"
        f"      </Descriptor>\n"
        f"      <Place>\n"
        f"        <NptgLocalityRef>E05{i % 500:05d}</NptgLocalityRef>\n"
        f"        <LocalityName>Town {i % 500}</LocalityName>\n"
        f"        <Location>\n"
        f"          <Translation>\n"
        f"            <Easting>{400000 + i}</Easting>\n"
        f"            <Northing>{200000 + 2 * i}</Northing>\n"
        f"            <Longitude>-1.{i:06d}</Longitude>\n"
        f"            <Latitude>52.{i:06d}</Latitude>\n"
        f"          </Translation>\n"
        f"        </Location>\n"
        f"      </Place>\n"
        f"      <StopClassification><StopType>BCT</StopType><OnStreet><Bus><BusStopType>MKD</BusStopType>"
        f"<TimingStatus>OTH</TimingStatus></Bus></OnStreet></StopClassification>\n"
        f"      <Notes>Generated stop number {i} for benchmarking</Notes>\n"
        f"    </StopPoint>\n"
    )


def timing_link(s, k, stops):
    a, b = (s * 7 + k) % stops, (s * 7 + k + 1) % stops
    return (
        f"      <JourneyPatternTimingLink id=\"JPTL{s}_{k}\">\n"
        f"        <From SequenceNumber=\"{k + 1}\">\n"
        f"          <Activity>pickUpAndSetDown</Activity>\n"
        f"          <StopPointRef>9990B{a:07d}</StopPointRef>\n"
        f"          <TimingStatus>PTP</TimingStatus>\n"
        f"        </From>\n"
        f"        <To SequenceNumber=\"{k + 2}\">\n"
        f"          <Activity>pickUpAndSetDown</Activity>\n"
        f"          <StopPointRef>9990B{b:07d}</StopPointRef>\n"
        f"          <TimingStatus>OTH</TimingStatus>\n"
        f"        </To>\n"
        f"        <RouteLinkRef>RL{s}_{k}</RouteLinkRef>\n"
        f"        <RunTime>PT{1 + k % 5}M</RunTime>\n"
        f"      </JourneyPatternTimingLink>\n"
    )


def vehicle_journey(j, services, patterns_per_service):
    svc = j % services
    return (
        f"    <VehicleJourney>\n"
        f"      <PrivateCode>vj{j}</PrivateCode>\n"
        f"      <OperatingProfile>\n"
        f"        <RegularDayType><DaysOfWeek><MondayToFriday/></DaysOfWeek></RegularDayType>\n"
        f"        <BankHolidayOperation><DaysOfNonOperation><ChristmasDay/><BoxingDay/></DaysOfNonOperation>"
        f"</BankHolidayOperation>\n"
        f"      </OperatingProfile>\n"
        f"      <OperatorRef>OP{svc % 20}</OperatorRef>\n"
        f"      <VehicleJourneyCode>VJ{j}</VehicleJourneyCode>\n"
        f"      <ServiceRef>SVC{svc}</ServiceRef>\n"
        f"      <LineRef>SVC{svc}_L1</LineRef>\n"
        f"      <JourneyPatternRef>JP{svc}_{j % patterns_per_service}</JourneyPatternRef>\n"
        f"      <DepartureTime>{5 + j % 18:02d}:{j % 60:02d}:00</DepartureTime>\n"
        f"    </VehicleJourney>\n"
    )


def generate(path, scale):
    stops, sections, links, services, patterns = 8000 * scale, 4000 * scale, 8, 400 * scale, 10
    journeys = 40000 * scale
    with open(path, "w", encoding="utf-8") as f:
        f.write(HEADER)
        f.write("  <StopPoints>\n")
        for i in range(stops):
            f.write(stop_point(i))
        f.write("  </StopPoints>\n  <JourneyPatternSections>\n")
        for s in range(sections):
            f.write(f"    <JourneyPatternSection id=\"JPS{s}\">\n")
            f.write("".join(timing_link(s, k, stops) for k in range(links)))
            f.write("    </JourneyPatternSection>\n")
        f.write("  </JourneyPatternSections>\n  <Operators>\n")
        for o in range(20):
            f.write(f"    <Operator id=\"OP{o}\"><NationalOperatorCode>BNC{o}</NationalOperatorCode>"
                    f"<OperatorShortName>Bench {o}</OperatorShortName><TradingName>Bench Buses {o}</TradingName>"
                    f"</Operator>\n")
        f.write("  </Operators>\n  <Services>\n")
        for v in range(services):
            f.write(f"    <Service><ServiceCode>SVC{v}</ServiceCode><Lines><Line id=\"SVC{v}_L1\">"
                    f"<LineName>{v}</LineName></Line></Lines><OperatingPeriod><StartDate>2024-01-01</StartDate>"
                    f"</OperatingPeriod><OperatingProfile><RegularDayType><DaysOfWeek><MondayToFriday/>"
                    f"</DaysOfWeek></RegularDayType></OperatingProfile><RegisteredOperatorRef>OP{v % 20}"
                    f"</RegisteredOperatorRef><StandardService><Origin>A</Origin><Destination>B</Destination>\n")
            for p in range(patterns):
                f.write(f"      <JourneyPattern id=\"JP{v}_{p}\"><Direction>outbound</Direction>"
                        f"<JourneyPatternSectionRefs>JPS{(v * patterns + p) % sections}"
                        f"</JourneyPatternSectionRefs></JourneyPattern>\n")
            f.write("    </StandardService></Service>\n")
        f.write("  </Services>\n  <VehicleJourneys>\n")
        for j in range(journeys):
            f.write(vehicle_journey(j, services, patterns))
        f.write("  </VehicleJourneys>\n</TransXChange>\n")


# ---- contenders, each run in a fresh interpreter ---------------------------------------------

# A document of a few elements, for the cost of first contact: set-up work that grows with a table
# size, not with the input, shows here.
TINY = ('<TransXChange SchemaVersion="2.4"><Operators><Operator id="O1"><TradingName>A</TradingName>'
        "</Operator></Operators><Services><Service><ServiceCode>S</ServiceCode></Service></Services>"
        "</TransXChange>")


def run_small(name, repeat):
    import timeit
    if name == "velora from_string":
        from velora_parser._core import TxcDocument
        call = lambda: TxcDocument.from_string(TINY)  # noqa: E731
    else:
        import xml.etree.ElementTree as ET
        call = lambda: ET.fromstring(TINY)  # noqa: E731
    n = 20000
    print(json.dumps({"seconds": min(timeit.repeat(call, number=n, repeat=repeat)) / n}))


def small(repeat):
    results = {}
    for name in ("velora from_string", "etree fromstring"):
        out = subprocess.run([sys.executable, __file__, "--repeat", str(repeat), "--run-small", name],
                             capture_output=True, text=True, env=os.environ, check=True)
        results[name] = json.loads(out.stdout)["seconds"]
        print(f"{name:20s} {results[name] * 1e6:8.2f} us per call")
    print(f"tiny document: velora / ElementTree = x{results['velora from_string'] / results['etree fromstring']:.2f}")


def run_contender(name, path, repeat):
    if name == "velora from_path":
        from velora_parser._core import TxcDocument

        def once():
            return TxcDocument.from_path(path).vehicle_journey_count
    elif name == "velora from_bytes":
        from velora_parser._core import TxcDocument
        data = Path(path).read_bytes()

        def once():
            return TxcDocument.from_bytes(data).vehicle_journey_count
    elif name in ("etree iterparse", "lxml iterparse"):
        if name == "lxml iterparse":
            from lxml import etree
        else:
            import xml.etree.ElementTree as etree

        def once():
            count, depth, root = 0, 0, None
            for event, el in etree.iterparse(path, events=("start", "end")):
                if event == "start":
                    depth += 1
                    if root is None:
                        root = el
                    continue
                depth -= 1
                if el.tag.endswith("}VehicleJourney"):
                    count += 1
                el.clear()
                if depth == 1:
                    root.clear()  # drop the finished section from the tree
            return count
    elif name == "baseline":
        from velora_parser._core import TxcDocument  # noqa: F401

        def once():
            return 0
    else:
        raise SystemExit(f"unknown contender {name}")

    best, result = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        result = once()
        best = min(best, time.perf_counter() - start)
    peak_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"seconds": best, "peak_kib": peak_kib, "journeys": result}))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--scale", type=int, default=1, help="multiplies every record count")
    ap.add_argument("--repeat", type=int, default=3, help="timed runs per contender; the best counts")
    ap.add_argument("--small", action="store_true",
                    help="only the first-contact figure: from_string on a tiny document against ElementTree")
    ap.add_argument("--run", nargs=2, metavar=("CONTENDER", "PATH"), help=argparse.SUPPRESS)
    ap.add_argument("--run-small", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.run:
        run_contender(args.run[0], args.run[1], args.repeat)
        return
    if args.run_small:
        run_small(args.run_small, args.repeat)
        return
    if args.small:
        small(args.repeat)
        return

    DATA.mkdir(parents=True, exist_ok=True)
    path = DATA / f"bench_txc_x{args.scale}.xml"
    if not path.exists():
        print(f"generating {path} ...", flush=True)
        generate(path, args.scale)
    size_mb = path.stat().st_size / 1e6
    print(f"document: {path.name}, {size_mb:.1f} MB, best of {args.repeat} runs\n")

    contenders = ["baseline", "velora from_path", "velora from_bytes", "lxml iterparse", "etree iterparse"]
    results = {}
    for name in contenders:
        if name == "lxml iterparse" and importlib.util.find_spec("lxml") is None:
            print(f"{name:20s} skipped: lxml is not installed (pip install lxml)")
            continue
        out = subprocess.run([sys.executable, __file__, "--repeat", str(args.repeat), "--run", name, str(path)],
                             capture_output=True, text=True, env=os.environ)
        if out.returncode != 0:
            print(f"{name:20s} failed:\n{out.stderr}")
            continue
        results[name] = json.loads(out.stdout)

    base_kib = results.get("baseline", {}).get("peak_kib", 0)
    print(f"{'contender':20s} {'seconds':>8s} {'MB/s':>8s} {'peak MiB':>9s} {'over idle':>10s} {'journeys':>9s}")
    for name, r in results.items():
        if name == "baseline":
            print(f"{'idle interpreter':20s} {'':>8s} {'':>8s} {r['peak_kib'] / 1024:9.1f}")
            continue
        print(f"{name:20s} {r['seconds']:8.3f} {size_mb / r['seconds']:8.1f} {r['peak_kib'] / 1024:9.1f} "
              f"{(r['peak_kib'] - base_kib) / 1024:10.1f} {r['journeys']:9d}")

    print()
    for ours in ("velora from_path", "velora from_bytes"):
        for peer in ("lxml iterparse", "etree iterparse"):
            if ours in results and peer in results:
                ratio = results[peer]["seconds"] / results[ours]["seconds"]
                print(f"{ours} vs {peer}: {ratio:.1f}x throughput")
    if "velora from_path" in results:
        r = results["velora from_path"]
        print(f"velora from_path memory over idle: {(r['peak_kib'] - base_kib) / 1024:.1f} MiB "
              f"for a {size_mb:.0f} MB file")


if __name__ == "__main__":
    main()
