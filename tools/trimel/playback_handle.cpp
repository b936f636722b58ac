#include "playback_handle.h"

#include <cstdio>

#include "open_params.h"

namespace {

#define EXPORT(lib, name) (lib).Get<decltype(&name)>(#name)

// A recording whose key frames are further apart than this many pictures is stepped no
// further: the picture shown then is the last one reached.
constexpr int kMaxSteps = 100000;

}  // namespace

int CPlaybackHandle::Open(const std::string &plugin, const std::string &path, int32_t channel) {
    Close();
    if (path.size() >= TRIMEL_PATH_SIZE) return 1;
    char names[1][TRIMEL_PATH_SIZE] = {};
    std::snprintf(names[0], sizeof names[0], "%s", path.c_str());
    const TRIMEL_WINDOW window = 0;  // no window: pictures are decoded, not drawn
    TRIMEL_HANDLE handle = nullptr;
    const int rc = EXPORT(lib_, TRIMEL_OpenFile)(plugin.empty() ? nullptr : plugin.c_str(), names,
                                                 &channel, &window, 1, COpenParams::Records(),
                                                 COpenParams::Count(), 0, &handle);
    if (rc != 0) return rc;
    handle_ = handle;
    EXPORT(lib_, TRIMEL_SetDecCallBack)(handle_, reinterpret_cast<TRIMEL_USER>(this), &OnPicture);
    return 0;
}

void CPlaybackHandle::Close() {
    if (!handle_) return;
    EXPORT(lib_, TRIMEL_CloseFile)(handle_);
    handle_ = nullptr;
}

void CPlaybackHandle::OnPicture(int32_t, const uint8_t *, int32_t, const uint8_t *, const uint8_t *,
                                int32_t, int32_t, int32_t, uint32_t timeLow, uint32_t timeHigh,
                                int32_t, TRIMEL_USER user) {
    auto *self = reinterpret_cast<CPlaybackHandle *>(user);
    self->shownUs_ = (static_cast<uint64_t>(timeHigh) << 32) | timeLow;
    ++self->pictures_;
}

bool CPlaybackHandle::ShowFirstPicture() {
    const uint64_t before = pictures_;
    EXPORT(lib_, TRIMEL_PlayFirstFrame)(handle_);
    return pictures_ != before;
}

bool CPlaybackHandle::Step() {
    const uint64_t before = pictures_;
    EXPORT(lib_, TRIMEL_PlayOneFrame)(handle_, 0, 0);
    return pictures_ != before;
}

bool CPlaybackHandle::ShowPictureAt(int32_t ms, uint8_t frameRate) {
    TRIMEL_FILEINFO info{};
    if (EXPORT(lib_, TRIMEL_GetFileInfo)(handle_, &info) != 0) return false;
    const uint64_t target = info.beginTimestamp + static_cast<uint64_t>(ms) * 1000;
    const uint64_t frameUs = 1000000 / (frameRate ? frameRate : 25);
    EXPORT(lib_, TRIMEL_SetPlayTime)(handle_, ms);
    if (!Step()) return false;
    // The next picture is expected one frame later; a picture due within a millisecond after
    // the wanted time counts as due (timestamps of common frame rates are rounded).
    for (int i = 0; i < kMaxSteps && shownUs_ + frameUs <= target + 999; ++i)
        if (!Step()) break;
    return true;
}

bool CPlaybackHandle::VideoSize(int32_t &width, int32_t &height) const {
    width = height = 0;
    return EXPORT(lib_, TRIMEL_GetVideoSize)(handle_, 0, &width, &height) == 0 && width > 0 &&
           height > 0;
}
