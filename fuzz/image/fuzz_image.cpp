// The picture loaders on any bytes, as a capture, a watermark file (Theme/watermark.dat) or a
// stamped picture reach them: a picture that loads must have the pixels its size says; it is
// then drawn over a small picture and a small one over it, and saved scaled down as BMP.
#include <cstdint>
#include <string>
#include <vector>

#include "common/img_base.h"
#include "fuzz/support/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 512 * 1024) return 0;
    const std::string path = trimel_fuzz::WriteScratchFile("picture", data, size);
    if (path.empty()) __builtin_trap();
    CImgBase picture;
    if (!trimel::Ok(picture.Load(path.c_str()))) {
        if (picture.IsValid()) __builtin_trap();  // a failed load leaves the object empty
        return 0;
    }
    const int width = picture.Width(), height = picture.Height();
    if (width < 1 || height < 1 || width > CImgBase::kMaxSide || height > CImgBase::kMaxSide ||
        picture.Pixels().size() != size_t(width) * size_t(height) * 4)
        __builtin_trap();
    // The drawing and scaling of huge pictures say nothing new and take seconds each.
    if (int64_t(width) * height > 256 * 1024) return 0;

    static const std::vector<uint8_t> kSmall(7 * 5 * 4, 0x80);
    CImgBase small;
    if (!trimel::Ok(small.Assign(7, 5, kSmall.data(), true))) __builtin_trap();
    if (!trimel::Ok(small.DrawImage(picture))) __builtin_trap();
    CImgBase copy = picture;
    if (!trimel::Ok(copy.DrawImage(small))) __builtin_trap();
    const std::string saved = trimel_fuzz::WriteScratchFile("saved.bmp", nullptr, 0);
    if (!trimel::Ok(copy.SaveScaled(CImgBase::kBmp, saved.c_str(), 9, 3))) __builtin_trap();
    return 0;
}
