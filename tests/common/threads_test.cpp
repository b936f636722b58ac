// Worker thread start/stop rules, the manual-reset event and the re-entrant lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/auto_lock.h"
#include "common/mutex_lock.h"
#include "common/thread_base.h"

namespace {

using trimel::Status;

struct Owner {
    CThreadBase thread;
    std::atomic<int> runs{0};
    std::atomic<bool> sawStopAtStart{false};
    std::atomic<bool> release{false};
};

uint32_t WaitForStop(void *argument) {
    auto *owner = static_cast<Owner *>(argument);
    owner->sawStopAtStart = owner->thread.StopEvent().IsSet();
    owner->runs++;
    while (!owner->thread.StopEvent().Wait(10)) {
    }
    return 0;
}

uint32_t IgnoreStop(void *argument) {
    auto *owner = static_cast<Owner *>(argument);
    while (!owner->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

TEST(ThreadBase, SecondStartWhileRunningIsRefusedAndOnlyOneWorkerRuns) {
    Owner owner;
    EXPECT_EQ(owner.thread.Start(WaitForStop, &owner), Status::kOk);
    EXPECT_NE(owner.thread.ThreadId(), 0u);
    EXPECT_EQ(owner.thread.Start(WaitForStop, &owner), Status::kBusy);
    EXPECT_TRUE(owner.thread.Stop());
    EXPECT_EQ(owner.runs, 1);
    EXPECT_EQ(owner.thread.ThreadId(), 0u);
}

TEST(ThreadBase, StopWithoutWorkerReturnsZeroAndLeavesEventAlone) {
    Owner owner;
    EXPECT_FALSE(owner.thread.Stop());
    EXPECT_FALSE(owner.thread.StopEvent().IsSet());
    owner.thread.StopEvent().Set();
    EXPECT_FALSE(owner.thread.Stop());
    EXPECT_TRUE(owner.thread.StopEvent().IsSet());
}

TEST(ThreadBase, RestartResetsTheStopEvent) {
    Owner owner;
    ASSERT_EQ(owner.thread.Start(WaitForStop, &owner), Status::kOk);
    while (owner.runs < 1) std::this_thread::yield();
    ASSERT_TRUE(owner.thread.Stop());
    EXPECT_TRUE(owner.thread.StopEvent().IsSet());  // stays set until the next Start
    ASSERT_EQ(owner.thread.Start(WaitForStop, &owner), Status::kOk);
    while (owner.runs < 2) std::this_thread::yield();
    EXPECT_FALSE(owner.sawStopAtStart);
    EXPECT_TRUE(owner.thread.Stop());
    EXPECT_EQ(owner.runs, 2);
}

TEST(ThreadBase, BoundedStopDetachesAWorkerThatIgnoresTheEvent) {
    static Owner owner;  // outlives the detached worker
    ASSERT_EQ(owner.thread.Start(IgnoreStop, &owner), Status::kOk);
    EXPECT_TRUE(owner.thread.Stop(20));
    EXPECT_EQ(owner.thread.ThreadId(), 0u);
    // The controller may start again at once; the old worker no longer belongs to it.
    owner.release = true;
    EXPECT_EQ(owner.thread.Start(IgnoreStop, &owner), Status::kOk);
    EXPECT_TRUE(owner.thread.Stop());
}

// A worker that only looks at its stop event once the test lets it, and says what it saw.
struct Straggler {
    CThreadBase thread;
    std::atomic<bool> release{false};
    std::atomic<int> sawStop{-1};
};

uint32_t LookLate(void *argument) {
    auto *straggler = static_cast<Straggler *>(argument);
    while (!straggler->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    straggler->sawStop = straggler->thread.StopEvent().IsSet() ? 1 : 0;
    return 0;
}

uint32_t WaitForOwnStop(void *argument) {
    auto *straggler = static_cast<Straggler *>(argument);
    while (!straggler->thread.StopEvent().Wait(10)) {
    }
    return 0;
}

TEST(ThreadBase, AWorkerLeftBehindByABoundedStopIsNotRevivedByTheNextStart) {
    static Straggler straggler;  // outlives the detached worker
    ASSERT_EQ(straggler.thread.Start(LookLate, &straggler), Status::kOk);
    ASSERT_TRUE(straggler.thread.Stop(20));  // times out: the worker is left behind
    ASSERT_EQ(straggler.thread.Start(WaitForOwnStop, &straggler), Status::kOk);
    EXPECT_FALSE(straggler.thread.StopEvent().IsSet());  // the new run starts clear
    straggler.release = true;
    while (straggler.sawStop < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(straggler.sawStop, 1);  // the old worker still sees its own stop request
    EXPECT_TRUE(straggler.thread.Stop());
}

TEST(ThreadBase, NoProcedureRunsTheVirtualBody) {
    struct Counting : CThreadBase {
        std::atomic<int> calls{0};
        uint32_t Run() override {
            calls++;
            return 0;
        }
    } thread;
    ASSERT_EQ(thread.Start(nullptr, nullptr), Status::kOk);
    EXPECT_TRUE(thread.Stop());
    EXPECT_EQ(thread.calls, 1);
}

TEST(ManualResetEvent, StaysSetUntilResetAndWakesEveryWaiter) {
    trimel::ManualResetEvent event;
    EXPECT_FALSE(event.Wait(0));
    std::atomic<int> woken{0};
    std::thread a([&] { woken += event.Wait() ? 1 : 0; });
    std::thread b([&] { woken += event.Wait() ? 1 : 0; });
    event.Set();
    a.join();
    b.join();
    EXPECT_EQ(woken, 2);
    EXPECT_TRUE(event.Wait(0));
    event.Reset();
    EXPECT_FALSE(event.Wait(5));
}

TEST(MutexLock, HolderMayTakeItAgainAndOthersWaitForTheLastRelease) {
    CMutexLock lock;
    std::atomic<bool> otherEntered{false};
    lock.Lock();
    {
        CAutoLock again(&lock);  // re-entry by the holder must not block
    }
    std::thread other([&] {
        CAutoLock held(&lock);
        otherEntered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(otherEntered);  // still held once
    lock.Unlock();
    other.join();
    EXPECT_TRUE(otherEntered);
    CAutoLock none(nullptr);  // a scope without a lock is allowed
}

}  // namespace
