#include "fuzz/support/plugin_reader.h"

#include <cstdint>
#include <cstring>

namespace trimel_fuzz {

namespace {

constexpr int kMaxReads = 4096;
constexpr int kMaxBackSteps = 256;
constexpr uint32_t kPlayModeRequest = 0xFF000022u;
constexpr uint32_t kInfoScanRequest = 0xFF000011u;

// Reads every byte of a frame, so a frame that points outside its buffer is caught.
void Touch(const FOLIX_FRAME &frame, const PluginExtras &extras) {
    if (frame.length == 0) return;
    if (frame.data == nullptr) __builtin_trap();
    uint32_t sum = 0;
    for (uint32_t i = 0; i < frame.length; ++i) sum += frame.data[i];
    volatile uint32_t sink = sum;
    (void)sink;
    if (extras.checkWaterMark && (frame.type == FOLIX_FRAME_INFO || frame.type == FOLIX_FRAME_KEY))
        extras.checkWaterMark(frame.data, frame.length);
}

// Reads forward until the end or kMaxReads; returns the last video frame's time.
uint64_t ReadForward(FOLIX_HANDLE handle, const PluginExtras &extras) {
    uint64_t lastVideo = 0;
    for (int i = 0; i < kMaxReads; ++i) {
        FOLIX_FRAME first, second;
        std::memset(&first, 0, sizeof first);
        std::memset(&second, 0, sizeof second);
        second.type = (i % 3 == 0) ? kPlayModeRequest : (i % 3 == 1 ? kInfoScanRequest : 0);
        if (FOLIX_FEReadFrame(handle, &first, &second) != 0) break;
        Touch(first, extras);
        Touch(second, extras);
        if (first.length && first.type <= FOLIX_FRAME_VIDEO) lastVideo = first.timestamp;
    }
    return lastVideo;
}

void StepBack(FOLIX_HANDLE handle, FOLIX_FEForwardIFrame_t step, const PluginExtras &extras) {
    for (int i = 0; i < kMaxBackSteps; ++i) {
        FOLIX_FRAME first, second;
        if (step(handle, &first, &second) != 0) break;
        Touch(first, extras);
        Touch(second, extras);
    }
}

}  // namespace

void ReadRecording(const char *path, int channel, const PluginExtras &extras, bool checkName) {
    if (checkName) FOLIX_CheckFileName(path);
    FOLIX_HANDLE handle = 0;
    if (FOLIX_FEOpenFile(path, channel, nullptr, 0, 0, &handle) != 0) return;

    FOLIX_FILEINFO info;
    const bool haveInfo = FOLIX_FEGetFileInfo(handle, &info) == 0;
    uint8_t terminal[100];
    FOLIX_FEGetTerminalInfo(handle, terminal);
    alignas(4) uint8_t ioNames[4 + 32 * 64];
    FOLIX_FEGetIOName(handle, ioNames);
    FOLIX_WAVEFORMATEX wave;
    uint32_t extra = 0;
    int32_t codec = 0, param = 0, videoCodec = 0;
    FOLIX_FEGetWaveFormat(handle, &wave, &extra, &codec, &param);
    FOLIX_FEGetVideoDecode(handle, &videoCodec);

    const uint64_t last = ReadForward(handle, extras);
    // Into the middle of what was read (or of the file's own times), then forward again.
    const uint64_t begin = haveInfo ? info.beginTimestamp : 0;
    const uint64_t middle = last > begin ? begin + (last - begin) / 2 : begin;
    FOLIX_FESeekIFrame(handle, uint32_t(middle), uint32_t(middle >> 32));
    ReadForward(handle, extras);
    StepBack(handle, FOLIX_FEForwardIFrame, extras);
    if (extras.backwardIFrame) {
        FOLIX_FESeekIFrame(handle, uint32_t(last), uint32_t(last >> 32));
        StepBack(handle, extras.backwardIFrame, extras);
    }
    FOLIX_FESeekBegin(handle);
    ReadForward(handle, extras);
    if (FOLIX_FECloseFile(handle) != 0) __builtin_trap();
}

}  // namespace trimel_fuzz
