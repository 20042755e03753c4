"""Operations schedules: the model, the reader with its column detection, the export presets and
the Python classes Schedule and ScheduleRow."""

import subprocess


def test_schedule_model_checks(build_native):
    exe = build_native("schedule_checks", ["core", "schedule/model.cpp"])
    result = subprocess.run([str(exe)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout
