// CVideoSizeNotice: a video decoder's owner that tells the host's window of each new picture
// size: it posts the host's message number with the channel index as first parameter and 0 as
// second through the display library (an X11 client message). The target is set from the
// host's thread, the notice comes from the decoding thread; both may run at once.
#pragma once

#include <cstdint>

#include "common/mutex_lock.h"
#include "common/thread_annotations.h"
#include "decode/video_owner.h"
#include "prismo.h"

class CDisplayLibrary;

class CVideoSizeNotice : public CVideoOwner {
  public:
    // Posts through the process-wide display library.
    CVideoSizeNotice();
    // Posts through the given table (which must outlive this object).
    explicit CVideoSizeNotice(const CDisplayLibrary &library);

    // Where to post (window 0: nowhere) and the channel index to report.
    void SetTarget(PRISMO_WINDOW window, uint32_t message, int channel);

    // Posts the message when a window is set; the size itself is not part of the message.
    void OnVideoSize(int width, int height) override;

    // The display library's result of the last post (0 posted); 1 when nothing was posted.
    int LastResult() const;

  private:
    const CDisplayLibrary &library_;
    // Held while posting, so a post never goes to a target half set.
    mutable CMutexLock mutex_;
    PRISMO_WINDOW window_ TRIMEL_GUARDED_BY(mutex_) = 0;
    uint32_t message_ TRIMEL_GUARDED_BY(mutex_) = 0;
    int channel_ TRIMEL_GUARDED_BY(mutex_) = 0;
    int lastResult_ TRIMEL_GUARDED_BY(mutex_) = 1;
};
