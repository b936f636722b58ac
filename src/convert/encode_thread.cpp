#include "convert/encode_thread.h"

#include <system_error>

CEncodeThread::~CEncodeThread() {
    {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return !posted_; });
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
        std::lock_guard<std::mutex> guard(lock_);
        job_ = std::move(job);
        posted_ = true;
    }
    changed_.notify_all();
}

void CEncodeThread::Wait() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return !posted_; });
}

void CEncodeThread::Loop() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [&] { return quit_ || (posted_ && job_); });
        if (quit_) return;
        std::function<void()> job = std::move(job_);
        job_ = nullptr;
        guard.unlock();
        job();
        guard.lock();
        posted_ = false;
        changed_.notify_all();
    }
}
