// CGpsTrackWriter: turns the info text records of a separation handle into a GPS track and
// writes it as GPX 1.1, NMEA, CSV or GeoJSON. The GPX and GeoJSON files are the same as the
// fleet's (python/trimel/track.py) for the same fixes; a test holds the two to that. Add runs
// on the separation thread, the counters on the command's thread meanwhile (progress), Write
// after the separation ended.
//
// Lock: lock_ guards points_, recordLines_, fixes_ and lastUs_; nothing else is locked while it is
// held.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "src/common/mutex_lock.h"
#include "src/common/thread_annotations.h"

class CGpsTrackWriter {
  public:
    // Records: one line per info text record as it came (for inspection and stored logs).
    enum class Format { Gpx, Nmea, Csv, GeoJson, Records };

    struct Point {
        uint64_t utcUs = 0;  // the info frame's timestamp
        bool valid = false;  // status A with a position
        double latitude = 0, longitude = 0;
        double knots = 0;
        int course = 0;
        std::string sentence;  // as it came, "\r\n" included
    };

    // "gpx", "nmea", "csv", "geojson", "records"; false for anything else.
    static bool FormatFromName(const std::string &name, Format &format);
    // Reads the $GPRMC sentence of a 432-byte info text record (checksum checked). False when
    // the record holds no sentence or a damaged one.
    static bool ParseRecord(const uint8_t *record, uint32_t length, uint64_t timestampUs,
                            Point &point);

    // Keeps the sentence of one info text record (records without one count only in the
    // records format).
    void Add(const uint8_t *record, uint32_t length, uint64_t timestampUs);
    size_t Fixes() const;
    uint64_t LastTimestamp() const;

    // Writes the track; false on a write error. name: the track's name (the recording).
    bool Write(FILE *out, Format format, const std::string &name) const;

  private:
    bool WriteGpx(FILE *out, const std::string &name) const TRIMEL_REQUIRES(lock_);
    bool WriteNmea(FILE *out) const TRIMEL_REQUIRES(lock_);
    bool WriteCsv(FILE *out) const TRIMEL_REQUIRES(lock_);
    bool WriteGeoJson(FILE *out, const std::string &name) const TRIMEL_REQUIRES(lock_);
    bool WriteRecords(FILE *out) const TRIMEL_REQUIRES(lock_);

    mutable CMutexLock lock_;  // a leaf lock
    std::vector<Point> points_ TRIMEL_GUARDED_BY(lock_);
    std::vector<std::string> recordLines_ TRIMEL_GUARDED_BY(lock_);
    size_t fixes_ TRIMEL_GUARDED_BY(lock_) = 0;
    uint64_t lastUs_ TRIMEL_GUARDED_BY(lock_) = 0;
};
