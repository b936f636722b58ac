#include "access/recording_chain.h"

#include <cstring>
#include <fstream>

#include "common/debug_trace.h"
#include "common/logger.h"

namespace {

// Trip lists are small: a day of one-minute files is 1440 lines.
constexpr size_t kMaxParts = 100000;
constexpr size_t kMaxLine = 4096;

}  // namespace

bool CFolixChain::ReadList(const char *path, std::vector<std::string> &parts) {
    parts.clear();
    if (!path) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char head[16] = {};
    in.read(head, std::streamsize(std::strlen(kListMagic)));
    if (std::strncmp(head, kListMagic, std::strlen(kListMagic)) != 0) return false;
    std::string folder = path;
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    std::string line;
    std::getline(in, line);  // the rest of the first line
    while (std::getline(in, line) && parts.size() < kMaxParts) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || line.size() > kMaxLine) continue;
        parts.push_back(line[0] == '/' ? line : folder + line);
    }
    return true;
}

CFolixChain::~CFolixChain() { Close(); }

int CFolixChain::Open(const std::vector<std::string> &parts, Opener opener) {
    opener_ = std::move(opener);
    int firstFailure = 1;
    bool anyOpened = false;
    for (const std::string &path : parts) {
        int result = 1;
        std::unique_ptr<CFolix> part = opener_(path, &result);
        FOLIX_FILEINFO info{};
        if (!part || part->GetFileInfo(&info) != 0) {
            if (part) part->Close();
            if (!anyOpened && firstFailure == 1) firstFailure = part ? 1 : result;
            skipped_.push_back(path);
            CLogger::Instance().Write(2, "CFolixChain: %s cannot be read; the trip skips it",
                                      path.c_str());
            DebugTrace("CFolixChain: skipped %s (%d)", path.c_str(), result);
            continue;
        }
        part->Close();
        if (!anyOpened) info_ = info;
        anyOpened = true;
        parts_.push_back({path, info.beginTimestamp, info.endTimestamp});
    }
    if (!anyOpened) return firstFailure ? firstFailure : 1;
    CAutoLock hold(&partLock_);
    info_.endTimestamp = parts_.back().endUs;
    const uint64_t span =
        info_.endTimestamp > info_.beginTimestamp ? info_.endTimestamp - info_.beginTimestamp : 0;
    info_.durationMs = span / 1000 > 0x7fffffff ? 0x7fffffff : int32_t(span / 1000);
    const int selected = Select(0);
    // Plugin file names are the manager's and live as long as it does.
    if (selected == 0) pluginName_ = file_->GetPluginFileName();
    return selected;
}

int CFolixChain::Select(size_t index) {
    if (file_ && current_ == index) return 0;
    if (file_) file_->Close();
    file_.reset();
    int result = 1;
    file_ = opener_(parts_[index].path, &result);
    current_ = index;
    // A plugin that cannot pass over frame types hands them all out; the reader drops them.
    if (file_ && frameTypes_ != 0) static_cast<void>(file_->SetFrameTypes(frameTypes_));
    return file_ ? 0 : result;
}

int CFolixChain::Close() {
    CAutoLock hold(&partLock_);
    if (file_) file_->Close();
    file_.reset();
    return 0;
}

int CFolixChain::GetFileInfo(FOLIX_FILEINFO *info) {
    if (!info) return 1;
    *info = info_;
    return 0;
}

int CFolixChain::GetWaveFormat(FOLIX_WAVEFORMATEX *format, uint32_t *extra, int32_t *audioCodec,
                               int32_t *audioParam) {
    CAutoLock hold(&partLock_);
    return file_ ? file_->GetWaveFormat(format, extra, audioCodec, audioParam) : 1;
}

int CFolixChain::GetIOName(void *ioNames) {
    CAutoLock hold(&partLock_);
    return file_ ? file_->GetIOName(ioNames) : 1;
}

int CFolixChain::GetTerminalInfo(void *terminalInfo100) {
    CAutoLock hold(&partLock_);
    return file_ ? file_->GetTerminalInfo(terminalInfo100) : 1;
}

int32_t CFolixChain::GetVideoCodec() {
    CAutoLock hold(&partLock_);
    return file_ ? file_->GetVideoCodec() : 0;
}

int CFolixChain::SeekBegin() {
    CAutoLock hold(&partLock_);
    if (parts_.empty()) return 1;
    // A part that opened at the trip's open but not now is passed over like a damaged one.
    for (size_t i = 0; i < parts_.size(); ++i)
        if (Select(i) == 0) return file_->SeekBegin();
    return 1;
}

int CFolixChain::SeekIFrame(uint64_t timestamp) {
    CAutoLock hold(&partLock_);
    if (parts_.empty()) return 1;
    // The part holding the time: the last one beginning at or before it.
    size_t index = 0;
    while (index + 1 < parts_.size() && parts_[index + 1].beginUs <= timestamp) ++index;
    for (; index < parts_.size(); ++index)
        if (Select(index) == 0) return file_->SeekIFrame(timestamp);
    return 1;
}

int CFolixChain::ReadFrame(FOLIX_FRAME *first, FOLIX_FRAME *second) {
    CAutoLock hold(&partLock_);
    const uint32_t request = second ? second->type : 0;
    for (;;) {
        if (!file_) return 1;
        if (second) second->type = request;
        const int result = file_->ReadFrame(first, second);
        if (result == 0) return 0;
        // Info-only reads must not move the pictures' position: they end with the part.
        if (request == FOLIX_REQUEST_INFO_ONLY) return result;
        size_t next = current_ + 1;
        while (next < parts_.size() && Select(next) != 0) ++next;
        if (next >= parts_.size()) return result;
        if (file_->SeekBegin() != 0) return result;
    }
}

int CFolixChain::ForwardIFrame(FOLIX_FRAME *first, FOLIX_FRAME *second) {
    CAutoLock hold(&partLock_);
    // Key frames backwards within the part being read; the parts before it are reached
    // through SeekIFrame, which backward play positions with.
    return file_ ? file_->ForwardIFrame(first, second) : 1;
}

int CFolixChain::SetFrameTypes(uint32_t types) {
    CAutoLock hold(&partLock_);
    frameTypes_ = types;
    return file_ ? file_->SetFrameTypes(types) : 1;
}

bool CFolixChain::CheckWaterMark(const uint8_t *data, uint32_t length) {
    CAutoLock hold(&partLock_);
    return file_ ? file_->CheckWaterMark(data, length) : false;
}

const char *CFolixChain::GetPluginFileName() const { return pluginName_; }
