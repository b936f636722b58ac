// CControlEntry: the span of one control call of a playback handle that may wait for the
// handle's threads (Play, Stop, SetPlayTime, ... ). Made on a thread that runs callbacks of
// some handles, it records that those handles' threads now wait for this one; it is refused
// when that would close a circle of waits: the handle is one of them (its own callback), or
// a thread running the handle's callbacks waits, directly or through other handles, for one
// of them. So two handles whose callbacks control each other never wait for each other for
// ever: one of the calls is refused (the caller returns 1 at once). On other threads it
// records nothing. Any thread.
//
// Lock: one process-wide leaf lock guards the recorded waits.
#pragma once

#include <vector>

class CControlEntry {
  public:
    explicit CControlEntry(const void *handle);
    ~CControlEntry();
    CControlEntry(const CControlEntry &) = delete;
    CControlEntry &operator=(const CControlEntry &) = delete;

    bool Refused() const { return refused_; }

  private:
    const void *handle_;
    bool refused_ = false;
    std::vector<const void *> from_;  // the handles whose waits this entry recorded
};
