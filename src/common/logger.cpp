#include "common/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "common/auto_lock.h"
#include "common/hooks.h"
#include "common/paths.h"
#include "common/platform/file_ops.h"
#include "common/platform/ini_file.h"
#include "common/platform/tick_count.h"
#include "common/thread_annotations.h"

namespace {

constexpr size_t kBufferSize = 10240;
constexpr uint32_t kFileLimit = 0x100000;  // a file above 1 MiB is finished
constexpr uint32_t kRefreshMs = 60000;
constexpr int kDefaultLevel = 2;
constexpr int kDefaultFolderLimit = 5;

// The process's logger and its lock.
struct InstanceSlot {
    CMutexLock mutex;
    std::unique_ptr<CLogger> logger TRIMEL_GUARDED_BY(mutex);
};

InstanceSlot &TheInstanceSlot() {
    static InstanceSlot slot;
    return slot;
}

tm LocalNow() {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    return local;
}

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *format, ...) {
    char buffer[kBufferSize];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// Folders of the system (an installed program or library lives there); a log written there
// would land beside /usr/bin/trimel or /usr/bin/python3 for any host run as root.
bool IsSystemFolder(const std::string &folder) {
    for (const char *prefix : {"/usr/", "/bin/", "/sbin/", "/lib/", "/lib32/", "/lib64/",
                               "/libx32/", "/opt/", "/etc/", "/var/", "/snap/", "/nix/"})
        if (folder.rfind(prefix, 0) == 0) return true;
    return false;
}

bool UsableFolder(const std::string &folder) {
    return !folder.empty() && !IsSystemFolder(folder) && access(folder.c_str(), W_OK) == 0;
}

// The user's state folder: $XDG_STATE_HOME/trimel, by default ~/.local/state/trimel; empty
// when neither names an absolute folder.
std::string StateFolder() {
    const char *state = getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return WithSlash(state) + "trimel/";
    const char *home = getenv("HOME");
    if (home && home[0] == '/') return WithSlash(home) + ".local/state/trimel/";
    return {};
}

// Where the log files go. TRIMEL_LOG_DIR, when set, is the host's or the user's choice. Else
// the Log folder under the application directory, the classic place, as long as that folder
// and the library's own can be written and neither is a folder of the system; an installed
// library, or a host whose folder is not its own, logs into the user's state folder. Empty:
// no log at all (its messages are lost, nothing fails).
std::string ChooseLogFolder() {
    const char *chosen = getenv("TRIMEL_LOG_DIR");
    if (chosen && *chosen) return WithSlash(chosen);
    const std::string app = trimel::GetAppDirectory();
    if (UsableFolder(app) && UsableFolder(trimel::GetModuleDirectory(trimel::GetLibraryModule())))
        return app + "Log/";
    return StateFolder();
}

}  // namespace

// Lock order: settingsLock is never held while lock is taken, nor the other way round (the
// settings refresh runs before the write lock).
struct CLogger::State {
    CMutexLock lock;          // formatting, opening, writing, rotating
    CMutexLock settingsLock;  // where the settings are read from
    std::string settingsPath TRIMEL_GUARDED_BY(settingsLock);
    std::atomic<int> folderLimit{kDefaultFolderLimit};
    std::atomic<int> level{kDefaultLevel};
    std::string logFolder TRIMEL_GUARDED_BY(lock);
    std::string fileName TRIMEL_GUARDED_BY(lock);
    tm startTime TRIMEL_GUARDED_BY(lock){};
    tm lastWriteTime TRIMEL_GUARDED_BY(lock){};
    uint32_t fileSize TRIMEL_GUARDED_BY(lock) = 0;
    int file TRIMEL_GUARDED_BY(lock) = -1;
    std::string moduleName TRIMEL_GUARDED_BY(lock);
    std::string hostName TRIMEL_GUARDED_BY(lock);
    std::atomic<uint32_t> settingsTime{0};
    bool trimFolder = true;

    void FindSettings() TRIMEL_REQUIRES(settingsLock);
    void ReadSettings() TRIMEL_EXCLUDES(settingsLock);
    void RefreshSettings() TRIMEL_EXCLUDES(settingsLock);
    std::string MakeFileName() const TRIMEL_REQUIRES(lock);
    void OpenFile() TRIMEL_REQUIRES(lock);
    void WriteLine(const char *message) TRIMEL_REQUIRES(lock);
    void CloseFile() TRIMEL_REQUIRES(lock);
};

void CLogger::State::FindSettings() {
    const std::string libraryCandidate =
        Format("%sLOG(%s).INI", trimel::GetModuleDirectory(trimel::GetLibraryModule()).c_str(),
               trimel::GetLibraryFileName(nullptr, false).c_str());
    if (trimel::FileExists(libraryCandidate)) {
        settingsPath = libraryCandidate;
        return;
    }
    const std::string appDirectory = trimel::GetAppDirectory();
    const std::string hostCandidate =
        Format("%sLOG(%s).INI", appDirectory.c_str(), trimel::GetHostBaseName().c_str());
    if (trimel::FileExists(hostCandidate)) {
        settingsPath = hostCandidate;
        return;
    }
    settingsPath = Format("%sLOG.INI", appDirectory.c_str());
}

void CLogger::State::ReadSettings() {
    CAutoLock guard(&settingsLock);
    FindSettings();
    level = trimel::IniReadInt("LOG", "LEVEL", kDefaultLevel, settingsPath.c_str());
    const int size = trimel::IniReadInt("LOG", "SIZE", kDefaultFolderLimit, settingsPath.c_str());
    folderLimit = (size <= 5 || size > 1024) ? kDefaultFolderLimit : size;
}

void CLogger::State::RefreshSettings() {
    const uint32_t now = trimel::hooks::Ticks();
    if (trimel::TicksSince(settingsTime, now) < kRefreshMs) return;
    settingsTime = now;
    ReadSettings();
}

std::string CLogger::State::MakeFileName() const {
    const tm &s = startTime;
    const tm &e = lastWriteTime;
    return Format("%s%s----%s----%4d-%02d-%02d %02d-%02d-%02d----%4d-%02d-%02d %02d-%02d-%02d.log",
                  logFolder.c_str(), hostName.c_str(), moduleName.c_str(), s.tm_year + 1900,
                  s.tm_mon + 1, s.tm_mday, s.tm_hour, s.tm_min, s.tm_sec, e.tm_year + 1900,
                  e.tm_mon + 1, e.tm_mday, e.tm_hour, e.tm_min, e.tm_sec);
}

void CLogger::State::OpenFile() {
    if (logFolder.empty()) return;
    if (trimFolder) trimel::TrimFolder(logFolder, static_cast<uint32_t>(folderLimit.load()));
    startTime = LocalNow();
    lastWriteTime = startTime;
    fileName = MakeFileName();
    trimel::MakeFolderPath(logFolder);
    file = open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) return;
    const off_t end = lseek(file, 0, SEEK_END);
    fileSize = end < 0 ? 0 : static_cast<uint32_t>(end);
}

void CLogger::State::WriteLine(const char *message) {
    if (file < 0) OpenFile();
    if (file < 0) return;  // this message is lost; the next one tries again
    lastWriteTime = LocalNow();
    const tm &t = lastWriteTime;
    const std::string stamp = Format("%04d-%02d-%02d   %02d:%02d:%02d   ", t.tm_year + 1900,
                                     t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    const std::string line = Format("%s%s\r\n", stamp.c_str(), message);
    lseek(file, 0, SEEK_END);
    [[maybe_unused]] const ssize_t written = write(file, line.data(), line.size());
    fileSize += static_cast<uint32_t>(line.size());
    if (fileSize > kFileLimit) CloseFile();
}

void CLogger::State::CloseFile() {
    if (file < 0) return;
    close(file);
    file = -1;
    fileSize = 0;
    const std::string finished = MakeFileName();
    // Never over an existing file: another process writing the same Log folder may have
    // finished a file with the same time span; this one then keeps its opening name.
    if (finished != fileName) trimel::MoveFileNoReplace(fileName, finished);
}

CLogger &CLogger::Instance() {
    InstanceSlot &slot = TheInstanceSlot();
    CAutoLock guard(&slot.mutex);
    if (!slot.logger) slot.logger.reset(new CLogger());
    return *slot.logger;
}

CLogger::CLogger() : state_(new State) {
    {
        // No other thread sees the logger yet; the lock only keeps the analysis whole.
        CAutoLock guard(&state_->lock);
        state_->logFolder = ChooseLogFolder();
        state_->moduleName = trimel::GetLibraryFileName(nullptr, true);
        state_->hostName = trimel::GetHostBaseName();
    }
    state_->settingsTime = trimel::hooks::Ticks();
    state_->ReadSettings();
}

CLogger::~CLogger() {
    {
        CAutoLock guard(&state_->lock);
        state_->CloseFile();
    }
    delete state_;
}

void CLogger::SetModuleName(const char *name) {
    CAutoLock guard(&state_->lock);
    state_->moduleName = name ? name : "";
}

void CLogger::Write(int level, const char *format, ...) {
    state_->RefreshSettings();
    if (level < state_->level) return;
    CAutoLock guard(&state_->lock);
    char message[kBufferSize];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    state_->WriteLine(message);
}

int CLogger::Level() const { return state_->level; }

int CLogger::FolderLimitMiB() const { return state_->folderLimit; }

std::string CLogger::LogFolder() const {
    CAutoLock guard(&state_->lock);
    return state_->logFolder;
}

std::string CLogger::SettingsPath() const {
    CAutoLock guard(&state_->settingsLock);
    return state_->settingsPath;
}

namespace trimel::hooks {

void ResetLogger() {
    InstanceSlot &slot = TheInstanceSlot();
    CAutoLock guard(&slot.mutex);
    slot.logger.reset();
}

}  // namespace trimel::hooks
