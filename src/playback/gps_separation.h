// CGpsSeparation: the object behind a separation handle. Reads one recording in raw mode from
// start to end on a thread of its own and hands every audio frame and every info frame (as a
// 432-byte info text record) to the host's frame callback, then sends the end message.
// Open, Start, Stop and Close come from host threads, one call at a time; both host
// callbacks run on the separation thread, so they must not call Stop or Close of the same
// handle.
//
// Threads: the separation thread alone uses the reader while it runs; Start and Stop hand it
// over (Start gives the reader the frame callback before the thread starts, Stop waits for
// the thread's end). Each callback is a CCallbackSlot: the host may replace it at any time,
// function and user value together, and once the call returns the old function neither runs
// nor runs again (the reader calls the slot, so a new frame callback takes effect at once).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/callback_slot.h"
#include "common/thread_base.h"
#include "playback/src_file.h"
#include "trimel.h"

class CGpsSeparation {
  public:
    CGpsSeparation();
    // Stops a thread still running.
    ~CGpsSeparation();
    CGpsSeparation(const CGpsSeparation &) = delete;
    CGpsSeparation &operator=(const CGpsSeparation &) = delete;

    // Opens the recording in raw mode (one open parameter, or none when param is null).
    // 0, or the reader's open result.
    int Open(const char *pluginName, const char *fileName, int32_t channel,
             const FOLIX_OPENPARAM *param);
    int SetMsgCallBack(TRIMEL_USER user, TRIMEL_GPSDataMsgCallBack callback);
    int SetFrameCallBack(TRIMEL_USER user, TRIMEL_GPSDataFrameCallBack callback);
    // 0; 1 when the thread already runs, cannot be started or nothing is open.
    int Start();
    // Ends the thread without the end message; a later Start goes on from where it stood. 0.
    int Stop();
    // Stops and closes the reader. 0.
    int Close();

  private:
    static uint32_t ThreadProc(void *self);
    static void OnFrame(int32_t type, const uint8_t *data, uint32_t length, uint64_t timestamp,
                        uintptr_t self);
    void Run();

    CCallbackSlot<TRIMEL_GPSDataMsgCallBack> msgSlot_{this};
    CCallbackSlot<TRIMEL_GPSDataFrameCallBack> frameSlot_{this};
    std::unique_ptr<CSrcFile> reader_;
    CThreadBase thread_;
    std::atomic<bool> running_{false};
};
