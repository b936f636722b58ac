#include "watermark_key.h"

#include <dlfcn.h>
#include <ini.h>
#include <strings.h>
#include <sys/stat.h>

#include <filesystem>

#include "src/common/auto_lock.h"

namespace {

struct KeySettings {
    std::string keyFile;
    std::string hexKey;
};

int OnIniValue(void *user, const char *section, const char *name, const char *value) {
    auto *s = static_cast<KeySettings *>(user);
    if (strcasecmp(section, "WATERMARK") != 0) return 1;
    if (strcasecmp(name, "KEYFILE") == 0) s->keyFile = value;
    if (strcasecmp(name, "KEY") == 0) s->hexKey = value;
    return 1;
}

}  // namespace

CWatermarkKey &CWatermarkKey::Instance() {
    static CWatermarkKey key;
    return key;
}

std::string CWatermarkKey::PluginFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&CWatermarkKey::PluginFolder), &info) || !info.dli_fname)
        return {};
    return std::filesystem::path(info.dli_fname).parent_path().string();
}

void CWatermarkKey::Reset() {
    CAutoLock guard(&lock_);
    mark_.Clear();
    loaded_ = false;
}

void CWatermarkKey::Refresh() {
    const std::string folder = PluginFolder();
    const std::string ini = folder + "/libfolix_kwn.ini";
    struct stat st {};
    const bool exists = ::stat(ini.c_str(), &st) == 0;
    const off_t size = exists ? st.st_size : -1;
    if (loaded_ && size == iniSize_ && st.st_mtim.tv_sec == iniTime_.tv_sec &&
        st.st_mtim.tv_nsec == iniTime_.tv_nsec)
        return;
    loaded_ = true;
    iniSize_ = size;
    iniTime_ = exists ? st.st_mtim : timespec{};
    mark_.Clear();
    if (!exists) return;
    KeySettings settings;
    if (ini_parse(ini.c_str(), OnIniValue, &settings) < 0) return;
    if (!settings.keyFile.empty()) {
        std::filesystem::path file(settings.keyFile);
        if (file.is_relative()) file = std::filesystem::path(folder) / file;
        mark_.LoadKeyFile(file.string());
    } else if (!settings.hexKey.empty()) {
        mark_.SetHexKey(settings.hexKey);
    }
    std::fill(settings.hexKey.begin(), settings.hexKey.end(), '\0');
}

bool CWatermarkKey::Verify(const uint8_t *data, size_t length) {
    CAutoLock guard(&lock_);
    Refresh();
    return mark_.Verify(data, length);
}
