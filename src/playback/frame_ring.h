// CFrameRing: the locked queue of timestamped variable-length frames between a channel's reader
// and its consumers. Two fixed allocations (a circular byte area and a circle of entry slots)
// are made by Setup and Resize only; push and pop never allocate. Every operation takes the
// ring's own lock, so any thread may call any operation; the lock is the innermost one.
#pragma once

#include <cstdint>
#include <memory>

#include "common/mutex_lock.h"

// The header of one queued frame: frame type (0 key, 1 other video, 2 audio, 3 info),
// number of data bytes and the frame's timestamp in microseconds.
struct FrameHeader {
    int32_t type = 0;
    int32_t length = 0;
    uint64_t timestamp = 0;
};

class CFrameRing {
  public:
    // Pop results.
    static constexpr int kPopEmpty = 0;
    static constexpr int kPopped = 1;
    // The head frame was longer than the destination: it was removed without copying.
    static constexpr int kPopTooLong = -1;

    CFrameRing() = default;
    virtual ~CFrameRing();
    CFrameRing(const CFrameRing &) = delete;
    CFrameRing &operator=(const CFrameRing &) = delete;

    // Allocates a byte area of `bytes` bytes and entries + 1 slots, replacing any previous
    // areas; the ring is empty afterwards. 0 (and no areas: every push refused) when a size
    // is negative, overflows or cannot be allocated; else 1.
    int Setup(int32_t entries, int32_t bytes);
    // Queues a copy of header.length bytes of data. 1 when queued; 0 when refused (all
    // entries in use, not enough free bytes, a negative length or no data for a length).
    int Push(const FrameHeader &header, const uint8_t *data);
    // Removes the oldest frame, copying its header to *header (when not null) and its bytes to
    // destination (when not null). destination holds `capacity` bytes: a longer frame is
    // removed without copying and kPopTooLong returned (its header is still reported).
    // kPopEmpty when the ring is empty.
    int Pop(FrameHeader *header, uint8_t *destination, int32_t capacity);
    // 1 and the oldest frame's type; 0 when empty.
    int PeekType(int32_t *type) const;
    // 1 and the timestamp of the first queued frame (from the oldest) whose type is one of
    // types[0 .. typeCount - 1]; 0 when there is none.
    int FindFirstOfTypes(uint64_t *timestamp, const int32_t *types, int32_t typeCount) const;
    int32_t Count() const;
    int32_t FreeBytes() const;
    // Size of the byte area (0 without one).
    int32_t CapacityBytes() const;
    // Timestamp of the newest frame pushed (0 after Clear or Setup).
    uint64_t LastPushedTimestamp() const;
    // Empties the ring, keeping its areas.
    void Clear();
    // Removes the oldest frames until at most n remain.
    void DropTo(int32_t n);
    // Removes the oldest frames up to time t: removal stops after the first frame later than
    // t (which is removed as well) or when the ring is empty.
    void DropUntil(uint64_t t);
    // Moves the queued frames, in order, into new areas of entries + 1 slots and `bytes`
    // bytes. 0 and nothing changed when the new areas could not hold what is queued (fewer
    // bytes than are held, fewer entries than are queued), a size overflows or allocation
    // fails; else 1.
    int Resize(int32_t entries, int32_t bytes);
    // Frees both areas; every push is refused until the next Setup.
    void Release();

  private:
    struct Slot {
        FrameHeader header;
        Slot *next = nullptr;
    };
    struct Areas {
        std::unique_ptr<uint8_t[]> bytes;
        std::unique_ptr<Slot[]> slots;
    };

    static bool AllocateAreas(int32_t entries, int32_t bytes, Areas &areas);
    // Copies length bytes into area from offset, wrapping at capacity; returns the offset after.
    static int32_t CopyIn(uint8_t *area, int32_t capacity, int32_t offset, const uint8_t *data,
                          int32_t length);
    // Copies length bytes out of the area from the read offset (when out is not null).
    void CopyOut(uint8_t *out, int32_t length) const TRIMEL_REQUIRES(lock_);
    // Replaces both areas (none: a ring that refuses every push) and empties the ring.
    void TakeAreasLocked(Areas areas, int32_t entries, int32_t bytes) TRIMEL_REQUIRES(lock_);
    int PopLocked(FrameHeader *header, uint8_t *destination, int32_t capacity)
        TRIMEL_REQUIRES(lock_);
    void ResetLocked() TRIMEL_REQUIRES(lock_);

    // lock_ guards everything below it.
    mutable CMutexLock lock_;
    std::unique_ptr<uint8_t[]> area_ TRIMEL_GUARDED_BY(lock_);
    int32_t capacity_ TRIMEL_GUARDED_BY(lock_) = 0;
    int32_t readOffset_ TRIMEL_GUARDED_BY(lock_) = 0;
    int32_t writeOffset_ TRIMEL_GUARDED_BY(lock_) = 0;
    int32_t freeBytes_ TRIMEL_GUARDED_BY(lock_) = 0;
    uint64_t lastPushed_ TRIMEL_GUARDED_BY(lock_) = 0;
    int32_t slotCount_ TRIMEL_GUARDED_BY(lock_) = 0;
    std::unique_ptr<Slot[]> slots_ TRIMEL_GUARDED_BY(lock_);
    int32_t count_ TRIMEL_GUARDED_BY(lock_) = 0;
    Slot *head_ TRIMEL_GUARDED_BY(lock_) = nullptr;
    Slot *tail_ TRIMEL_GUARDED_BY(lock_) = nullptr;
};
