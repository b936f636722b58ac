"""GPS fixes read from the library's info text records, and the track files made of them.

An info text record (432 bytes) carries an RMC sentence in its first 256 bytes, ten status
entries of 16 bytes from offset 256 and the marker "text end" at offset 416. The writers
below format every number with a fixed precision, so the same fixes always give the same
bytes, whichever process wrote them.
"""

import datetime
import json
import math
import os
import struct
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional, Sequence, Tuple
from xml.sax.saxutils import escape

INFO_TEXT_SIZE = 432
_STATUS_OFFSET = 256
_END_MARK_OFFSET = 416
_END_MARK = b"text end"
_KNOTS_PER_KMH = 0.539956803455723
_EARTH_RADIUS_KM = 6371.0088


class RecordError(ValueError):
    """An info text record or its sentence is not in the library's form."""


@dataclass(frozen=True)
class GpsFix:
    timestamp_us: int
    latitude: float
    longitude: float
    speed_kmh: float
    course: int

    @property
    def time(self) -> str:
        return utc_text(self.timestamp_us)


@dataclass(frozen=True)
class InfoRecord:
    """One info frame as the separation delivers it."""

    timestamp_us: int
    sentence: str
    fix: Optional[GpsFix]
    # (kind, source, value, state) of each active status slot, by slot number.
    status: Tuple[Tuple[int, Tuple[int, int, int, int]], ...] = field(default=())


def utc_text(timestamp_us: int) -> str:
    """ISO 8601 UTC time with milliseconds: 2026-12-15T06:00:00.250Z."""
    moment = datetime.datetime(1970, 1, 1) + datetime.timedelta(microseconds=timestamp_us)
    return moment.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (moment.microsecond // 1000)


def _checksum(body: str) -> int:
    value = 0
    for ch in body.encode("ascii"):
        value ^= ch
    return value


def _degrees(field_text: str, hemisphere: str, positive: str, negative: str) -> float:
    value = float(field_text)
    whole = int(value / 100)
    degrees = whole + (value - whole * 100) / 60.0
    if hemisphere == negative:
        return -degrees
    if hemisphere != positive:
        raise RecordError("bad hemisphere %r" % hemisphere)
    return degrees


def parse_rmc(sentence: str, timestamp_us: int) -> Optional[GpsFix]:
    """The fix of an RMC sentence, timed by the frame's own timestamp; None for status V."""
    text = sentence.strip()
    if not text.startswith("$GPRMC,") or "*" not in text:
        raise RecordError("not an RMC sentence: %r" % sentence)
    body, _, check = text[1:].partition("*")
    if len(check) != 2 or int(check, 16) != _checksum(body):
        raise RecordError("bad checksum in %r" % sentence)
    parts = body.split(",")
    if len(parts) < 10:
        raise RecordError("short RMC sentence: %r" % sentence)
    if parts[2] != "A":
        return None
    latitude = _degrees(parts[3], parts[4], "N", "S")
    longitude = _degrees(parts[5], parts[6], "E", "W")
    return GpsFix(
        timestamp_us=timestamp_us,
        latitude=latitude,
        longitude=longitude,
        speed_kmh=float(parts[7]) / _KNOTS_PER_KMH,
        course=int(parts[8]),
    )


def parse_info_record(data: bytes, timestamp_us: int) -> InfoRecord:
    """An info text record (432 bytes) as the separation delivers it."""
    if len(data) != INFO_TEXT_SIZE or data[_END_MARK_OFFSET : _END_MARK_OFFSET + 8] != _END_MARK:
        raise RecordError("not a %d-byte info text record" % INFO_TEXT_SIZE)
    sentence = data[:_STATUS_OFFSET].split(b"\0", 1)[0].decode("ascii", "replace")
    fix = parse_rmc(sentence, timestamp_us) if sentence else None
    status: List[Tuple[int, Tuple[int, int, int, int]]] = []
    for slot in range(10):
        entry = data[_STATUS_OFFSET + 16 * slot : _STATUS_OFFSET + 16 * (slot + 1)]
        state, kind, source, value = struct.unpack_from("<4h", entry, 8)
        if any(entry):
            status.append((slot, (kind, source, value, state)))
    return InfoRecord(timestamp_us, sentence, fix, tuple(status))


def distance_km(fixes: Sequence[GpsFix]) -> float:
    """Length of the track along great circles between consecutive fixes."""
    total = 0.0
    for a, b in zip(fixes, fixes[1:]):
        p1, p2 = math.radians(a.latitude), math.radians(b.latitude)
        dp = p2 - p1
        dl = math.radians(b.longitude - a.longitude)
        h = math.sin(dp / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(dl / 2) ** 2
        total += 2 * _EARTH_RADIUS_KM * math.asin(min(1.0, math.sqrt(h)))
    return total


# The track files are the same as those of `trimel gps` (tools/trimel/gps_track_writer.cpp),
# byte for byte for the same fixes: GPX 1.1 with speed (m/s) and course (degrees) in Garmin's
# TrackPointExtension v2, and a GeoJSON Feature whose properties are name, coordTimes,
# speedsKnots and courses, a LineString for two fixes or more, a Point for one, none without.
_GPX_NAMESPACES = (
    '     xmlns="http://www.topografix.com/GPX/1/1"\n'
    '     xmlns:gpxtpx="http://www.garmin.com/xmlschemas/TrackPointExtension/v2">\n'
)


def valid_name(name: str) -> str:
    """A track name as valid text: a file name's bytes that are not UTF-8 (kept by os.listdir
    as surrogate escapes) become U+FFFD, as `trimel gps` writes them."""
    return os.fsencode(name).decode("utf-8", "replace")


def _xml_text(text: str) -> str:
    kept = "".join(c for c in text if c >= " " or c == "\t")
    return escape(kept, {'"': "&quot;", "'": "&apos;"})


def iso_time(timestamp_us: int) -> str:
    """ISO 8601 UTC, with milliseconds only when the time has any (as `trimel gps` writes)."""
    moment = datetime.datetime(1970, 1, 1) + datetime.timedelta(microseconds=timestamp_us)
    ms = timestamp_us // 1000 % 1000
    return moment.strftime("%Y-%m-%dT%H:%M:%S") + (".%03dZ" % ms if ms else "Z")


def _knots(fix: GpsFix) -> float:
    return fix.speed_kmh * _KNOTS_PER_KMH


def gpx_text(fixes: List[GpsFix], name: str) -> str:
    parts = [
        '<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="trimel"\n',
        _GPX_NAMESPACES,
        "  <trk>\n    <name>%s</name>\n    <trkseg>\n" % _xml_text(valid_name(name)),
    ]
    for f in fixes:
        parts.append(
            '      <trkpt lat="%.9f" lon="%.9f">\n'
            "        <time>%s</time>\n"
            "        <extensions>\n"
            "          <gpxtpx:TrackPointExtension>\n"
            "            <gpxtpx:speed>%.3f</gpxtpx:speed>\n"
            "            <gpxtpx:course>%d</gpxtpx:course>\n"
            "          </gpxtpx:TrackPointExtension>\n"
            "        </extensions>\n"
            "      </trkpt>\n" % (f.latitude, f.longitude, iso_time(f.timestamp_us), f.speed_kmh / 3.6, f.course)
        )
    parts.append("    </trkseg>\n  </trk>\n</gpx>\n")
    return "".join(parts)


def geojson_feature(
    fixes: List[GpsFix], name: str, properties: Optional[Dict[str, Any]] = None
) -> Optional[Dict[str, Any]]:
    """The track as a GeoJSON Feature; None without fixes (a LineString needs two positions,
    and a Feature without any would say nothing)."""
    if not fixes:
        return None
    props: Dict[str, Any] = {
        "name": valid_name(name),
        "coordTimes": [iso_time(f.timestamp_us) for f in fixes],
        "speedsKnots": [round(_knots(f), 1) for f in fixes],
        "courses": [f.course for f in fixes],
    }
    props.update(properties or {})
    positions = [[round(f.longitude, 9), round(f.latitude, 9)] for f in fixes]
    geometry: Dict[str, Any] = (
        {"type": "Point", "coordinates": positions[0]}
        if len(positions) == 1
        else {"type": "LineString", "coordinates": positions}
    )
    return {"type": "Feature", "geometry": geometry, "properties": props}


def geojson_text(features: Sequence[Optional[Dict[str, Any]]]) -> str:
    collection = {"type": "FeatureCollection", "features": [f for f in features if f]}
    return json.dumps(collection, sort_keys=True, separators=(",", ":")) + "\n"


__all__ = [
    "GpsFix",
    "InfoRecord",
    "RecordError",
    "distance_km",
    "geojson_feature",
    "geojson_text",
    "gpx_text",
    "iso_time",
    "parse_info_record",
    "parse_rmc",
    "utc_text",
]
