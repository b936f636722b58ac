/*
 * Runs ffmpeg and ffprobe for the tests and loads a plugin library to read frames from. Make
 * produces a media file in the scratch folder; Probe and DecodeErrors turn the tools' text output
 * into values a test can compare. Plugin binds its function pointers in the constructor, and
 * ReadOnce and ReadAll then pull frames through them into vectors the test owns. A failed tool,
 * load or read shows up as a returned value or a null pointer, so callers have to check.
 */
#include "plugins/media_tool.h"

#include "plugins/common/annexb_splitter.h"

#include "support/test_scratch.h"

#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace trimel_test {

std::string TmpPath(const std::string &name) { return (ScratchFolder("plugins") / name).string(); }

std::string Make(const std::string &name, const std::vector<std::string> &args) {
    std::vector<std::string> argv = args;
    const std::string path = TmpPath(name);
    argv.push_back(path);
    return Ffmpeg(argv) ? path : std::string();
}

namespace {
int64_t ToInt(const std::string &v) { return v == "N/A" || v.empty() ? INT64_MIN : std::stoll(v); }
double ToDouble(const std::string &v) { return v == "N/A" || v.empty() ? 0.0 : std::stod(v); }
}  // namespace

std::vector<Packet> Probe(const std::string &path, const std::string &stream) {
    std::string text;
    RunProgram({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                "packet=pts,dts,pts_time,dts_time,size,flags", "-of", "compact=p=0", path},
               &text);
    std::vector<Packet> packets;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("size=") == std::string::npos) continue;  // side-data lines
        Packet p;
        std::istringstream fields(line);
        std::string field;
        // A line such as pts=0|dts=-512|flags=K__ is cut at each bar, then at the first equals
        // sign; fields with other keys are ignored.
        while (std::getline(fields, field, '|')) {
            const size_t eq = field.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
            if (key == "pts")
                p.pts = ToInt(value);
            else if (key == "dts")
                p.dts = ToInt(value);
            else if (key == "pts_time")
                p.ptsTime = ToDouble(value);
            else if (key == "dts_time")
                p.dtsTime = ToDouble(value);
            else if (key == "size")
                p.size = ToInt(value);
            else if (key == "flags")
                p.key = !value.empty() && value[0] == 'K';
        }
        packets.push_back(p);
    }
    return packets;
}

std::string DecodeErrors(const std::string &path) {
    std::string text;
    // The null muxer decodes without writing a file. The added text makes a nonzero exit visible
    // even if ffmpeg printed nothing.
    if (RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"}, &text,
                   true) != 0)
        text += "(ffmpeg failed)";
    return text;
}

uint8_t ParamKinds(bool h265, const std::vector<uint8_t> &data) {
    uint8_t kinds = 0;
    folix::CAnnexBSplitter splitter(h265 ? folix::VideoCodec::H265 : folix::VideoCodec::H264);
    splitter.SetNalSink(
        [&kinds](const folix::CAnnexBSplitter::NalUnit &nal) { kinds |= nal.paramSet; });
    splitter.Feed(data.data(), data.size());
    splitter.Finish();
    return kinds;
}

bool WriteFile(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that the file is closed after a short write too; it also reports
    // buffered data that could not be written.
    return std::fclose(f) == 0 && ok;
}

Plugin::Plugin(const std::string &name) {
    const std::string path =
        std::string(TRIMEL_LIB_DIR) + "/plugin/folix_" + name + "/libfolix_" + name + ".so";
    // When the load fails, the function pointers stay null and the destructor has nothing to call.
    module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        error = dlerror();
        return;
    }
// Here name is the macro's parameter, not the constructor's argument: FEReadFrame is assigned from
// the symbol FOLIX_FEReadFrame.
#define TEST_PLUGIN_RESOLVE(name) \
    name = reinterpret_cast<FOLIX_##name##_t>(dlsym(module, "FOLIX_" #name));
    FOLIX_FUNCTIONS(TEST_PLUGIN_RESOLVE)
#undef TEST_PLUGIN_RESOLVE
    if (Initialize) Initialize();
}

Plugin::~Plugin() {
    // The library stays loaded (dlopen counts the loads): a leak report then still names
    // the plugin's functions.
    if (module && UnInitialize) UnInitialize();
}

int ReadOnce(FOLIX_FEReadFrame_t read, FOLIX_HANDLE handle, std::vector<Frame> &frames,
             uint32_t request) {
    // The records start zeroed, so one the plugin leaves unfilled has length 0 and is skipped
    // below.
    FOLIX_FRAME first{}, second{};
    second.type = request;
    const int rc = read(handle, &first, &second);
    if (rc != 0) return rc;
    for (const FOLIX_FRAME *f : {&first, &second}) {
        if (f->length == 0) continue;
        Frame frame;
        frame.timestamp = f->timestamp;
        frame.type = f->type;
        frame.data.assign(f->data, f->data + f->length);
        frames.push_back(std::move(frame));
    }
    return 0;
}

std::vector<Frame> ReadAll(const Plugin &plugin, FOLIX_HANDLE handle, size_t limit) {
    std::vector<Frame> frames;
    // The limit stops a plugin that never reports an end. A read error ends the loop just like the
    // end of the file.
    for (size_t i = 0; i < limit; ++i) {
        if (ReadOnce(plugin.FEReadFrame, handle, frames) != 0) break;
    }
    return frames;
}

}  // namespace trimel_test
