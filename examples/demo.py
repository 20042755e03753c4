"""The main job on the bundled sample data: load a GTFS feed, write it back as a ZIP, parse a
TransXChange timetable, and show what was read."""

import tempfile
from pathlib import Path

import velora_parser as vp

DATA = Path(__file__).parent / "data"


def main() -> None:
    print("velora_parser classes:", ", ".join(vp.__all__))
    print(vp.Stop("WAT", "London Waterloo", 51.5031, -0.1132))
    print(vp.Agency("Example Buses", "https://example.org", "Europe/London", id="EXB"))

    feed = vp.GtfsFeed.from_path(str(DATA / "sample_feed"))
    print(feed)
    for record in [*feed.agencies, *feed.routes, *feed.stops[:2], *feed.stop_times[:3], *feed.calendars,
                   *feed.shapes]:
        print("  ", record)
    with tempfile.TemporaryDirectory() as tmp:
        target = Path(tmp) / "sample_feed.zip"
        feed.to_zip(str(target))
        again = vp.GtfsFeed.from_zip(str(target))
        print(f"wrote {target.name} ({target.stat().st_size} bytes), read back: {again}")

    doc = vp.TxcDocument.from_path(str(DATA / "sample_txc.xml"))
    print(doc)
    print("   operators:", doc.get_operator_names())
    print("   services:", doc.get_service_codes())


if __name__ == "__main__":
    main()
