"""A host written against the binding's type hints; python_types_test checks it (and the
package) with mypy --strict, so a hint that a host cannot use fails the suite."""

from typing import List, Optional

import trimel


def convert(recording: str, output: str) -> int:
    events: List[trimel.ConvertEvent] = []

    def progress(event: int, value: int) -> None:
        events.append(trimel.ConvertEvent(event))

    with trimel.Library() as lib:
        plugin: Optional[str] = lib.check_file(recording)
        info: trimel.RecordingInfo = lib.info(recording, plugin=plugin)
        with lib.conversion([recording]) as conversion:
            try:
                conversion.start(output, end_ms=info.duration_ms, progress=progress)
                conversion.wait(60.0)
                conversion.stop()
            except trimel.TrimelError as error:
                print(error.function, error.code, error.reason, error.detail)
                return 1
    failed = trimel.ConvertEvent.FAILED in events or trimel.ConvertEvent["CUT"] in events
    return int(failed) + trimel.Limit.PATH_SIZE - int(trimel.Limit["PATH_SIZE"])


def track(recording: str) -> float:
    with trimel.Separation(recording, sound=False) as separation:
        fixes: List[trimel.GpsFix] = list(separation.fixes())
    return trimel.track.distance_km(fixes)
