#include "convert/telemetry_overlay.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "playback/gps_text.h"

namespace {

constexpr const char *kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kOutline = 2;
constexpr uint8_t kWhite = 235, kBlack = 16, kNeutral = 128;

// Splits an NMEA sentence at its commas (the checksum stays in the last field).
std::vector<std::string> Fields(const char *sentence) {
    std::vector<std::string> fields(1);
    for (const char *c = sentence; *c && *c != '\r' && *c != '\n'; ++c) {
        if (*c == ',')
            fields.emplace_back();
        else
            fields.back() += *c;
    }
    return fields;
}

// ddmm.mmmm (or dddmm.mmmm) with its hemisphere into signed degrees.
double Degrees(const std::string &value, const std::string &hemisphere) {
    const double raw = std::atof(value.c_str());
    const double degrees = std::floor(raw / 100);
    const double result = degrees + (raw - degrees * 100) / 60;
    return hemisphere == "S" || hemisphere == "W" ? -result : result;
}

}  // namespace

CTelemetryOverlay::~CTelemetryOverlay() { Close(); }

void CTelemetryOverlay::Close() {
    if (font_) TTF_CloseFont(font_);
    font_ = nullptr;
    if (ttfStarted_) TTF_Quit();
    ttfStarted_ = false;
    hasFix_ = false;
}

int CTelemetryOverlay::Open(int32_t items, int32_t tileHeight) {
    Close();
    items_ = items;
    if (items == 0) return 0;
    if (TTF_Init() != 0) {
        failure_ = std::string("the text of the overlay cannot be drawn: ") + TTF_GetError();
        return 1;
    }
    ttfStarted_ = true;
    // About one line in sixteen of the tile, readable from 120 lines up.
    const int size = std::clamp(tileHeight / 16, 10, 48);
    font_ = TTF_OpenFont(kFontPath, size);
    if (!font_) {
        failure_ = std::string("the overlay's font cannot be opened: ") + TTF_GetError();
        return 1;
    }
    lineHeight_ = TTF_FontLineSkip(font_) + 2 * kOutline;
    return 0;
}

void CTelemetryOverlay::TakeInfoRecord(const uint8_t *record, size_t length) {
    if (!record || length < kInfoTextSentenceSize) return;
    char sentence[kInfoTextSentenceSize + 1] = {};
    std::memcpy(sentence, record, kInfoTextSentenceSize);
    const std::vector<std::string> f = Fields(sentence);
    // $GPRMC,hhmmss,A,lat,N,lon,E,knots,course,ddmmyy,...
    if (f.size() < 10 || f[0].size() < 6 || f[0].compare(f[0].size() - 3, 3, "RMC") != 0 ||
        f[2] != "A" || f[1].size() < 6 || f[9].size() < 6)
        return;
    char text[40];
    std::snprintf(text, sizeof text, "20%s-%s-%s %s:%s:%s UTC", f[9].substr(4, 2).c_str(),
                  f[9].substr(2, 2).c_str(), f[9].substr(0, 2).c_str(), f[1].substr(0, 2).c_str(),
                  f[1].substr(2, 2).c_str(), f[1].substr(4, 2).c_str());
    time_ = text;
    latitude_ = Degrees(f[3], f[4]);
    longitude_ = Degrees(f[5], f[6]);
    knots_ = std::atof(f[7].c_str());
    hasFix_ = true;
}

std::vector<std::string> CTelemetryOverlay::Lines(const std::string &camera) const {
    std::vector<std::string> lines;
    char text[80];
    if ((items_ & TRIMEL_OVERLAY_TIME) && hasFix_) lines.push_back(time_);
    if ((items_ & TRIMEL_OVERLAY_SPEED) && hasFix_) {
        const bool mph = (items_ & TRIMEL_OVERLAY_MPH) != 0;
        std::snprintf(text, sizeof text, "%.0f %s", knots_ * (mph ? 1.150779 : 1.852),
                      mph ? "mph" : "km/h");
        lines.push_back(text);
    }
    if ((items_ & TRIMEL_OVERLAY_POSITION) && hasFix_) {
        std::snprintf(text, sizeof text, "%.5f %c %.5f %c", std::fabs(latitude_),
                      latitude_ < 0 ? 'S' : 'N', std::fabs(longitude_), longitude_ < 0 ? 'W' : 'E');
        lines.push_back(text);
    }
    if (items_ & TRIMEL_OVERLAY_CAMERA) lines.push_back(camera);
    return lines;
}

void CTelemetryOverlay::Draw(uint8_t *planeY, uint8_t *planeU, uint8_t *planeV, int32_t width,
                             int32_t x, int32_t y, int32_t w, int32_t h,
                             const std::string &camera) {
    if (!font_) return;
    int32_t line = y + kOutline;
    for (const std::string &text : Lines(camera)) {
        if (line + lineHeight_ > y + h) break;
        DrawLine(planeY, planeU, planeV, width, x + 2 * kOutline, line, w - 2 * kOutline,
                 y + h - line, text);
        line += lineHeight_;
    }
}

// Blends one line into the picture: the outline (the text drawn thicker) in black, then the
// text in white; the chroma under strong coverage goes grey, so the text has no colour cast.
void CTelemetryOverlay::DrawLine(uint8_t *planeY, uint8_t *planeU, uint8_t *planeV, int32_t width,
                                 int32_t x, int32_t y, int32_t w, int32_t h,
                                 const std::string &text) {
    const SDL_Color white{255, 255, 255, 255};
    for (int pass = 0; pass < 2; ++pass) {
        TTF_SetFontOutline(font_, pass == 0 ? kOutline : 0);
        SDL_Surface *surface = TTF_RenderUTF8_Blended(font_, text.c_str(), white);
        if (!surface) continue;
        SDL_Surface *argb = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0);
        SDL_FreeSurface(surface);
        if (!argb) continue;
        const int offset = pass == 0 ? 0 : kOutline;
        const uint8_t shade = pass == 0 ? kBlack : kWhite;
        const int rows = std::min(argb->h, h - offset);
        const int columns = std::min(argb->w, w - offset);
        for (int r = 0; r < rows; ++r) {
            const auto *pixels = reinterpret_cast<const uint32_t *>(
                static_cast<const uint8_t *>(argb->pixels) + size_t(r) * size_t(argb->pitch));
            const size_t row = size_t(y + offset + r);
            for (int c = 0; c < columns; ++c) {
                const uint32_t alpha = pixels[c] >> 24;
                if (alpha == 0) continue;
                const size_t col = size_t(x + offset + c);
                uint8_t &luma = planeY[row * size_t(width) + col];
                luma = uint8_t((luma * (255 - alpha) + shade * alpha) / 255);
                if (alpha > 128) {
                    const size_t chroma = (row / 2) * size_t(width / 2) + col / 2;
                    planeU[chroma] = planeV[chroma] = kNeutral;
                }
            }
        }
        SDL_FreeSurface(argb);
    }
    TTF_SetFontOutline(font_, 0);
}
