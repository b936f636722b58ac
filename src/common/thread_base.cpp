#include "common/thread_base.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

#include "common/logger.h"

// The running thread and what the controller and the thread share. The shared part outlives
// this object when a worker that ignored a bounded Stop is detached.
struct CThreadBase::Worker {
    struct Shared {
        trimel::ManualResetEvent finished;
        trimel::ManualResetEvent started;
        uint32_t threadId = 0;
    };
    std::thread thread;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};

namespace {

// The object and the stop event of the run that the calling thread works for, if any.
thread_local const CThreadBase *t_runOwner = nullptr;
thread_local trimel::ManualResetEvent *t_runStopEvent = nullptr;

}  // namespace

CThreadBase::CThreadBase() : stopEvent_(std::make_shared<trimel::ManualResetEvent>(false)) {}

CThreadBase::~CThreadBase() {
    // Owners stop their worker first; a worker left running must not take the process down
    // through std::thread's destructor.
    if (worker_ && worker_->thread.joinable()) worker_->thread.detach();
}

uint32_t CThreadBase::Run() { return 0; }

trimel::ManualResetEvent &CThreadBase::StopEvent() {
    if (t_runOwner == this && t_runStopEvent != nullptr) return *t_runStopEvent;
    return *stopEvent_;
}

trimel::Status CThreadBase::Start(Procedure procedure, void *argument) {
    if (worker_) return trimel::Status::kBusy;
    // A new event rather than a reset one: a detached worker of an earlier run holds its own
    // event, which stays set, so that worker cannot be revived by this start.
    std::shared_ptr<trimel::ManualResetEvent> runStop;
    try {
        runStop = std::make_shared<trimel::ManualResetEvent>(false);
    } catch (const std::bad_alloc &) {
        return trimel::Status::kNoMemory;
    }
    procedure_ = procedure;
    argument_ = argument;
    stopEvent_ = runStop;

    auto worker = std::make_unique<Worker>();
    std::shared_ptr<Worker::Shared> shared = worker->shared;
    try {
        worker->thread = std::thread([this, shared, runStop, procedure, argument] {
            t_runOwner = this;
            t_runStopEvent = runStop.get();
            shared->threadId = static_cast<uint32_t>(syscall(SYS_gettid));
            shared->started.Set();
            if (procedure)
                procedure(argument);
            else
                Run();
            shared->finished.Set();
        });
    } catch (const std::system_error &) {
        procedure_ = nullptr;
        argument_ = nullptr;
        return trimel::Status::kSystemRefused;
    }
    shared->started.Wait();
    threadId_ = shared->threadId;
    worker_ = std::move(worker);
    return trimel::Status::kOk;
}

bool CThreadBase::Stop(uint32_t limitMs) {
    if (!worker_) return false;
    stopEvent_->Set();
    if (worker_->shared->finished.Wait(limitMs)) {
        worker_->thread.join();
    } else {
        // A thread cannot be killed safely here: it is left to end on its own.
        CLogger::Instance().Write(2, "worker thread %u did not end within %u ms; detached",
                                  threadId_, limitMs);
        worker_->thread.detach();
    }
    worker_.reset();
    threadId_ = 0;
    procedure_ = nullptr;
    argument_ = nullptr;
    return true;
}
