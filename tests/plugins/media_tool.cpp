#include "plugins/media_tool.h"

#include "plugins/common/annexb_splitter.h"

#include "support/test_scratch.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char **environ;

namespace media_tool {

int Run(const std::vector<std::string> &argv, std::string *out, bool withErrors) {
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (out && pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (out && withErrors) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out) {
        close(pipeFds[1]);
        if (rc == 0) {
            char buffer[65536];
            ssize_t got = 0;
            while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) out->append(buffer, got);
        }
        close(pipeFds[0]);
    }
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string TmpPath(const std::string &name) {
    return (trimel_test::ScratchFolder("plugins") / name).string();
}

std::string Make(const std::string &name, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"ffmpeg", "-y", "-nostdin", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string path = TmpPath(name);
    argv.push_back(path);
    return Run(argv) == 0 ? path : std::string();
}

namespace {
int64_t ToInt(const std::string &v) { return v == "N/A" || v.empty() ? INT64_MIN : std::stoll(v); }
double ToDouble(const std::string &v) { return v == "N/A" || v.empty() ? 0.0 : std::stod(v); }
}  // namespace

std::vector<Packet> Probe(const std::string &path, const std::string &stream) {
    std::string text;
    Run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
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
    if (Run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"}, &text, true) != 0)
        text += "(ffmpeg failed)";
    return text;
}

std::string NmeaSentence(const std::string &body) {
    unsigned sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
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
    return std::fclose(f) == 0 && ok;
}

Plugin::Plugin(const std::string &name) {
    const std::string path =
        std::string(TRIMEL_LIB_DIR) + "/plugin/folix_" + name + "/libfolix_" + name + ".so";
    module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        error = dlerror();
        return;
    }
    auto get = [this](auto &fn, const char *symbol) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(module, symbol));
    };
    get(CheckFileName, "FOLIX_CheckFileName");
    get(FEOpenFile, "FOLIX_FEOpenFile");
    get(FECloseFile, "FOLIX_FECloseFile");
    get(FESeekBegin, "FOLIX_FESeekBegin");
    get(FEGetFileInfo, "FOLIX_FEGetFileInfo");
    get(FEGetTerminalInfo, "FOLIX_FEGetTerminalInfo");
    get(FEGetIOName, "FOLIX_FEGetIOName");
    get(FEGetWaveFormat, "FOLIX_FEGetWaveFormat");
    get(FEGetVideoDecode, "FOLIX_FEGetVideoDecode");
    get(FEReadFrame, "FOLIX_FEReadFrame");
    get(FEForwardIFrame, "FOLIX_FEForwardIFrame");
    get(FESeekIFrame, "FOLIX_FESeekIFrame");
    get(Initialize, "FOLIX_Initialize");
    get(UnInitialize, "FOLIX_UnInitialize");
    if (Initialize) Initialize();
}

Plugin::~Plugin() {
    // The library stays loaded (dlopen counts the loads): a leak report then still names
    // the plugin's functions.
    if (module && UnInitialize) UnInitialize();
}

int ReadOnce(FOLIX_FEReadFrame_t read, FOLIX_HANDLE handle, std::vector<Frame> &frames,
             uint32_t request) {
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
    for (size_t i = 0; i < limit; ++i) {
        if (ReadOnce(plugin.FEReadFrame, handle, frames) != 0) break;
    }
    return frames;
}

}  // namespace media_tool
