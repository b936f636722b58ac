"""GPS fixes read back from the library's info text records, and the track files."""

import csv
import io
import json
import os
import shutil
import struct
import subprocess
import xml.etree.ElementTree as ElementTree

import pytest

import trimel
from trimel import track
from conftest import BIN_DIR, needs

GPX = "{http://www.topografix.com/GPX/1/1}"
TPX = "{http://www.garmin.com/xmlschemas/TrackPointExtension/v2}"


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
    assert "<time>2026-12-15T06:00:01Z</time>" in gpx and "<gpxtpx:speed>10.000</gpxtpx:speed>" in gpx
    doc = json.loads(track.geojson_text([track.geojson_feature(fixes, "r")]))
    line = doc["features"][0]["geometry"]
    assert line["type"] == "LineString" and line["coordinates"][2] == [113.25, 22.502]
    # One fix is a Point; no fixes, no feature at all.
    point = json.loads(track.geojson_text([track.geojson_feature(fixes[:1], "r")]))
    assert point["features"][0]["geometry"] == {"type": "Point", "coordinates": [113.25, 22.5]}
    assert json.loads(track.geojson_text([track.geojson_feature([], "r")]))["features"] == []


def _check_gpx(text):
    """GPX 1.1 as its schema has it: trkpt holds time and extensions only, the speed and course
    in the TrackPointExtension namespace. (lat, lon, time, speed, course) of each point."""
    root = ElementTree.fromstring(text)
    assert root.tag == GPX + "gpx" and root.get("version") == "1.1"
    points = []
    for p in root.iter(GPX + "trkpt"):
        assert [c.tag for c in p] == [GPX + "time", GPX + "extensions"]
        [ext] = list(p.find(GPX + "extensions"))
        assert ext.tag == TPX + "TrackPointExtension"
        assert [c.tag for c in ext] == [TPX + "speed", TPX + "course"]
        points.append((float(p.get("lat")), float(p.get("lon")), p.find(GPX + "time").text,
                       float(ext.find(TPX + "speed").text), int(ext.find(TPX + "course").text)))
    return points


def _check_geojson(doc):
    """RFC 7946: a FeatureCollection of Features, positions as [longitude, latitude]."""
    assert doc["type"] == "FeatureCollection"
    for feature in doc["features"]:
        geometry = feature["geometry"]
        positions = geometry["coordinates"] if geometry["type"] == "LineString" else [geometry["coordinates"]]
        assert geometry["type"] in ("LineString", "Point")
        assert geometry["type"] == "Point" or len(positions) >= 2
        assert all(len(p) == 2 and -180 <= p[0] <= 180 and -90 <= p[1] <= 90 for p in positions)
        assert len(feature["properties"]["coordTimes"]) == len(positions)
    return doc


@needs("separation")
def test_trimel_gps_and_the_fleet_write_one_track_format(one_recording, tmp_path):
    """The fleet's writer and the command's give the same files for the same recording; gpsbabel
    reads the points of both (Debian's gpsbabel 1.8 reads no speed from any GPX 1.1 file, only
    from GPX 1.0's own elements, so the speeds are read back here with the XML reader)."""
    with trimel.Library() as lib:
        with lib.separation(one_recording, sound=False) as separation:
            fixes = list(separation.fixes())
    name = os.path.basename(one_recording)
    files = {}
    for ext in ("gpx", "geojson"):
        out = str(tmp_path / ("command." + ext))
        subprocess.run([os.path.join(BIN_DIR, "trimel"), "gps", "-q", one_recording, "-o", out],
                       check=True, capture_output=True)
        with open(out) as f:
            files[ext] = f.read()
    fleet_gpx = track.gpx_text(fixes, name)
    assert fleet_gpx == files["gpx"]
    fleet_geojson = json.loads(track.geojson_text([track.geojson_feature(fixes, name)]))
    assert _check_geojson(fleet_geojson) == _check_geojson(json.loads(files["geojson"]))
    points = _check_gpx(fleet_gpx)
    assert [(round(p[0], 6), round(p[1], 6)) for p in points] == [
        (round(f.latitude, 6), round(f.longitude, 6)) for f in fixes]
    assert [p[3] for p in points] == [pytest.approx(f.speed_kmh / 3.6, abs=1e-3) for f in fixes]
    babel = subprocess.run(["gpsbabel", "-t", "-i", "gpx", "-f", "-", "-o", "unicsv", "-F", "-"],
                           input=fleet_gpx, capture_output=True, text=True, check=True)
    rows = list(csv.DictReader(io.StringIO(babel.stdout)))
    assert [(float(r["Latitude"]), float(r["Longitude"])) for r in rows] == [
        pytest.approx((p[0], p[1]), abs=1e-6) for p in points]
    # A file name that is not UTF-8 (a stray byte, a cut sequence): both write the same valid
    # name, each ill-formed part as U+FFFD.
    odd = os.path.join(os.fsencode(str(tmp_path)), b"caf\xe9-\xf0\x9f\x98-\xff.grec")
    shutil.copyfile(one_recording, odd)
    out = str(tmp_path / "odd.gpx")
    subprocess.run([os.path.join(BIN_DIR, "trimel"), "gps", "-q", odd, "-o", out], check=True,
                   capture_output=True)
    with open(out, encoding="utf-8") as f:
        odd_gpx = f.read()
    assert "<name>caf\ufffd-\ufffd-\ufffd.grec</name>" in odd_gpx
    assert track.gpx_text(fixes, os.fsdecode(os.path.basename(odd))) == odd_gpx
