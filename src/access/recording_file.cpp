#include "access/recording_file.h"

#include <strings.h>

#include <cstring>

#include "access/folix_entity.h"

namespace {

constexpr int kNoEntity = 1;

void ClearLengths(FOLIX_FRAME *first, FOLIX_FRAME *second) {
    if (first) first->length = 0;
    if (second) second->length = 0;
}

}  // namespace

// Only the handle is cleared, not the entity, so a second Close still reaches the plugin, with
// handle 0.
int CFolix::Close() {
    const int result = entity_ ? entity_->FECloseFile(handle_) : kNoEntity;
    handle_ = 0;
    return result;
}

int CFolix::GetFileInfo(FOLIX_FILEINFO *info) {
    return entity_ ? entity_->FEGetFileInfo(handle_, info) : kNoEntity;
}

uint64_t CFolix::GetBeginTime() {
    FOLIX_FILEINFO info{};
    GetFileInfo(&info);
    return info.beginTimestamp;
}

int32_t CFolix::GetDuration() {
    FOLIX_FILEINFO info{};
    GetFileInfo(&info);
    return info.durationMs;
}

int CFolix::GetWaveFormat(FOLIX_WAVEFORMATEX *format, uint32_t *extra, int32_t *audioCodec,
                          int32_t *audioParam) {
    return entity_ ? entity_->FEGetWaveFormat(handle_, format, extra, audioCodec, audioParam)
                   : kNoEntity;
}

int CFolix::GetIOName(void *ioNames) {
    return entity_ ? entity_->FEGetIOName(handle_, ioNames) : kNoEntity;
}

int CFolix::GetTerminalInfo(void *terminalInfo100) {
    return entity_ ? entity_->FEGetTerminalInfo(handle_, terminalInfo100) : kNoEntity;
}

int CFolix::HasWatermark() {
    FOLIX_TERMINALINFO info{};
    GetTerminalInfo(&info);
    return info.watermark;
}

int32_t CFolix::GetVideoCodec() {
    int32_t codec = 0;
    if (entity_) entity_->FEGetVideoDecode(handle_, &codec);
    return codec;
}

int CFolix::SeekBegin() { return entity_ ? entity_->FESeekBegin(handle_) : kNoEntity; }

int CFolix::SeekIFrame(uint64_t timestamp) {
    if (!entity_) return kNoEntity;
    // The plugin takes the timestamp as two 32-bit halves, low half first: 0x100000002 goes as 2,
    // then 1.
    return entity_->FESeekIFrame(handle_, static_cast<uint32_t>(timestamp),
                                 static_cast<uint32_t>(timestamp >> 32));
}

int CFolix::SetFrameTypes(uint32_t types) {
    return entity_ ? entity_->FESetFrameTypes(handle_, types) : kNoEntity;
}

int CFolix::ReadFrame(FOLIX_FRAME *first, FOLIX_FRAME *second) {
    ClearLengths(first, second);
    return entity_ ? entity_->FEReadFrame(handle_, first, second) : kNoEntity;
}

int CFolix::ForwardIFrame(FOLIX_FRAME *first, FOLIX_FRAME *second) {
    ClearLengths(first, second);
    return entity_ ? entity_->FEForwardIFrame(handle_, first, second) : kNoEntity;
}

bool CFolix::CheckWaterMark(const uint8_t *data, uint32_t length) {
    // The plugin's code: 0 when the mark is valid.
    return entity_ && entity_->CheckWaterMark(data, length) == 0;
}

const char *CFolix::GetPluginFileName() const { return entity_ ? entity_->GetFileName() : nullptr; }

bool CFolix::IsMp4Name(const char *name) {
    if (!name) return false;
    const size_t length = strlen(name);
    return length > 4 && strcasecmp(name + length - 4, ".mp4") == 0;
}
