#include "playback/frame_ring.h"

#include <cstring>
#include <new>

#include "common/auto_lock.h"

CFrameRing::~CFrameRing() { Release(); }

bool CFrameRing::AllocateAreas(int32_t entries, int32_t bytes, Areas &areas) {
    int32_t slotCount = 0;
    size_t slotBytes = 0;
    if (entries < 0 || bytes < 0 || __builtin_add_overflow(entries, 1, &slotCount) ||
        __builtin_mul_overflow(static_cast<size_t>(slotCount), sizeof(Slot), &slotBytes)) {
        return false;
    }
    areas.bytes.reset(new (std::nothrow) uint8_t[bytes > 0 ? bytes : 1]);
    areas.slots.reset(new (std::nothrow) Slot[slotCount]);
    if (!areas.bytes || !areas.slots) {
        areas.bytes.reset();
        areas.slots.reset();
        return false;
    }
    for (int32_t i = 0; i < slotCount; ++i) {
        areas.slots[i].next = &areas.slots[(i + 1) % slotCount];
    }
    return true;
}

int CFrameRing::Setup(int32_t entries, int32_t bytes) {
    CAutoLock guard(&lock_);
    Areas areas;
    if (!AllocateAreas(entries, bytes, areas)) {
        TakeAreasLocked(Areas{}, 0, 0);
        return 0;
    }
    TakeAreasLocked(std::move(areas), entries, bytes);
    return 1;
}

void CFrameRing::TakeAreasLocked(Areas areas, int32_t entries, int32_t bytes) {
    area_ = std::move(areas.bytes);
    slots_ = std::move(areas.slots);
    slotCount_ = slots_ ? entries + 1 : 0;
    capacity_ = slots_ ? bytes : 0;
    ResetLocked();
}

void CFrameRing::ResetLocked() {
    readOffset_ = 0;
    writeOffset_ = 0;
    freeBytes_ = capacity_;
    count_ = 0;
    lastPushed_ = 0;
    head_ = tail_ = slots_ ? &slots_[0] : nullptr;
}

int32_t CFrameRing::CopyIn(uint8_t *area, int32_t capacity, int32_t offset, const uint8_t *data,
                           int32_t length) {
    const int32_t room = capacity - offset;
    if (room < length) {
        // The frame straddles the end of the area: the end part first, the rest at the start.
        std::memcpy(area + offset, data, static_cast<size_t>(room));
        std::memcpy(area, data + room, static_cast<size_t>(length - room));
        return length - room;
    }
    if (length > 0) {
        std::memcpy(area + offset, data, static_cast<size_t>(length));
    }
    return offset + length;  // may rest at exactly the capacity
}

int CFrameRing::Push(const FrameHeader &header, const uint8_t *data) {
    CAutoLock guard(&lock_);
    if (!slots_ || count_ > slotCount_ - 2 || header.length < 0 || header.length > freeBytes_ ||
        (header.length > 0 && data == nullptr)) {
        return 0;
    }
    lastPushed_ = header.timestamp;
    tail_->header = header;
    writeOffset_ = CopyIn(area_.get(), capacity_, writeOffset_, data, header.length);
    freeBytes_ -= header.length;
    tail_ = tail_->next;
    ++count_;
    return 1;
}

void CFrameRing::CopyOut(uint8_t *out, int32_t length) const {
    if (out == nullptr || length <= 0) {
        return;
    }
    const int32_t first = capacity_ - readOffset_ < length ? capacity_ - readOffset_ : length;
    std::memcpy(out, area_.get() + readOffset_, static_cast<size_t>(first));
    if (first < length) {
        std::memcpy(out + first, area_.get(), static_cast<size_t>(length - first));
    }
}

int CFrameRing::PopLocked(FrameHeader *header, uint8_t *destination, int32_t capacity) {
    if (count_ == 0 || head_ == tail_) {
        return kPopEmpty;
    }
    const FrameHeader entry = head_->header;
    if (header != nullptr) {
        *header = entry;
    }
    const bool tooLong = destination != nullptr && entry.length > capacity;
    if (!tooLong) {
        CopyOut(destination, entry.length);
    }
    if (capacity_ > 0) {
        readOffset_ =
            static_cast<int32_t>((static_cast<int64_t>(readOffset_) + entry.length) % capacity_);
    }
    freeBytes_ += entry.length;
    head_ = head_->next;
    --count_;
    return tooLong ? kPopTooLong : kPopped;
}

int CFrameRing::Pop(FrameHeader *header, uint8_t *destination, int32_t capacity) {
    CAutoLock guard(&lock_);
    return PopLocked(header, destination, capacity);
}

int CFrameRing::PeekType(int32_t *type) const {
    CAutoLock guard(&lock_);
    if (count_ == 0 || head_ == tail_) {
        return 0;
    }
    if (type != nullptr) {
        *type = head_->header.type;
    }
    return 1;
}

int CFrameRing::FindFirstOfTypes(uint64_t *timestamp, const int32_t *types,
                                 int32_t typeCount) const {
    CAutoLock guard(&lock_);
    if (types == nullptr) {
        return 0;
    }
    for (const Slot *slot = head_; slot != tail_; slot = slot->next) {
        for (int32_t i = 0; i < typeCount; ++i) {
            if (slot->header.type == types[i]) {
                if (timestamp != nullptr) {
                    *timestamp = slot->header.timestamp;
                }
                return 1;
            }
        }
    }
    return 0;
}

int32_t CFrameRing::Count() const {
    CAutoLock guard(&lock_);
    return count_;
}

int32_t CFrameRing::CapacityBytes() const {
    CAutoLock guard(&lock_);
    return capacity_;
}

int32_t CFrameRing::FreeBytes() const {
    CAutoLock guard(&lock_);
    return freeBytes_;
}

uint64_t CFrameRing::LastPushedTimestamp() const {
    CAutoLock guard(&lock_);
    return lastPushed_;
}

void CFrameRing::Clear() {
    CAutoLock guard(&lock_);
    ResetLocked();
}

void CFrameRing::DropTo(int32_t n) {
    CAutoLock guard(&lock_);
    while (count_ > n && PopLocked(nullptr, nullptr, 0) != kPopEmpty) {
    }
}

void CFrameRing::DropUntil(uint64_t t) {
    CAutoLock guard(&lock_);
    FrameHeader removed;
    while (PopLocked(&removed, nullptr, 0) != kPopEmpty && removed.timestamp <= t) {
    }
}

int CFrameRing::Resize(int32_t entries, int32_t bytes) {
    CAutoLock guard(&lock_);
    // Fewer slots than queued frames would lose frames and corrupt the circle: refused.
    if (bytes < capacity_ - freeBytes_ || entries < count_) {
        return 0;
    }
    Areas areas;
    if (!AllocateAreas(entries, bytes, areas)) {
        return 0;
    }
    int32_t moved = 0;
    int32_t movedBytes = 0;
    uint64_t lastTimestamp = 0;
    while (count_ > 0) {
        const FrameHeader entry = head_->header;
        CopyOut(areas.bytes.get() + movedBytes, entry.length);
        PopLocked(nullptr, nullptr, 0);
        areas.slots[moved].header = entry;
        movedBytes += entry.length;
        lastTimestamp = entry.timestamp;
        ++moved;
    }
    area_ = std::move(areas.bytes);
    slots_ = std::move(areas.slots);
    capacity_ = bytes;
    slotCount_ = entries + 1;
    readOffset_ = 0;
    writeOffset_ = movedBytes;
    freeBytes_ = bytes - movedBytes;
    count_ = moved;
    head_ = &slots_[0];
    tail_ = &slots_[moved];
    lastPushed_ = lastTimestamp;
    return 1;
}

void CFrameRing::Release() {
    CAutoLock guard(&lock_);
    TakeAreasLocked(Areas{}, 0, 0);
}
