#include "common/watermark_settings.h"

#include "common/auto_lock.h"
#include "common/paths.h"

namespace {

constexpr const char *kPictureName = "Theme/watermark.dat";

}  // namespace

CWatermarkSettings &CWatermarkSettings::Instance() {
    // Built once on first use (thread-safe), destroyed with the other statics at exit.
    static CWatermarkSettings settings;
    return settings;
}

void CWatermarkSettings::SetDisplay(const DisplayCalls &calls) {
    CAutoLock guard(&mutex_);
    display_ = calls;
}

void CWatermarkSettings::Load() {
    const std::string path = trimel::GetAppDirectory() + kPictureName;
    auto picture = std::make_shared<CImgBase>();
    const bool loaded = trimel::Ok(picture->Load(path.c_str()));
    PRISMO_SetWatermarkFile_t setWatermarkFile = nullptr;
    {
        CAutoLock guard(&mutex_);
        picturePath_ = path;
        picture_ = loaded ? std::move(picture) : nullptr;
        loaded_.store(loaded ? 1 : 0, std::memory_order_release);
        setWatermarkFile = display_.setWatermarkFile;
    }
    if (loaded && setWatermarkFile != nullptr) setWatermarkFile(path.c_str());
}

void CWatermarkSettings::Unload() {
    CAutoLock guard(&mutex_);
    loaded_.store(0, std::memory_order_release);
    picture_.reset();
}

void CWatermarkSettings::Enable(int32_t flag) {
    enabled_.store(flag, std::memory_order_relaxed);
    PRISMO_EnableWatermark_t enableWatermark = nullptr;
    {
        CAutoLock guard(&mutex_);
        enableWatermark = display_.enableWatermark;
    }
    if (enableWatermark != nullptr) enableWatermark(flag);
}

std::string CWatermarkSettings::PicturePath() const {
    CAutoLock guard(&mutex_);
    return picturePath_;
}

std::shared_ptr<const CImgBase> CWatermarkSettings::Picture() const {
    CAutoLock guard(&mutex_);
    return picture_;
}

bool CWatermarkSettings::StampPicture(const char *path, int jpeg) {
    if (path == nullptr || !Loaded() || !Enabled()) return false;
    const std::shared_ptr<const CImgBase> watermark = Picture();
    if (!watermark) return false;
    CImgBase captured;
    return trimel::Ok(captured.Load(path)) && trimel::Ok(captured.DrawImage(*watermark)) &&
           trimel::Ok(captured.Save(jpeg ? CImgBase::kJpeg : CImgBase::kBmp, path));
}
