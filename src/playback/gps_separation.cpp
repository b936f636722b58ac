#include "playback/gps_separation.h"

#include <type_traits>

// The reader's frame records reach the host's frame callback with their own arguments.
static_assert(std::is_same_v<TRIMEL_GPSDataFrameCallBack, CSrcFile::FrameCallback>);

namespace {
constexpr int32_t kMessageEnd = 1;
}

CGpsSeparation::CGpsSeparation() = default;

CGpsSeparation::~CGpsSeparation() { thread_.Stop(); }

int CGpsSeparation::Open(const char *pluginName, const char *fileName, int32_t channel,
                         const FOLIX_OPENPARAM *param) {
    Close();
    auto reader = std::make_unique<CSrcFile>();
    // Only sound and info frames are handed out: the pictures need not even be read.
    const int result =
        reader->OpenWithoutVideo(pluginName, fileName, channel, param, param != nullptr ? 1 : 0);
    if (result != 0) return result;
    reader_ = std::move(reader);
    return 0;
}

int CGpsSeparation::SetMsgCallBack(TRIMEL_USER user, TRIMEL_GPSDataMsgCallBack callback) {
    msgSlot_.Set(user, callback);
    return 0;
}

int CGpsSeparation::SetFrameCallBack(TRIMEL_USER user, TRIMEL_GPSDataFrameCallBack callback) {
    frameSlot_.Set(user, callback);
    return 0;
}

void CGpsSeparation::OnFrame(int32_t type, const uint8_t *data, uint32_t length, uint64_t timestamp,
                             uintptr_t self) {
    reinterpret_cast<CGpsSeparation *>(self)->frameSlot_.Invoke(type, data, length, timestamp);
}

int CGpsSeparation::Start() {
    if (running_ || !reader_) return 1;
    // A thread that ended by itself is still to be joined before the next one starts.
    thread_.Stop();
    reader_->SetFrameCallback(&CGpsSeparation::OnFrame, reinterpret_cast<uintptr_t>(this));
    running_ = true;
    if (!trimel::Ok(thread_.Start(&CGpsSeparation::ThreadProc, this))) {
        running_ = false;
        return 1;
    }
    return 0;
}

int CGpsSeparation::Stop() {
    thread_.Stop();
    return 0;
}

int CGpsSeparation::Close() {
    Stop();
    if (reader_) {
        reader_->Close();
        reader_.reset();
    }
    return 0;
}

uint32_t CGpsSeparation::ThreadProc(void *self) {
    static_cast<CGpsSeparation *>(self)->Run();
    return 0;
}

void CGpsSeparation::Run() {
    // Each run has a stop event of its own, alive as long as this worker: the reader watches
    // it so that Stop need not wait for a long stretch of the recording without video.
    trimel::ManualResetEvent &stop = thread_.StopEvent();
    reader_->SetStopEvent(&stop);
    while (!stop.IsSet() && !reader_->EndOfFile() && reader_->ReadNext(CSrcFile::Mode::kRaw) != 0) {
    }
    reader_->SetStopEvent(nullptr);
    if (!stop.IsSet()) msgSlot_.Invoke(kMessageEnd, 0);
    running_ = false;
}
