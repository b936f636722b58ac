// CMotionSamples: the motion samples (accelerometer, gyroscope) a recording's info frames
// carry (flags bit TRIMEL_INFO_HAS_MOTION, layout in folix.h), gathered through a playback
// handle's info-frame callback. Used on the command's thread; the callback runs on the thread
// that calls TRIMEL_ReadInfoFrame, here the same one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host_library.h"
#include "trimel.h"

class CMotionSamples {
  public:
    struct Sample {
        uint64_t timeUs = 0;  // µs since 1970
        uint16_t kind = 0;    // TRIMEL_MOTION_*
        float x = 0, y = 0, z = 0;
    };

    // Reads every info frame of camera `channel` of path (lib loaded and initialised). False
    // when the recording cannot be opened.
    bool Read(const HostLibrary &lib, const std::string &plugin, const std::string &path,
              int32_t channel);
    // Adds the motion section of one info frame payload; false when the frame says it has one
    // that does not fit its length (nothing of it is kept then).
    bool AddFrame(const uint8_t *data, uint32_t length, uint64_t timestampUs);

    const std::vector<Sample> &Samples() const { return samples_; }
    size_t Count(uint16_t kind) const;
    static const char *KindName(uint16_t kind);
    // CSV: time,kind,x,y,z (ISO time in UTC, values to 4 decimals). False on a write error.
    bool WriteCsv(FILE *out) const;

  private:
    static void OnInfoFrame(int32_t channel, const uint8_t *data, uint32_t length,
                            uint64_t timestamp, TRIMEL_USER user);
    std::vector<Sample> samples_;
};
