#include "convert/encode_thread.h"

#include <system_error>

#include "common/auto_lock.h"

CEncodeThread::~CEncodeThread() {
    {
        CAutoLock guard(&lock_);
        while (posted_) changed_.wait(lock_);
        quit_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void CEncodeThread::Post(std::function<void()> job) {
    Wait();
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread(&CEncodeThread::Loop, this);
        } catch (const std::system_error &) {
            job();  // no thread to spare: encode in line, as if unthreaded
            return;
        }
    }
    {
        CAutoLock guard(&lock_);
        job_ = std::move(job);
        posted_ = true;
    }
    changed_.notify_all();
}

void CEncodeThread::Wait() {
    CAutoLock guard(&lock_);
    while (posted_) changed_.wait(lock_);
}

void CEncodeThread::Loop() {
    for (;;) {
        std::function<void()> job;
        {
            CAutoLock guard(&lock_);
            while (!quit_ && !(posted_ && job_)) changed_.wait(lock_);
            if (quit_) return;
            job = std::move(job_);
            job_ = nullptr;
        }
        job();
        {
            CAutoLock guard(&lock_);
            posted_ = false;
        }
        changed_.notify_all();
    }
}
