#include "convert/watermark_overlay.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "common/logger.h"
#include "common/paths.h"
#include "common/platform/ini_file.h"
#include "convert/avi_video_swap.h"

extern char **environ;

namespace {

// ffmpeg's result must hold at least this much to count as a file.
constexpr off_t kMinResultSize = 16;

std::string ThemeName(int32_t width, int32_t height) {
    return "theme/" + std::to_string(width) + "_" + std::to_string(height) + ".png";
}

// Creates an empty file with a unique name built from pattern (six X then suffixLength
// characters); pattern receives the name. False when none could be made.
bool CreateUnique(std::string &pattern, int suffixLength) {
    const int fd = mkstemps(pattern.data(), suffixLength);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Makes the scaled watermark once per picture size. It is saved under a private name and
// moved into place, so a conversion running ffmpeg at the same moment never reads half a file.
bool EnsureThemePicture(const WatermarkOverlayInputs &inputs, int32_t width, int32_t height) {
    const std::string path = inputs.appDirectory + ThemeName(width, height);
    if (access(path.c_str(), F_OK) == 0) return true;
    if (!inputs.saveThemePicture || !trimel::MakeFolderPath(inputs.appDirectory + "theme/"))
        return false;
    // The private name keeps the extension, for savers that choose the type by it.
    std::string temporary = path.substr(0, path.size() - 4) + ".XXXXXX.png";
    if (!CreateUnique(temporary, 4)) return false;
    // Readable by everyone like any other file the library keeps under the application folder.
    const bool saved = inputs.saveThemePicture(temporary, width, height) &&
                       chmod(temporary.c_str(), 0644) == 0 &&
                       rename(temporary.c_str(), path.c_str()) == 0;
    if (!saved) unlink(temporary.c_str());
    return saved;
}

constexpr int kNotStarted = -1;
constexpr int kTimedOut = -2;
constexpr int kPollMs = 20;

// Waits for pid, at most limitMs (0: no limit); kills it when the limit passes. Its exit code,
// kTimedOut, or kNotStarted when it did not exit normally.
int WaitWithLimit(pid_t pid, uint32_t limitMs) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        const pid_t done = waitpid(pid, &status, limitMs == 0 ? 0 : WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return kNotStarted;
        if (done == 0 && std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return kTimedOut;
        }
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : kNotStarted;
}

// Runs argv with the working folder given, standard streams on /dev/null, and waits (at most
// limitMs, 0: no limit). The exit code, kNotStarted when the program could not run or did not
// exit normally, kTimedOut when it was killed at the limit.
int RunAndWait(const std::vector<std::string> &args, const std::string &folder, uint32_t limitMs) {
    std::vector<char *> argv;
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return kNotStarted;
    return WaitWithLimit(pid, limitMs);
}

bool LargeEnough(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && info.st_size >= kMinResultSize;
}

// Puts the overlaid pictures into a new file beside the output and moves it over the output,
// keeping the output's permissions.
bool ReplaceOutput(const std::string &output, const std::string &overlaid) {
    struct stat info {};
    if (stat(output.c_str(), &info) != 0) return false;
    std::string replacement = output + ".XXXXXX";
    const int fd = mkstemp(replacement.data());
    if (fd < 0) return false;
    fchmod(fd, info.st_mode & 07777);
    close(fd);
    const bool replaced = SwapAviVideo(output, overlaid, replacement) &&
                          rename(replacement.c_str(), output.c_str()) == 0;
    if (!replaced) unlink(replacement.c_str());
    return replaced;
}

}  // namespace

std::string FfmpegProgramFromSettings() {
    const std::string ini = trimel::GetLibraryIniPath(nullptr);
    const std::string program = trimel::IniReadString("CONFIG", kFfmpegSettingKey, "", ini);
    return program.empty() ? "ffmpeg" : program;
}

trimel::Status RunWatermarkOverlay(const WatermarkOverlayInputs &inputs, const char *outputPath,
                                   int32_t width, int32_t height, std::string *why) {
    using trimel::Status;
    if (!inputs.pictureLoaded || !inputs.enabled) return Status::kSwitchedOff;
    auto fail = [why](Status status, const std::string &reason) {
        CLogger::Instance().Write(3, "watermark overlay: %s", reason.c_str());
        if (why) *why = reason;
        return status;
    };
    if (!outputPath || !*outputPath) return fail(Status::kRefused, "no output file");
    if (width <= 0 || height <= 0 || inputs.appDirectory.empty())
        return fail(Status::kRefused, "no picture size or application folder");
    std::error_code error;
    const std::filesystem::path output = std::filesystem::absolute(outputPath, error);
    if (error || !output.has_filename()) return fail(Status::kRefused, "no output file name");
    if (!EnsureThemePicture(inputs, width, height))
        return fail(Status::kWriteError, "the theme picture could not be written");
    // ffmpeg writes into the Output folder under its working folder, under a name no other
    // conversion can take.
    const std::string outputFolder = inputs.appDirectory + "Output/";
    if (!trimel::MakeFolderPath(outputFolder)) return fail(Status::kWriteError, "no Output folder");
    const std::string suffix = "_" + output.filename().string();
    std::string result = outputFolder + "XXXXXX" + suffix;
    if (!CreateUnique(result, int(suffix.size())))
        return fail(Status::kWriteError, "no name for the result");
    const std::string resultName = result.substr(outputFolder.size());
    // ffmpeg would take the text chunks for video frames and re-time the pictures around
    // them, so it reads a copy without them; they are put back afterwards.
    std::string input = outputFolder + "XXXXXX_input.avi";
    if (!CreateUnique(input, 10) || !StripAviText(output.string(), input)) {
        unlink(input.c_str());
        unlink(result.c_str());
        return fail(Status::kWriteError, "the input for ffmpeg could not be written");
    }
    const std::string filter =
        "movie = ./" + ThemeName(width, height) + "[watermark]; [in][watermark] overlay = 0:0[out]";
    // "-f avi" keeps the result an AVI file whatever the output's name ends with.
    const int exitCode = RunAndWait({inputs.ffmpegProgram, "-i", input, "-c:v", "libx264", "-vf",
                                     filter, "-f", "avi", "./Output/" + resultName, "-y"},
                                    inputs.appDirectory, inputs.timeLimitMs);
    const bool replaced =
        exitCode == 0 && LargeEnough(result) && ReplaceOutput(output.string(), result);
    unlink(input.c_str());
    unlink(result.c_str());
    if (replaced) return Status::kOk;
    if (exitCode == kTimedOut)
        return fail(Status::kTimedOut, inputs.ffmpegProgram + " did not end within " +
                                           std::to_string(inputs.timeLimitMs / 1000) +
                                           " s and was stopped");
    if (exitCode == kNotStarted)
        return fail(Status::kNotFound, inputs.ffmpegProgram + " could not be run");
    if (exitCode != 0)
        return fail(Status::kFailed,
                    inputs.ffmpegProgram + " ended with " + std::to_string(exitCode));
    return fail(Status::kWriteError, "the overlaid file could not replace the output");
}
