// CSdlSystem: the process-wide SDL state of the library: SDL's core, started once on a host
// thread without letting libdbus autolaunch a session bus; the video and audio subsystems,
// started once on first need; and the lock that serialises every SDL video call (SDL's X11
// connection is shared by all drawing threads; SDL's hints are not locked by SDL, so opening an
// audio device takes it too). Any thread may call. Lock order: a sound output's own lock, the
// video lock, then CX11Link's X lock; SDL calls that make X requests run inside
// CX11Link::CatchErrors.
#pragma once

#include <mutex>

#include "src/common/mutex_lock.h"
#include "src/common/thread_annotations.h"

class CSdlSystem {
  public:
    static CSdlSystem &Instance();
    // Stops the subsystems this library started (at unload).
    ~CSdlSystem();

    // Starts SDL's core (its event subsystem) once. SDL links to the D-Bus session bus when
    // its first subsystem starts; where the host has no session bus, libdbus would autolaunch
    // one by forking the whole (threaded) host, and the forked child can deadlock before it
    // runs the launcher, keep the host's standard output and error open, and outlive the host.
    // So where no session bus is set, SDL starts with the session bus declined: the variable
    // DBUS_SESSION_BUS_ADDRESS reads "disabled:" during the start and is removed again right
    // after. Call on a host thread (the library's initialisation, a host opening a handle)
    // before any of the library's threads draw; the first call does the work, on a short
    // thread of its own that the calling thread waits for.
    void StartCore();
    // Starts SDL's video subsystem when an X display is named (DISPLAY); true when windows
    // can be used. Call with VideoLock() held, inside CX11Link::CatchErrors (SDL makes X
    // requests and installs an X error handler when it starts).
    bool EnsureVideo();
    // Starts SDL's audio subsystem; true when it runs.
    bool EnsureAudio();
    // The lock every SDL video call and every audio device open is made under. Taking it
    // marks the calling thread as one that uses SDL (see ReleaseThreadDataAtExit).
    CMutexLock &VideoLock() TRIMEL_RETURN_CAPABILITY(videoLock_);
    // SDL keeps data per thread (its error text) and frees it by itself only for threads it
    // started; a host thread or one of ours that called SDL would leave it behind when it
    // ends. After this call, the calling thread frees its SDL data when it ends.
    static void ReleaseThreadDataAtExit();

  private:
    CSdlSystem();
    CMutexLock videoLock_;
    CMutexLock audioLock_;
    std::once_flag coreOnce_;
    bool coreStarted_ = false;                          // written once inside coreOnce_
    int videoState_ TRIMEL_GUARDED_BY(videoLock_) = 0;  // 0 not tried, 1 running, -1 unavailable
    int audioState_ TRIMEL_GUARDED_BY(audioLock_) = 0;
};
