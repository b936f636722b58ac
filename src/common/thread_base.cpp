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

CThreadBase::CThreadBase() : stopEvent_(std::make_shared<trimel::ManualResetEvent>(false)) {}

CThreadBase::~CThreadBase() {
    // Owners stop their worker first; a worker left running must not take the process down
    // through std::thread's destructor.
    if (worker_ && worker_->thread.joinable()) worker_->thread.detach();
}

uint32_t CThreadBase::Run() { return 0; }

int CThreadBase::Start(Procedure procedure, void *argument) {
    if (worker_) return 0;
    procedure_ = procedure;
    argument_ = argument;
    stopEvent_->Reset();

    auto worker = std::make_unique<Worker>();
    std::shared_ptr<Worker::Shared> shared = worker->shared;
    try {
        worker->thread = std::thread([this, shared, procedure, argument] {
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
        return 0;
    }
    shared->started.Wait();
    threadId_ = shared->threadId;
    worker_ = std::move(worker);
    return 1;
}

int CThreadBase::Stop(uint32_t limitMs) {
    if (!worker_) return 0;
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
    return 1;
}
