// The watermark settings on any two pictures: the first part of an input is the watermark file
// (Theme/watermark.dat in the application directory), the rest a captured picture file that is
// stamped. The settings load only a file that reads as a picture; a stamp either replaces the
// captured file with a whole picture of the same size or leaves it byte for byte as it was.
// Input: a little-endian 16-bit length of the watermark part, a byte whose low bit asks for a
// JPEG stamp (else BMP), then the two parts.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/hooks.h"
#include "common/img_base.h"
#include "common/watermark_settings.h"
#include "fuzz/support/fuzz_files.h"

namespace {

// The application directory is the scratch folder: AppPath.INI beside the library's file
// there says so, and the watermark file goes into its Theme folder.
bool MakeApplicationFolder() {
    static const char kAppPath[] = "[APPPATH]\nSRC_TYPE=1\n";
    const std::string settings = trimel_fuzz::WriteScratchFile(
        "AppPath.INI", reinterpret_cast<const uint8_t *>(kAppPath), sizeof kAppPath - 1);
    if (settings.empty()) return false;
    const std::filesystem::path folder = std::filesystem::path(settings).parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder / "Theme", error);
    if (error) return false;
    trimel::hooks::SetLibraryFile((folder / "libtrimel.so").string());
    CWatermarkSettings::Instance().Enable(1);
    return true;
}

std::vector<uint8_t> ReadAll(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Pictures this large say nothing new about stamping and take long to stretch and save.
bool Small(const CImgBase &picture) {
    return int64_t(picture.Width()) * picture.Height() <= 256 * 1024;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 256 * 1024) return 0;
    static const bool ready = MakeApplicationFolder();
    if (!ready) __builtin_trap();
    const size_t wanted = trimel_fuzz::TakeLe16(data, size);
    if (size == 0) return 0;
    const bool jpeg = (data[0] & 1) != 0;
    ++data;
    --size;
    const size_t markSize = std::min(wanted, size);

    const std::string mark = trimel_fuzz::WriteScratchFile("Theme/watermark.dat", data, markSize);
    const std::string captured =
        trimel_fuzz::WriteScratchFile("captured", data + markSize, size - markSize);
    if (mark.empty() || captured.empty()) __builtin_trap();

    CImgBase markPicture, capturedPicture;
    const bool markLoads = trimel::Ok(markPicture.Load(mark.c_str()));
    const bool capturedLoads = trimel::Ok(capturedPicture.Load(captured.c_str()));
    if (!Small(markPicture) || !Small(capturedPicture)) return 0;

    CWatermarkSettings &settings = CWatermarkSettings::Instance();
    settings.Load();
    if ((settings.Loaded() == 1) != markLoads) __builtin_trap();
    if (markLoads != (settings.Picture() != nullptr)) __builtin_trap();

    const std::vector<uint8_t> before(data + markSize, data + size);
    const bool stamped = settings.StampPicture(captured.c_str(), jpeg ? 1 : 0);
    if (stamped) {
        // Only a loaded mark on a loaded picture is stamped, and the result reads back whole.
        if (!markLoads || !capturedLoads) __builtin_trap();
        CImgBase result;
        if (!trimel::Ok(result.Load(captured.c_str())) ||
            result.Width() != capturedPicture.Width() ||
            result.Height() != capturedPicture.Height())
            __builtin_trap();
    } else if (ReadAll(captured) != before) {
        __builtin_trap();
    }
    settings.Unload();
    return 0;
}
