#include "kwn_file.h"

#include <climits>
#include <cstring>

#include "folix_kwn.h"
#include "plugins/common/recording_info.h"

namespace folix {
namespace {

void PutFrame(FOLIX_FRAME &out, const CGrecReader::Frame &f) {
    out.timestamp = f.timestampUs;
    out.data = f.data;
    out.length = f.length;
    out.reserved = 0;
    out.type = f.type;
}

// The decoder the library should use for a recording's sound, and its parameter.
void AudioDecoderOf(grec::AudioCodec audio, int32_t &codec, int32_t &param) {
    codec = -2;  // no sound, no decoder
    param = 0;
    switch (audio) {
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
}

}  // namespace

int CKwnFile::Open(const char *path, int channel, std::shared_ptr<CPluginFile> &file) {
    auto kwn = std::make_shared<CKwnFile>();
    const int rc = kwn->reader_.Open(path, channel);
    if (rc == CGrecReader::kOpened) file = std::move(kwn);
    return rc;
}

int CKwnFile::GetFileInfo(FOLIX_FILEINFO &info) const {
    info = FOLIX_FILEINFO{};
    info.beginTime = CRecordingInfo::ToSystemTime(reader_.BeginUs());
    const uint64_t ms = (reader_.EndUs() - reader_.BeginUs()) / 1000;
    info.durationMs = int32_t(ms > INT32_MAX ? INT32_MAX : ms);
    info.value20 = reader_.Header().channels;
    info.value24 = uint32_t(reader_.Keys().size());
    info.beginTimestamp = reader_.BeginUs();
    info.endTimestamp = reader_.EndUs();
    info.frameRate = reader_.Header().frameRate;
    info.videoCodec = uint8_t(reader_.Header().videoCodec);
    return 0;
}

int CKwnFile::GetTerminalInfo(FOLIX_TERMINALINFO &info) const {
    static_assert(sizeof info == grec::kTerminalInfoSize);
    std::memcpy(&info, reader_.Header().terminalInfo, sizeof info);
    return 0;
}

// What the decoders put out: 16-bit PCM at the recording's rate and channel count.
int CKwnFile::GetWaveFormat(FOLIX_WAVEFORMATEX &format, uint32_t &extra, int32_t &codec,
                            int32_t &param) const {
    const grec::Header &h = reader_.Header();
    AudioDecoderOf(h.audioCodec, codec, param);
    const uint16_t channels = h.audioChannels ? h.audioChannels : 1;
    const uint32_t rate = h.sampleRate ? h.sampleRate : 8000;
    format = FOLIX_WAVEFORMATEX{};
    format.wFormatTag = 1;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = uint16_t(channels * 2);
    format.nAvgBytesPerSec = rate * channels * 2;
    extra = 0;
    return 0;
}

int CKwnFile::GetVideoCodec(int32_t &codec) const {
    codec = int32_t(reader_.Header().videoCodec);
    return 0;
}

int CKwnFile::GetIoNames(void *ioNames) const {
    static_assert(sizeof(KWN_IONAMES::names) == grec::kIoNamesSize);
    KWN_IONAMES names{};
    names.count = int32_t(grec::kIoNameCount);
    std::memcpy(names.names, reader_.Header().ioNames, sizeof(names.names));
    std::memcpy(ioNames, &names, sizeof(names));
    return 0;
}

int CKwnFile::SeekBegin() {
    reader_.SeekBegin();
    return 0;
}

int CKwnFile::SeekIFrame(uint64_t timestamp) { return reader_.SeekKey(timestamp) ? 0 : 1; }

int CKwnFile::ReadFrame(FOLIX_FRAME &first, FOLIX_FRAME &second, uint32_t request) {
    const bool infoOnly = request == FOLIX_REQUEST_INFO_ONLY;
    CGrecReader::Frame a, b;
    if (!reader_.Next(a, 0, infoOnly)) return 1;
    PutFrame(first, a);
    if (!infoOnly && reader_.NextBeside(a.type, b, 1)) PutFrame(second, b);
    return 0;
}

int CKwnFile::SetFrameTypes(uint32_t types) {
    reader_.SetFrameTypes(types);
    return 0;
}

int CKwnFile::ForwardIFrame(FOLIX_FRAME &first, FOLIX_FRAME & /*second*/) {
    CGrecReader::Frame key;
    if (!reader_.PreviousKey(key)) return 1;
    PutFrame(first, key);
    return 0;
}

}  // namespace folix
