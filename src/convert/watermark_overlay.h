// The watermark overlay step: burns the watermark picture into a finished conversion output
// by running the ffmpeg program (argument vector, never a shell; working folder = the
// application directory), then puts the result in place of the output file with the
// output's sound and text chunks and header values kept. Runs on the thread that stops a
// conversion and blocks it until ffmpeg ends; no state is kept between calls, so any thread
// may call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/status.h"

struct WatermarkOverlayInputs {
    // The watermark picture loaded at start-up and the watermark switched on.
    bool pictureLoaded = false;
    bool enabled = false;
    // Application directory, ending with '/'; ffmpeg's working folder.
    std::string appDirectory;
    // Program started for the overlay ("ffmpeg" looked up in PATH unless a path is set).
    std::string ffmpegProgram = "ffmpeg";
    // Longest time ffmpeg may run, in ms (0: no limit); it is killed after that.
    uint32_t timeLimitMs = 0;
    // Saves the watermark picture scaled to width x height as a PNG file at path.
    std::function<bool(const std::string &path, int32_t width, int32_t height)> saveThemePicture;
};

// Settings key of libtrimel.ini (section "CONFIG") naming the ffmpeg program.
constexpr const char *kFfmpegSettingKey = "FFMPEG";

// The program named in the library settings file, "ffmpeg" when none is set.
std::string FfmpegProgramFromSettings();

// Overlays the watermark on the AVI file at outputPath (a relative path is taken from the
// current folder). kOk when the file was replaced; kSwitchedOff when the watermark is off or
// not loaded; another reason when the step failed (kRefused: no output or picture size;
// kWriteError: theme picture, input or result not writable; kNotFound: ffmpeg could not be
// run; kFailed: it failed; kTimedOut: it ran over its time limit), with the reason in *why
// when given. Except for kOk the output stays exactly as it was.
trimel::Status RunWatermarkOverlay(const WatermarkOverlayInputs &inputs, const char *outputPath,
                                   int32_t width, int32_t height, std::string *why = nullptr);
