// CThreadBase: one worker thread with a procedure, an argument and a stop event to watch.
// Start and Stop are called from one controlling thread at a time; the worker reads
// StopEvent() to learn when to end. Each run has a stop event of its own: a worker left behind
// by a bounded Stop keeps seeing its run's event set, whatever later runs do.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "common/platform/manual_reset_event.h"
#include "common/status.h"

class CThreadBase {
  public:
    using Procedure = uint32_t (*)(void *argument);
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    CThreadBase();
    // Only closes the stop event; owners stop the worker before destroying it.
    virtual ~CThreadBase();
    CThreadBase(const CThreadBase &) = delete;
    CThreadBase &operator=(const CThreadBase &) = delete;

    // kOk when a new thread was created; kBusy when one already runs (nothing changes),
    // kNoMemory or kSystemRefused when none could be created.
    trimel::Status Start(Procedure procedure, void *argument);
    // Sets the stop event and waits for the worker, at most limitMs (kInfinite: no limit).
    // A worker still running after a finite limit is detached and reported in the log.
    // Whether a thread was stopped (false when none ran).
    bool Stop(uint32_t limitMs = kInfinite);
    // The stop event of the current run (a fresh, clear one from each Start; set by Stop and
    // left set until the next Start). Called on a worker thread of this object, it is always
    // that worker's own run's event.
    trimel::ManualResetEvent &StopEvent();
    // System thread id of the worker, 0 when none.
    uint32_t ThreadId() const { return threadId_; }

  protected:
    // Body used when Start was given no procedure; returns 0 at once.
    virtual uint32_t Run();

  private:
    struct Worker;  // the running thread and its completion signal
    std::unique_ptr<Worker> worker_;
    uint32_t threadId_ = 0;
    std::shared_ptr<trimel::ManualResetEvent> stopEvent_;
    Procedure procedure_ = nullptr;
    void *argument_ = nullptr;
};
