// libfolix_kwn.so: the FOLIX_* functions over .grec files. Each open handle is a CKwnFile in
// the plugin's handle registry, so a stale or foreign handle gives 1 instead of a crash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "folix.h"
#include "folix_kwn.h"
#include "grec_reader.h"
#include "plugins/common/handle_registry.h"
#include "recorder_folder.h"
#include "watermark_key.h"

namespace {

struct CKwnFile {
    CGrecReader reader;
};

folix::CHandleRegistry<CKwnFile> &Files() {
    static folix::CHandleRegistry<CKwnFile> files;
    return files;
}

// The file of a live handle (kept alive while in use), or null for a stale or made-up one.
std::shared_ptr<CKwnFile> Lookup(FOLIX_HANDLE handle) { return Files().Find(handle); }

void PutFrame(FOLIX_FRAME *out, const CGrecReader::Frame &f) {
    out->timestamp = f.timestampUs;
    out->data = f.data;
    out->length = f.length;
    out->reserved = 0;
    out->type = f.type;
}

void ClearFrame(FOLIX_FRAME *out) {
    if (out) *out = FOLIX_FRAME{};
}

FOLIX_SYSTEMTIME ToSystemTime(uint64_t us) {
    FOLIX_SYSTEMTIME st{};
    const time_t secs = time_t(us / 1000000);
    struct tm t {};
    if (!gmtime_r(&secs, &t)) return st;
    st.wYear = uint16_t(t.tm_year + 1900);
    st.wMonth = uint16_t(t.tm_mon + 1);
    st.wDayOfWeek = uint16_t(t.tm_wday);
    st.wDay = uint16_t(t.tm_mday);
    st.wHour = uint16_t(t.tm_hour);
    st.wMinute = uint16_t(t.tm_min);
    st.wSecond = uint16_t(t.tm_sec);
    st.wMilliseconds = uint16_t(us / 1000 % 1000);
    return st;
}

template <typename Item>
int WriteResults(const std::vector<Item> &found, FOLIX_VALUE items, FOLIX_VALUE count) {
    auto *n = reinterpret_cast<uint32_t *>(count);
    const uint32_t capacity = *n;
    auto *out = reinterpret_cast<Item *>(items);
    if (capacity && !out) return 1;
    for (size_t i = 0; i < found.size() && i < capacity; ++i) out[i] = found[i];
    *n = uint32_t(found.size());
    return 0;
}

// Checks the values shared by the searches; 0 when they can be used.
int CheckQuery(FOLIX_VALUE query, FOLIX_VALUE count) {
    const auto *q = reinterpret_cast<const KWN_SEARCH *>(query);
    if (!q || !q->folder || !count) return 1;
    if (!CRecorderFolder(q->folder).IsRecorderFolder()) return 2;
    return 0;
}

int CopyBytes(int from, int to) {
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(from, buf, sizeof(buf));
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return 1;
            done += w;
        }
    }
}

}  // namespace

extern "C" {

FOLIX_EXPORT int FOLIX_Initialize(void) {
    CWatermarkKey::Instance().Reset();
    return 0;
}

FOLIX_EXPORT int FOLIX_UnInitialize(void) {
    CWatermarkKey::Instance().Reset();
    return 0;
}

FOLIX_EXPORT int FOLIX_CheckFileName(const char *path) {
    if (!path) return 1;
    try {
        CGrecReader reader;
        return reader.Open(path, 0) == CGrecReader::kOpened ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

FOLIX_EXPORT int FOLIX_FEOpenFile(const char *path, int channel, const FOLIX_OPENPARAM *, int, int,
                                  FOLIX_HANDLE *handle) {
    if (!path || !handle) return 1;
    try {
        auto file = std::make_shared<CKwnFile>();
        const int rc = file->reader.Open(path, channel);
        if (rc != CGrecReader::kOpened) return rc;
        *handle = Files().Add(std::move(file));
        return 0;
    } catch (...) {
        return 2;
    }
}

FOLIX_EXPORT int FOLIX_FECloseFile(FOLIX_HANDLE handle) {
    try {
        return Files().Remove(handle) ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

FOLIX_EXPORT int FOLIX_FESeekBegin(FOLIX_HANDLE handle) {
    const auto file = Lookup(handle);
    if (!file) return 1;
    file->reader.SeekBegin();
    return 0;
}

FOLIX_EXPORT int FOLIX_FEGetFileInfo(FOLIX_HANDLE handle, FOLIX_FILEINFO *info) {
    const auto file = Lookup(handle);
    if (!file || !info) return 1;
    const auto &r = file->reader;
    *info = FOLIX_FILEINFO{};
    info->beginTime = ToSystemTime(r.BeginUs());
    const uint64_t ms = (r.EndUs() - r.BeginUs()) / 1000;
    info->durationMs = int32_t(ms > INT32_MAX ? INT32_MAX : ms);
    info->value20 = r.Header().channels;
    info->value24 = uint32_t(r.Keys().size());
    info->beginTimestamp = r.BeginUs();
    info->endTimestamp = r.EndUs();
    info->frameRate = r.Header().frameRate;
    info->videoCodec = uint8_t(r.Header().videoCodec);
    return 0;
}

FOLIX_EXPORT int FOLIX_FEGetVideoDecode(FOLIX_HANDLE handle, int32_t *videoCodec) {
    const auto file = Lookup(handle);
    if (!file || !videoCodec) return 1;
    *videoCodec = int32_t(file->reader.Header().videoCodec);
    return 0;
}

FOLIX_EXPORT int FOLIX_FEGetTerminalInfo(FOLIX_HANDLE handle, void *terminalInfo100) {
    const auto file = Lookup(handle);
    if (!file || !terminalInfo100) return 1;
    std::memcpy(terminalInfo100, file->reader.Header().terminalInfo, grec::kTerminalInfoSize);
    return 0;
}

FOLIX_EXPORT int FOLIX_FEGetIOName(FOLIX_HANDLE handle, void *ioNames) {
    const auto file = Lookup(handle);
    if (!file || !ioNames) return 1;
    static_assert(sizeof(KWN_IONAMES::names) == grec::kIoNamesSize);
    KWN_IONAMES names{};
    names.count = int32_t(grec::kIoNameCount);
    std::memcpy(names.names, file->reader.Header().ioNames, sizeof(names.names));
    std::memcpy(ioNames, &names, sizeof(names));
    return 0;
}

FOLIX_EXPORT int FOLIX_FEGetWaveFormat(FOLIX_HANDLE handle, FOLIX_WAVEFORMATEX *format,
                                       uint32_t *extra, int32_t *audioCodec, int32_t *audioParam) {
    const auto file = Lookup(handle);
    if (!file) return 1;
    const auto &h = file->reader.Header();
    int32_t codec = -2, param = 0;  // -2: no sound, no decoder
    switch (h.audioCodec) {
        case grec::AudioCodec::Alaw:
            codec = FOLIX_ACODEC_G711_ALAW;
            break;
        case grec::AudioCodec::Ulaw:
            codec = FOLIX_ACODEC_G711_ULAW;
            break;
        case grec::AudioCodec::Aac:
            codec = FOLIX_ACODEC_AAC;
            break;
        case grec::AudioCodec::Pcm16:
            codec = FOLIX_ACODEC_NONE;
            break;
        case grec::AudioCodec::G726_32:
            codec = 2, param = 5;
            break;
        case grec::AudioCodec::Adpcm:
            codec = 1;
            break;
        case grec::AudioCodec::None:
            break;
    }
    // What the decoders put out: 16-bit PCM at the recording's rate and channel count.
    const uint16_t channels = h.audioChannels ? h.audioChannels : 1;
    const uint32_t rate = h.sampleRate ? h.sampleRate : 8000;
    if (format) {
        *format = FOLIX_WAVEFORMATEX{};
        format->wFormatTag = 1;
        format->nChannels = channels;
        format->nSamplesPerSec = rate;
        format->wBitsPerSample = 16;
        format->nBlockAlign = uint16_t(channels * 2);
        format->nAvgBytesPerSec = rate * channels * 2;
    }
    if (extra) *extra = 0;
    if (audioCodec) *audioCodec = codec;
    if (audioParam) *audioParam = param;
    return 0;
}

FOLIX_EXPORT int FOLIX_FEReadFrame(FOLIX_HANDLE handle, FOLIX_FRAME *first, FOLIX_FRAME *second) {
    const auto file = Lookup(handle);
    if (!file || !first || !second) return 1;
    try {
        const bool infoOnly = second->type == FOLIX_REQUEST_INFO_ONLY;
        ClearFrame(first);
        ClearFrame(second);
        CGrecReader::Frame a, b;
        if (!file->reader.Next(a, 0, infoOnly)) return 1;
        PutFrame(first, a);
        // Video and the audio or info frame beside it come out together.
        if (!infoOnly && file->reader.NextBeside(a.type, b, 1)) PutFrame(second, b);
        return 0;
    } catch (...) {
        return 1;
    }
}

FOLIX_EXPORT int FOLIX_FEForwardIFrame(FOLIX_HANDLE handle, FOLIX_FRAME *first,
                                       FOLIX_FRAME *second) {
    const auto file = Lookup(handle);
    if (!file || !first || !second) return 1;
    try {
        ClearFrame(first);
        ClearFrame(second);
        CGrecReader::Frame key;
        if (!file->reader.PreviousKey(key)) return 1;
        PutFrame(first, key);
        return 0;
    } catch (...) {
        return 1;
    }
}

FOLIX_EXPORT int FOLIX_FEBackwardIFrame(FOLIX_HANDLE handle, FOLIX_FRAME *first,
                                        FOLIX_FRAME *second) {
    return FOLIX_FEForwardIFrame(handle, first, second);
}

FOLIX_EXPORT int FOLIX_FESeekIFrame(FOLIX_HANDLE handle, uint32_t timeLow, uint32_t timeHigh) {
    const auto file = Lookup(handle);
    if (!file) return 1;
    return file->reader.SeekKey(uint64_t(timeHigh) << 32 | timeLow) ? 0 : 1;
}

FOLIX_EXPORT int FOLIX_CheckWaterMark(const uint8_t *data, uint32_t length) {
    if (!data || !length) return 1;
    try {
        return CWatermarkKey::Instance().Verify(data, length) ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

// Copies into a temporary file beside the destination and renames it into place, so the
// destination name never shows a half copy. With failIfExists the final step is a link,
// which fails atomically when the name has appeared meanwhile.
FOLIX_EXPORT int FOLIX_FECopyFile(const char *source, const char *destination, int failIfExists) {
    if (!source || !destination || FOLIX_CheckFileName(source) != 0) return 1;
    try {
        struct stat st {};
        if (failIfExists && ::lstat(destination, &st) == 0) return 1;
        const int in = ::open(source, O_RDONLY | O_CLOEXEC);
        if (in < 0) return 1;
        std::string temp = std::string(destination) + ".partXXXXXX";
        const int out = ::mkostemp(temp.data(), O_CLOEXEC);
        if (out < 0) {
            ::close(in);
            return 1;
        }
        const mode_t mask = ::umask(0);
        ::umask(mask);
        bool ok = CopyBytes(in, out) == 0 && ::fchmod(out, 0666 & ~mask) == 0 && ::fsync(out) == 0;
        ok = (::close(out) == 0) && ok;
        ::close(in);
        if (ok) {
            if (failIfExists) {
                ok = ::link(temp.c_str(), destination) == 0;
                ::unlink(temp.c_str());
            } else {
                ok = ::rename(temp.c_str(), destination) == 0;
            }
        }
        if (!ok) ::unlink(temp.c_str());
        return ok ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

FOLIX_EXPORT int FOLIX_CheckFolder(FOLIX_VALUE folder, FOLIX_VALUE, FOLIX_VALUE, FOLIX_VALUE,
                                   FOLIX_VALUE, FOLIX_VALUE) {
    const char *root = reinterpret_cast<const char *>(folder);
    if (!root) return 1;
    try {
        return CRecorderFolder(root).IsRecorderFolder() ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

FOLIX_EXPORT int FOLIX_SearchDay(FOLIX_VALUE folder, FOLIX_VALUE yearMonth, FOLIX_VALUE dayMask) {
    const char *root = reinterpret_cast<const char *>(folder);
    auto *mask = reinterpret_cast<uint32_t *>(dayMask);
    const int year = int(yearMonth / 100), month = int(yearMonth % 100);
    if (!root || !mask || month < 1 || month > 12 || year < 1970 || year > 9999) return 1;
    try {
        CRecorderFolder rec(root);
        if (!rec.IsRecorderFolder()) return 2;
        *mask = rec.DaysWithRecordings(year, month);
        return 0;
    } catch (...) {
        return 1;
    }
}

FOLIX_EXPORT int FOLIX_SearchFile(FOLIX_VALUE query, FOLIX_VALUE items, FOLIX_VALUE count) {
    try {
        if (const int rc = CheckQuery(query, count)) return rc;
        const auto &q = *reinterpret_cast<const KWN_SEARCH *>(query);
        return WriteResults(CRecorderFolder(q.folder).Files(q, 0, false), items, count);
    } catch (...) {
        return 1;
    }
}

FOLIX_EXPORT int FOLIX_SearchAlarmFile(FOLIX_VALUE kindMask, FOLIX_VALUE query, FOLIX_VALUE items,
                                       FOLIX_VALUE count) {
    try {
        if (const int rc = CheckQuery(query, count)) return rc;
        const auto &q = *reinterpret_cast<const KWN_SEARCH *>(query);
        return WriteResults(CRecorderFolder(q.folder).Files(q, uint32_t(kindMask), true), items,
                            count);
    } catch (...) {
        return 1;
    }
}

FOLIX_EXPORT int FOLIX_SearchEvent(FOLIX_VALUE query, FOLIX_VALUE events, FOLIX_VALUE count) {
    try {
        if (const int rc = CheckQuery(query, count)) return rc;
        const auto &q = *reinterpret_cast<const KWN_SEARCH *>(query);
        return WriteResults(CRecorderFolder(q.folder).Events(q), events, count);
    } catch (...) {
        return 1;
    }
}

}  // extern "C"
