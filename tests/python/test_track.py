"""GPS fixes read back from the library's info text records, and the track files."""

import json
import struct

import pytest

from trimel import track


def _rmc(body):
    checksum = 0
    for ch in body.encode():
        checksum ^= ch
    return "$%s*%02X\r\n" % (body, checksum)


def _record(sentence, status=()):
    data = bytearray(432)
    data[: len(sentence)] = sentence.encode()
    for slot, (kind, source, value, state) in status:
        struct.pack_into("<ii4h", data, 256 + 16 * slot, 0, 0, state, kind, source, value)
    data[416:424] = b"text end"
    return bytes(data)


@pytest.mark.parametrize(
    "body, lat, lon, kmh, course",
    [
        ("GPRMC,221320,A,2230.000000000,N,11315.000000000,E,54.0,90,141123,,", 22.5, 113.25, 100.0, 90),
        ("GPRMC,221320,A,3345.000000000,S,05830.000000000,W,0.0,0,141123,,", -33.75, -58.5, 0.0, 0),
    ],
)
def test_rmc_sentences_give_signed_degrees_and_kmh(body, lat, lon, kmh, course):
    fix = track.parse_rmc(_rmc(body), 1700000000000000)
    assert (fix.latitude, fix.longitude, fix.course) == (pytest.approx(lat), pytest.approx(lon), course)
    assert fix.speed_kmh == pytest.approx(kmh, abs=0.1)
    assert fix.time == "2023-11-14T22:13:20.000Z"


@pytest.mark.parametrize(
    "sentence",
    [
        _rmc("GPRMC,221320,A,2230.0,N,11315.0,E,54.0,90,141123,,").replace("*", "0*"),  # checksum
        _rmc("GPGGA,221320,2230.0,N"),
        _rmc("GPRMC,221320,A,2230.0,X,11315.0,E,54.0,90,141123,,"),
        "$GPRMC,221320,A",
    ],
)
def test_damaged_sentences_are_refused(sentence):
    with pytest.raises(track.RecordError):
        track.parse_rmc(sentence, 0)


def test_info_records_carry_fix_and_active_status():
    status_only = track.parse_info_record(_record("", [(3, (5, 1, 7, 1))]), 10)
    assert status_only.fix is None and status_only.status == ((3, (5, 1, 7, 1)),)
    void = track.parse_info_record(_record(_rmc("GPRMC,000000,V,0.0,N,0.0,E,0.0,0,010170,,")), 0)
    assert void.fix is None
    with pytest.raises(track.RecordError):
        track.parse_info_record(b"\0" * 432, 0)


def test_track_files_are_stable_and_readable():
    fixes = [
        track.GpsFix(1797314400000000 + i * 1000000, 22.5 + 0.001 * i, 113.25, 36.0, 0) for i in range(3)
    ]
    assert track.distance_km(fixes) == pytest.approx(0.2224, abs=1e-3)
    assert track.distance_km(fixes[:1]) == 0.0
    gpx = track.gpx_text(fixes, "a<b")
    assert gpx == track.gpx_text(list(fixes), "a<b")
    assert "<name>a&lt;b</name>" in gpx and gpx.count("<trkpt ") == 3
    assert '<time>2026-12-15T06:00:01.000Z</time><extensions><speed>10.00</speed>' in gpx
    doc = json.loads(track.geojson_text([track.geojson_feature(fixes, "r")]))
    line = doc["features"][0]["geometry"]
    assert line["type"] == "LineString" and line["coordinates"][2] == [113.25, 22.502]
