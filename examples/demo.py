"""The main job on the bundled sample data: build records, and show what the package reads."""

from pathlib import Path

import velora_parser as vp

DATA = Path(__file__).parent / "data"


def main() -> None:
    print("velora_parser classes:", ", ".join(vp.__all__))
    stop = vp.Stop("WAT", "London Waterloo", 51.5031, -0.1132)
    agency = vp.Agency("Example Buses", "https://example.org", "Europe/London", id="EXB")
    print(stop)
    print(agency)


if __name__ == "__main__":
    main()
