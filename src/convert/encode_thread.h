// CEncodeThread: runs one job at a time on a thread of its own, so that the converter's worker
// can read and decode the next pictures while the current picture is being encoded.
// Threads: Post and Wait are called by one thread (the converter's worker, or the host's thread
// when no worker runs); each job runs on the thread this object owns.
// Lock: lock_ guards job_, posted_ and quit_. A job's results are handed back through the same
// lock: everything the job wrote is visible to the caller once Wait returns.
#pragma once

#include <condition_variable>
#include <functional>
#include <thread>

#include "common/mutex_lock.h"
#include "common/thread_annotations.h"

class CEncodeThread {
  public:
    CEncodeThread() = default;
    // Waits for a posted job, then ends the thread.
    ~CEncodeThread();
    CEncodeThread(const CEncodeThread &) = delete;
    CEncodeThread &operator=(const CEncodeThread &) = delete;

    // Runs the job on the thread; a job still running is waited for first. When the thread
    // cannot be started the job runs at once on the caller's thread.
    void Post(std::function<void()> job);
    // Blocks until the posted job has run; returns at once when none was posted.
    void Wait();

  private:
    void Loop();

    CMutexLock lock_;  // a leaf lock, never held while a job runs
    std::condition_variable_any changed_;
    std::function<void()> job_ TRIMEL_GUARDED_BY(lock_);
    // a job was handed over and has not finished yet
    bool posted_ TRIMEL_GUARDED_BY(lock_) = false;
    bool quit_ TRIMEL_GUARDED_BY(lock_) = false;
    std::thread thread_;
};
