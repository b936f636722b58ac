// CTelemetryOverlay: draws the telemetry of a conversion into the composed I420 picture,
// lines of white text with a black outline in the top-left corner of each tile: the time,
// the speed and the position of the latest GPS fix, and the camera's name. The fix comes from
// the info text records of the sound recording as they are read. Used by the conversion's
// worker only (its own font object; SDL_ttf is not shared with other threads through it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trimel.h"

typedef struct _TTF_Font TTF_Font;

class CTelemetryOverlay {
  public:
    CTelemetryOverlay() = default;
    ~CTelemetryOverlay();
    CTelemetryOverlay(const CTelemetryOverlay &) = delete;
    CTelemetryOverlay &operator=(const CTelemetryOverlay &) = delete;

    // items: TRIMEL_OVERLAY_* bits (0: no overlay). The text height follows the tile height.
    // 0, or nonzero with Failure() set (no font, SDL_ttf cannot start).
    int Open(int32_t items, int32_t tileHeight);
    bool Active() const { return font_ != nullptr; }
    // Releases the font; the overlay draws nothing until the next Open.
    void Close();
    const std::string &Failure() const { return failure_; }

    // The latest fix, from an info text record's RMC sentence (records without a valid
    // sentence leave the last fix in place).
    void TakeInfoRecord(const uint8_t *record, size_t length);
    // Draws the lines of the tile at (x, y) of size w x h, the camera named camera.
    void Draw(uint8_t *planeY, uint8_t *planeU, uint8_t *planeV, int32_t width, int32_t x,
              int32_t y, int32_t w, int32_t h, const std::string &camera);
    // The text lines for a camera (also for the tests).
    std::vector<std::string> Lines(const std::string &camera) const;

  private:
    void DrawLine(uint8_t *planeY, uint8_t *planeU, uint8_t *planeV, int32_t width, int32_t x,
                  int32_t y, int32_t w, int32_t h, const std::string &text);

    TTF_Font *font_ = nullptr;
    bool ttfStarted_ = false;
    int32_t items_ = 0;
    int32_t lineHeight_ = 0;
    bool hasFix_ = false;
    std::string time_;  // "2026-12-15 06:00:02 UTC"
    double latitude_ = 0, longitude_ = 0, knots_ = 0;
    std::string failure_;
};
