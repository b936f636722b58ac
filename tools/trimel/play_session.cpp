#include "play_session.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "open_params.h"
#include "play_rate.h"
#include "prismo.h"
#include "src/common/auto_lock.h"

namespace {

constexpr int32_t kStatusLine = 0, kGpsLine = 1;  // OSD lines of channel 0
constexpr int32_t kTextHeight = 16;
constexpr uint32_t kStatusColour = 0x00FFFFFF;  // 0x00BBGGRR: white
constexpr uint32_t kGpsColour = 0x0000FFFF;     // yellow

std::string Clock(int64_t ms) {
    if (ms < 0) ms = 0;
    const int64_t tenths = ms / 100;
    const int64_t s = tenths / 10, m = s / 60, h = m / 60;
    char text[48];
    if (h > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld", static_cast<long long>(h),
                      static_cast<long long>(m % 60), static_cast<long long>(s % 60),
                      static_cast<long long>(tenths % 10));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(m),
                      static_cast<long long>(s % 60), static_cast<long long>(tenths % 10));
    return text;
}

}  // namespace

bool PlayExports::Resolve(const HostLibrary &lib, std::string *missing) {
#define X(name)                               \
    name = lib.Get<decltype(&::name)>(#name); \
    if (name == nullptr) {                    \
        *missing = #name;                     \
        return false;                         \
    }
    TRIMEL_PLAY_EXPORTS(X)
#undef X
    return true;
}

CPlaySession::~CPlaySession() {
    // Closing stops the library's threads: no callback runs into this object afterwards.
    if (handle_ != nullptr) api_.TRIMEL_CloseFile(handle_);
}

int CPlaySession::Open(const char *plugin, const std::vector<PlayChannel> &channels,
                       const std::vector<uintptr_t> &windows) {
    count_ = static_cast<int>(channels.size());
    std::vector<std::array<char, TRIMEL_PATH_SIZE>> names(channels.size());
    std::vector<int32_t> cameras(channels.size());
    std::vector<TRIMEL_WINDOW> ids(windows.begin(), windows.end());
    for (size_t i = 0; i < channels.size(); ++i) {
        std::snprintf(names[i].data(), TRIMEL_PATH_SIZE, "%s", channels[i].file.c_str());
        cameras[i] = channels[i].camera;
    }
    const int rc = api_.TRIMEL_OpenFile(
        plugin, reinterpret_cast<const char(*)[TRIMEL_PATH_SIZE]>(names.data()), cameras.data(),
        ids.data(), count_, COpenParams::Records(), COpenParams::Count(), 1, &handle_);
    if (rc != 0) {
        handle_ = nullptr;
        return rc;
    }
    TRIMEL_FILEINFO info{};
    if (api_.TRIMEL_GetFileInfo(handle_, &info) == 0) {
        durationMs_ = std::max(0, info.durationMs);
        beginUs_ = info.beginTimestamp;
    }
    const auto user = reinterpret_cast<TRIMEL_USER>(this);
    api_.TRIMEL_SetBFrameCallBack(handle_, user, &CPlaySession::OnInfoFrame);
    // With an end callback the library also holds the clock at the end instead of running on.
    api_.TRIMEL_SetEndCallBack(handle_, user, &CPlaySession::OnEnd);
    return 0;
}

void CPlaySession::Start(int32_t fromMs, int32_t rate, int32_t sound, bool keysOnly) {
    api_.TRIMEL_Play(handle_);  // always starts at normal speed
    if (fromMs > 0) api_.TRIMEL_SetPlayTime(handle_, fromMs);
    if (keysOnly) api_.TRIMEL_SetFrameMode(handle_, 2);
    rate_ = rate;
    if (rate_ != 0) api_.TRIMEL_SetPlayRate(handle_, rate_);
    SelectSound(sound);
    Refresh();
}

void CPlaySession::TogglePause() {
    api_.TRIMEL_Pause(handle_, api_.TRIMEL_IsPause(handle_) ? 0 : 1);
}

void CPlaySession::Step(bool backward, bool keyFramesOnly) {
    ended_ = false;
    // Back without Shift: exactly the picture before; with Shift: the key frame before.
    const int32_t back = !backward ? 0 : keyFramesOnly ? 1 : TRIMEL_STEP_BACK_PICTURE;
    api_.TRIMEL_PlayOneFrame(handle_, back, keyFramesOnly ? 1 : 0);
}

void CPlaySession::ChangeRate(int direction) {
    const int32_t next = NextPlayRate(rate_, direction);
    if (next == rate_) return;
    rate_ = next;
    api_.TRIMEL_SetPlayRate(handle_, rate_);
}

void CPlaySession::FirstFrame() {
    ended_ = false;
    api_.TRIMEL_SetPlayTime(handle_, 0);
    // While paused (or stepping) the channels do not move on by themselves: show the picture.
    if (api_.TRIMEL_IsPause(handle_)) api_.TRIMEL_PlayFirstFrame(handle_);
}

void CPlaySession::SelectSound(int channel) {
    if (channel < 0 || channel >= count_) return;
    sound_ = channel;
    muted_ = false;
    api_.TRIMEL_PlaySound(handle_, channel);
}

void CPlaySession::ToggleMute() {
    if (muted_) {
        SelectSound(sound_);
    } else {
        api_.TRIMEL_StopSound(handle_);
        muted_ = true;
    }
}

std::string CPlaySession::CaptureName(int channel, int32_t playMs) const {
    char name[96];
    if (beginUs_ == 0) {
        std::snprintf(name, sizeof name, "trimel-ch%d-t%010d.jpg", channel, playMs);
        return name;
    }
    const uint64_t at = beginUs_ / 1000 + static_cast<uint64_t>(std::max(0, playMs));
    const time_t seconds = static_cast<time_t>(at / 1000);
    struct tm utc {};
    gmtime_r(&seconds, &utc);
    std::snprintf(name, sizeof name, "trimel-ch%d-%04d%02d%02d-%02d%02d%02d.%03d.jpg", channel,
                  utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                  utc.tm_sec, static_cast<int>(at % 1000));
    return name;
}

void CPlaySession::CaptureAll() {
    int32_t playMs = 0;
    api_.TRIMEL_GetPlayTime(handle_, &playMs);
    for (int channel = 0; channel < count_; ++channel) {
        std::string name = CaptureName(channel, playMs);
        // A second capture of the same moment gets a name of its own instead of replacing it.
        const std::string stem = name.substr(0, name.size() - 4);
        for (int n = 2; access(name.c_str(), F_OK) == 0 && n < 1000; ++n)
            name = stem + "-" + std::to_string(n) + ".jpg";
        if (api_.TRIMEL_CaptureJPEG(handle_, channel, name.c_str()) == 0) {
            std::printf("channel %d captured to %s\n", channel, name.c_str());
        } else {
            std::fprintf(stderr, "trimel play: channel %d has no picture to capture yet\n",
                         channel);
        }
    }
    std::fflush(stdout);
}

void CPlaySession::ToggleGps() { gpsShown_ = !gpsShown_; }

void CPlaySession::WindowResized() { api_.TRIMEL_AdjustedWnd(handle_); }

void CPlaySession::OnInfoFrame(int32_t, const uint8_t *data, uint32_t length, uint64_t,
                               TRIMEL_USER user) {
    // The payload starts with a 16-bit flags word and two unread bytes; a GPS record follows
    // when bit 0 is set. A record without a fix leaves the last position standing.
    constexpr size_t kRecordAt = 4;
    if (data == nullptr || length < kRecordAt + sizeof(TRIMEL_GPSRECORD)) return;
    uint16_t flags = 0;
    std::memcpy(&flags, data, sizeof flags);
    if ((flags & FOLIX_INFO_HAS_GPS) == 0) return;
    TRIMEL_GPSRECORD record;
    std::memcpy(&record, data + kRecordAt, sizeof record);
    if (record.fix == 0) return;
    auto *self = reinterpret_cast<CPlaySession *>(user);
    CAutoLock guard(&self->gpsLock_);
    self->gps_.valid = true;
    self->gps_.latitude = record.latitude;
    self->gps_.longitude = record.longitude;
    self->gps_.speed = record.speed100 / 100.0;
    self->gps_.mph = record.speedUnit == 2;
    self->gps_.course = record.course;
}

void CPlaySession::OnEnd(int32_t, TRIMEL_USER user) {
    reinterpret_cast<CPlaySession *>(user)->ended_ = true;
}

std::string CPlaySession::StatusText() {
    int32_t playMs = 0;
    api_.TRIMEL_GetPlayTime(handle_, &playMs);
    std::string text = Clock(playMs) + " / " + Clock(durationMs_) + "  " + PlayRateText(rate_);
    if (ended_)
        text += "  end";
    else
        text += api_.TRIMEL_IsPause(handle_) ? "  paused" : "  playing";
    text += muted_ ? "  muted" : "  sound " + std::to_string(sound_);
    return text;
}

std::string CPlaySession::GpsText() {
    if (!gpsShown_) return "";
    GpsFix fix;
    {
        CAutoLock guard(&gpsLock_);
        fix = gps_;
    }
    if (!fix.valid) return "GPS: no position yet";
    char text[128];
    std::snprintf(text, sizeof text, "GPS %.6f %c  %.6f %c  %.1f %s  course %d",
                  std::fabs(fix.latitude), fix.latitude < 0 ? 'S' : 'N', std::fabs(fix.longitude),
                  fix.longitude < 0 ? 'W' : 'E', fix.speed, fix.mph ? "mph" : "km/h", fix.course);
    return text;
}

void CPlaySession::FitPictures(const std::vector<std::pair<int, int>> &cells) {
    fitted_.resize(cells.size(), {0, 0, 0, 0});
    for (size_t i = 0; i < cells.size() && i < size_t(count_); ++i) {
        int32_t width = 0, height = 0;
        const int32_t channel = static_cast<int32_t>(i);
        if (api_.TRIMEL_GetVideoSize(handle_, channel, &width, &height) != 0 || width <= 0 ||
            height <= 0)
            continue;
        const int cellW = cells[i].first, cellH = cells[i].second;
        // The largest rectangle of the picture's aspect inside the cell, centred.
        int w = cellW, h = static_cast<int>(int64_t{cellW} * height / width);
        if (h > cellH) {
            h = cellH;
            w = static_cast<int>(int64_t{cellH} * width / height);
        }
        const int left = (cellW - w) / 2, top = (cellH - h) / 2;
        const std::array<int32_t, 4> rect = {left, top, left + w, top + h};
        if (rect == fitted_[i]) continue;
        PRISMO_RECT play{rect[0], rect[1], rect[2], rect[3]};
        if (api_.TRIMEL_SetPlayRect(handle_, channel, reinterpret_cast<TRIMEL_VALUE>(&play)) == 0)
            fitted_[i] = rect;
    }
}

void CPlaySession::Refresh() {
    // The library shows a changed text with the next picture it draws (or repaints).
    const std::string status = StatusText();
    if (status != statusShown_) {
        statusShown_ = status;
        api_.TRIMEL_ShowOSDText(handle_, 0, kStatusLine, status.c_str(), 6, 4, kTextHeight,
                                kStatusColour);
    }
    const std::string gps = GpsText();
    if (gps != gpsTextShown_) {
        gpsTextShown_ = gps;
        api_.TRIMEL_ShowOSDText(handle_, 0, kGpsLine, gps.c_str(), 6, 8 + kTextHeight, kTextHeight,
                                kGpsColour);
    }
}
