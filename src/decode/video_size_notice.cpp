#include "decode/video_size_notice.h"

#include "common/auto_lock.h"
#include "present/display_library.h"

CVideoSizeNotice::CVideoSizeNotice() : library_(CDisplayLibrary::Instance()) {}

CVideoSizeNotice::CVideoSizeNotice(const CDisplayLibrary &library) : library_(library) {}

void CVideoSizeNotice::SetTarget(PRISMO_WINDOW window, uint32_t message, int channel) {
    CAutoLock lock(&mutex_);
    window_ = window;
    message_ = message;
    channel_ = channel;
}

void CVideoSizeNotice::OnVideoSize(int /*width*/, int /*height*/) {
    CAutoLock lock(&mutex_);
    lastResult_ = 1;
    if (window_ != 0)
        lastResult_ =
            library_.Calls().PostMessage(window_, message_, static_cast<uintptr_t>(channel_), 0);
}

int CVideoSizeNotice::LastResult() const {
    CAutoLock lock(&mutex_);
    return lastResult_;
}
