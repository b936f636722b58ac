/*
 * Loads a private copy of the plugin and makes recordings whose content is known frame by frame.
 * WriteSynthetic notes each frame in the expected lists in the same step that hands it to
 * CGrecWriter, and ReadAll gathers what the plugin returns in the same form, so a test can compare
 * both with one ==. The plugin is loaded once per process and shared, so settings written with
 * WriteIni stay in force for later tests until they are changed.
 */
#include "kwn_test_support.h"

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "grec_writer.h"
#include "info_frame.h"

namespace trimel_test {

// A failed copy throws, while a failed load returns false. RTLD_NOW makes a missing symbol fail
// here and not at the first call.
bool KwnPlugin::Load(const fs::path &dir) {
    folder = dir;
    fs::create_directories(dir);
    const fs::path copy = dir / "libfolix_kwn.so";
    fs::copy_file(KWN_PLUGIN_PATH, copy, fs::copy_options::overwrite_existing);
    lib = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
// For FEReadFrame this looks up "FOLIX_FEReadFrame". A function the library lacks becomes null;
// the return value covers three of them.
#define KWN_RESOLVE(name) \
    FOLIX_##name = reinterpret_cast<FOLIX_##name##_t>(dlsym(lib, "FOLIX_" #name));
    FOLIX_FUNCTIONS(KWN_RESOLVE)
#undef KWN_RESOLVE
    return FOLIX_FEReadFrame && FOLIX_FECopyFile && FOLIX_SearchEvent;
}

KwnPlugin::~KwnPlugin() {
    if (lib) dlclose(lib);
}

// An empty text removes the file. The stream is closed by the end of its statement, so the
// settings are complete on disk before FOLIX_Initialize runs.
void KwnPlugin::WriteIni(const std::string &text) const {
    const fs::path ini = folder / "libfolix_kwn.ini";
    if (text.empty()) {
        fs::remove(ini);
    } else {
        std::ofstream(ini) << text;
    }
    FOLIX_Initialize();
}

// Make the first call before starting threads, since only the construction of the static object is
// guarded, not the loading.
KwnPlugin &SharedPlugin() {
    static KwnPlugin plugin;
    if (!plugin.lib) {
        // One folder per test program: ctest may run them at once, and a loaded copy must not
        // be overwritten by another program.
        const bool loaded = plugin.Load(fs::path(TRIMEL_TEST_TMP) / "kwn" /
                                        (std::string("plugin-") + program_invocation_short_name));
        EXPECT_TRUE(loaded) << dlerror();
    }
    return plugin;
}

fs::path TmpDir(const std::string &name) {
    const fs::path dir = fs::path(TRIMEL_TEST_TMP) / "kwn" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Stops at the first nonzero result, be it the end or an error; a comparison with the expected
// list tells them apart.
std::vector<ReadFrame> ReadAll(const KwnPlugin &p, FOLIX_HANDLE h, uint32_t request) {
    std::vector<ReadFrame> out;
    for (int guard = 0; guard < 1000000; ++guard) {
        FOLIX_FRAME a{}, b{};
        // The second record's type carries the request in and the frame type out, so it is set
        // afresh for each read.
        b.type = request;
        if (p.FOLIX_FEReadFrame(h, &a, &b) != 0) break;
        for (const FOLIX_FRAME *f : {&a, &b})
            if (f->length) out.push_back({f->timestamp, f->type, {f->data, f->data + f->length}});
    }
    return out;
}

FOLIX_HANDLE OpenOk(const KwnPlugin &p, const fs::path &file, int channel) {
    FOLIX_HANDLE h = 0;
    EXPECT_EQ(p.FOLIX_FEOpenFile(file.c_str(), channel, nullptr, 0, 0, &h), 0) << file;
    return h;
}

// At each 20 ms step the info frame comes first, then each camera's video and audio. Tests rely on
// this order. One camera for 1 s gives 5 info, 25 video and 50 audio records.
Synthetic WriteSynthetic(const fs::path &file, int channels, int seconds, int gop, uint64_t beginUs,
                         bool finish) {
    Synthetic s;
    s.header.channels = uint8_t(channels);
    s.header.audioCodec = grec::AudioCodec::Alaw;
    s.header.sampleRate = 8000;
    s.header.audioChannels = 1;
    s.header.beginUs = beginUs;
    s.expected.resize(size_t(channels));
    CGrecWriter w;
    EXPECT_TRUE(w.Open(file.string(), s.header)) << w.Error();
    auto put = [&](int ch, uint8_t type, uint64_t t, std::vector<uint8_t> data) {
        EXPECT_TRUE(w.WriteFrame(uint8_t(ch), type, t, data.data(), data.size()));
        for (int c = 0; c < channels; ++c)
            if (c == ch || ch == grec::kAllChannels)
                s.expected[size_t(c)].push_back({t, type, data});
    };
    for (int ms = 0; ms < seconds * 1000; ms += 20) {
        const uint64_t t = beginUs + uint64_t(ms) * 1000;
        if (ms % 200 == 0) {
            CInfoFrame info;
            info.hasGps = true;
            info.gps.fix = 1;
            info.gps.latitude = 22.5 + ms / 1e6;
            info.gps.longitude = 113.25;
            put(grec::kAllChannels, grec::kInfo, t, info.Encode());
        }
        for (int ch = 0; ch < channels; ++ch) {
            if (ms % 40 == 0) {
                const int n = ms / 40;
                // Length and fill follow the frame number, so frame 3 has 103 bytes of value 3 and
                // a swapped frame is noticed.
                std::vector<uint8_t> v(size_t(100 + n % 50), uint8_t(n));
                v[0] = uint8_t(ch);
                put(ch, n % gop == 0 ? grec::kKey : grec::kVideo, t, v);
            }
            put(ch, grec::kAudio, t, std::vector<uint8_t>(160, uint8_t(0xD5 + ch)));
        }
    }
    if (finish) {
        EXPECT_TRUE(w.Finish()) << w.Error();
    } else {
        w.Abandon();
    }
    return s;
}

}  // namespace trimel_test
