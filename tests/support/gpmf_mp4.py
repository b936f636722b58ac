"""GoPro-style telemetry for tests: GPMF payloads written from GoPro's published description of
the format, added as a `gpmd` track ("GoPro MET") to an MP4 that ffmpeg made.

GPMF is a list of KLV items, big-endian: a FourCC key, a type character, the size of one
structure in bytes, a repeat count (16 bits), then size x repeat bytes of data padded to a
multiple of 4. Type 0 nests further items (DEVC holds STRM streams, a STRM holds one sensor's
keys). One payload, one MP4 sample, covers its sample's time (a second here).

    python3 gpmf_mp4.py IN.mp4 OUT.mp4 [--kind gps5|gps9] [--seconds N] [--damage K]
                        [--no-fix K] [--utc 2026-12-15T06:00:00.250] [--payload-ms MS]

writes OUT.mp4 = IN.mp4 with such a track: per payload (a second, or --payload-ms) 10 GPS samples (GPS5 with GPSU, GPSF,
GPSP, or GPS9 with its own time and fix per sample) and 20 ACCL samples. --damage K breaks the
KLV structure of payload K; --no-fix K makes payload K carry fix 0. The same bytes every run.
Only boxes are added: the input's moov (at the end, as ffmpeg writes it) gets one more trak
and the payloads go into a new mdat after it.
"""

import argparse
import datetime
import struct
import sys

TIMESCALE = 1000
PAYLOAD_MS = 1000  # each payload's time (--payload-ms)
GPS_PER_SECOND = 10
ACCL_PER_SECOND = 20


def klv(key, type_char, size, repeat, data):
    pad = (-len(data)) % 4
    head = key.encode("ascii") + (type_char.encode("ascii") if type_char else b"\0")
    return head + struct.pack(">BH", size, repeat) + data + b"\0" * pad


def nest(key, items):
    data = b"".join(items)
    return klv(key, None, 1, len(data), data) if len(data) < 65536 else None


def gps_point(second, n):
    """Latitude, longitude (degrees), altitude (m), 2D and 3D speed (m/s) of sample n."""
    t = second * GPS_PER_SECOND + n
    return (47.3769120 + t * 0.0000131, 8.5416940 - t * 0.0000217, 408.5 + t * 0.1,
            12.34 + (t % 7) * 0.5, 12.50 + (t % 7) * 0.5)


def gps5_stream(second, start, fix):
    scal = [10000000, 10000000, 1000, 1000, 100]
    rows = b""
    for n in range(GPS_PER_SECOND):
        values = gps_point(second, n)
        rows += struct.pack(">5l", *[round(v * s) for v, s in zip(values, scal)])
    when = start + datetime.timedelta(milliseconds=second * PAYLOAD_MS)
    gpsu = when.strftime("%y%m%d%H%M%S.") + "%03d" % (when.microsecond // 1000)
    return nest("STRM", [
        klv("STMP", "J", 8, 1, struct.pack(">Q", second * 1000000)),
        klv("TSMP", "L", 4, 1, struct.pack(">L", (second + 1) * GPS_PER_SECOND)),
        klv("STNM", "c", 1, 25, b"GPS (Lat., Long., Alt., 2"),
        klv("GPSF", "L", 4, 1, struct.pack(">L", fix)),
        klv("GPSU", "U", 16, 1, gpsu.encode("ascii")),
        klv("GPSP", "S", 2, 1, struct.pack(">H", 178)),
        klv("UNIT", "c", 3, 5, b"degdegm\0\0m/sm/s"),
        klv("SCAL", "l", 4, 5, struct.pack(">5l", *scal)),
        klv("GPS5", "l", 20, GPS_PER_SECOND, rows),
    ])


def gps9_stream(second, start, fix):
    scal = [10000000, 10000000, 1000, 1000, 100, 1, 1000, 100, 1]
    epoch = datetime.datetime(2000, 1, 1)
    rows = b""
    for n in range(GPS_PER_SECOND):
        values = gps_point(second, n)
        when = start + datetime.timedelta(milliseconds=second * PAYLOAD_MS + PAYLOAD_MS * n // 10)
        days = (when - epoch).days
        secs = (when - datetime.datetime(when.year, when.month, when.day)).total_seconds()
        ints = [round(v * s) for v, s in zip(values, scal[:5])]
        rows += struct.pack(">7l2H", *ints, days, round(secs * 1000), 152, fix)
    return nest("STRM", [
        klv("STMP", "J", 8, 1, struct.pack(">Q", second * 1000000)),
        klv("STNM", "c", 1, 3, b"GPS"),
        klv("TYPE", "c", 1, 9, b"lllllllSS"),
        klv("SCAL", "l", 4, 9, struct.pack(">9l", *scal)),
        klv("GPS9", "?", 32, GPS_PER_SECOND, rows),
    ])


def accl_stream(second):
    rows = b""
    for n in range(ACCL_PER_SECOND):
        t = second * ACCL_PER_SECOND + n
        rows += struct.pack(">3h", 4100 + t % 9, -50 + t % 5, 120 - t % 11)
    return nest("STRM", [
        klv("STNM", "c", 1, 13, b"Accelerometer"),
        klv("SIUN", "c", 4, 1, b"m/s\xb2"),
        klv("SCAL", "s", 2, 1, struct.pack(">h", 418)),
        klv("ACCL", "s", 6, ACCL_PER_SECOND, rows),
    ])


def payload(second, start, kind, fix, damaged):
    gps = gps9_stream(second, start, fix) if kind == "gps9" else gps5_stream(second, start, fix)
    body = nest("DEVC", [
        klv("DVID", "L", 4, 1, struct.pack(">L", 1)),
        klv("DVNM", "c", 1, 11, b"Camera test"),
        accl_stream(second),
        gps,
    ])
    if damaged:
        # The DEVC says it holds more than the payload: the structure runs past its end.
        body = body[:6] + struct.pack(">H", 0xFFF0) + body[8:]
    return body


def box(kind, body):
    return struct.pack(">L", 8 + len(body)) + kind + body


def full_box(kind, version_flags, body):
    return box(kind, struct.pack(">L", version_flags) + body)


def children(data):
    at = 0
    while at + 8 <= len(data):
        size, kind = struct.unpack(">L4s", data[at:at + 8])
        if size < 8 or at + size > len(data):
            raise ValueError("box layout not understood")
        yield at, size, kind
        at += size


def gpmd_trak(track_id, sizes, offsets, duration):
    tkhd = full_box(b"tkhd", 1, struct.pack(">LLLLL", 0, 0, track_id, 0, duration) + b"\0" * 8
                    + struct.pack(">hhhh", 0, 0, 0, 0)
                    + struct.pack(">9l", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)
                    + struct.pack(">LL", 0, 0))
    mdhd = full_box(b"mdhd", 0, struct.pack(">LLLLHH", 0, 0, TIMESCALE, duration, 0x55C4, 0))
    hdlr = full_box(b"hdlr", 0, struct.pack(">L4s", 0, b"meta") + b"\0" * 12 + b"GoPro MET\0")
    entry = box(b"gpmd", b"\0" * 6 + struct.pack(">H", 1) + b"\0" * 4)
    stsd = full_box(b"stsd", 0, struct.pack(">L", 1) + entry)
    stts = full_box(b"stts", 0, struct.pack(">LLL", 1, len(sizes), PAYLOAD_MS))
    stsc = full_box(b"stsc", 0, struct.pack(">LLLL", 1, 1, 1, 1))
    stsz = full_box(b"stsz", 0, struct.pack(">LL", 0, len(sizes))
                    + b"".join(struct.pack(">L", s) for s in sizes))
    stco = full_box(b"stco", 0, struct.pack(">L", len(offsets))
                    + b"".join(struct.pack(">L", o) for o in offsets))
    dinf = box(b"dinf", full_box(b"dref", 0, struct.pack(">L", 1) + full_box(b"url ", 1, b"")))
    minf = box(b"minf", full_box(b"nmhd", 0, b"") + dinf
               + box(b"stbl", stsd + stts + stsc + stsz + stco))
    return box(b"trak", tkhd + box(b"mdia", mdhd + hdlr + minf))


def add_track(source, payloads):
    parts = list(children(source))
    moov = [p for p in parts if p[2] == b"moov"]
    if len(moov) != 1 or moov[0][0] + moov[0][1] != len(source):
        raise ValueError("the input's moov must come last")
    at, size, _ = moov[0]
    body = bytearray(source[at + 8:at + size])
    track_id = None
    for child_at, child_size, kind in children(bytes(body)):
        if kind == b"mvhd":
            next_at = child_at + child_size - 4
            track_id = struct.unpack(">L", body[next_at:next_at + 4])[0]
            body[next_at:next_at + 4] = struct.pack(">L", track_id + 1)
    if track_id is None:
        raise ValueError("no mvhd")
    sizes = [len(p) for p in payloads]
    duration = PAYLOAD_MS * len(payloads)
    # The trak's size does not depend on the offsets, so lay it out once to learn it.
    trak_size = len(gpmd_trak(track_id, sizes, [0] * len(sizes), duration))
    mdat_start = at + 8 + len(body) + trak_size
    offsets, offset = [], mdat_start + 8
    for p in payloads:
        offsets.append(offset)
        offset += len(p)
    trak = gpmd_trak(track_id, sizes, offsets, duration)
    moov_box = box(b"moov", bytes(body) + trak)
    return source[:at] + moov_box + box(b"mdat", b"".join(payloads))


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("input")
    parser.add_argument("output")
    parser.add_argument("--kind", choices=["gps5", "gps9"], default="gps5")
    parser.add_argument("--seconds", type=int, default=3)
    parser.add_argument("--damage", type=int, action="append", default=[])
    parser.add_argument("--no-fix", type=int, action="append", default=[])
    parser.add_argument("--utc", default="2026-12-15T06:00:00.250")
    parser.add_argument("--payload-ms", type=int, default=1000)
    args = parser.parse_args(argv)
    global PAYLOAD_MS
    PAYLOAD_MS = args.payload_ms
    start = datetime.datetime.fromisoformat(args.utc)
    payloads = [payload(s, start, args.kind, 0 if s in args.no_fix else 3, s in args.damage)
                for s in range(args.seconds)]
    with open(args.input, "rb") as f:
        source = f.read()
    with open(args.output, "wb") as f:
        f.write(add_track(source, payloads))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
