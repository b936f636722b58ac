#include "common/paths.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

#include "common/auto_lock.h"
#include "common/hooks.h"
#include "common/platform/ini_file.h"
#include "common/platform/tick_count.h"
#include "common/thread_annotations.h"

namespace trimel {

namespace {

constexpr uint32_t kListingLimitMs = 1000;
constexpr uint32_t kDeletingLimitMs = 3000;

struct PathCaches {
    CMutexLock mutex;  // re-entrant: filling one cache asks for another
    std::string libraryFileOverride TRIMEL_GUARDED_BY(mutex);
    std::optional<std::string> libraryFileName TRIMEL_GUARDED_BY(mutex);
    std::optional<std::string> libraryBaseName TRIMEL_GUARDED_BY(mutex);
    std::optional<std::string> hostBaseName TRIMEL_GUARDED_BY(mutex);
    std::optional<std::string> appDirectory TRIMEL_GUARDED_BY(mutex);
};

PathCaches &Caches() {
    static PathCaches caches;
    return caches;
}

std::atomic<hooks::TickSource> g_tickSource{nullptr};

std::string HostExecutablePath() {
    char buffer[PATH_MAX + 1] = {};
    const ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (length <= 0) return {};
    return std::string(buffer, static_cast<size_t>(length));
}

struct ModuleSearch {
    const void *base;
    std::optional<std::string> name;
};

// Finds the loaded object whose lowest mapped address is the module handle.
int MatchModule(dl_phdr_info *info, size_t, void *data) {
    auto *search = static_cast<ModuleSearch *>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type != PT_LOAD) continue;
        const auto start = info->dlpi_addr + (info->dlpi_phdr[i].p_vaddr & ~0xFFFul);
        if (reinterpret_cast<const void *>(start) == search->base) {
            search->name = info->dlpi_name ? info->dlpi_name : "";
            return 1;
        }
        break;  // only the first loadable segment holds the module's start
    }
    return 0;
}

// The absolute path with every symbolic link resolved; the path made absolute against the
// working folder when the file cannot be resolved.
std::string ResolvedPath(const std::string &path) {
    if (path.empty()) return path;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) return resolved;
    if (path[0] == '/') return path;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

// Full path of the file of a module as the system lists it, resolved now.
std::string LookUpModuleFile(const void *module) {
    ModuleSearch search{module, std::nullopt};
    dl_iterate_phdr(MatchModule, &search);
    if (!search.name) {
        Dl_info info{};
        if (dladdr(module, &info) && info.dli_fname) search.name = info.dli_fname;
    }
    if (!search.name || search.name->empty()) return HostExecutablePath();
    return ResolvedPath(*search.name);
}

struct LibraryModule {
    const void *handle = nullptr;
    std::string file;  // absolute, symbolic links resolved
};

// Looked up once, when the library is loaded (the load step asks first): a host that loaded the
// library through a relative path may change its working folder afterwards.
const LibraryModule &TheLibraryModule() {
    static const LibraryModule module = [] {
        LibraryModule found;
        Dl_info info{};
        if (dladdr(reinterpret_cast<const void *>(&GetLibraryModule), &info)) {
            found.handle = info.dli_fbase;
            found.file = LookUpModuleFile(found.handle);
        }
        return found;
    }();
    return module;
}

// Full path of the module's file; the host executable for null or the main program.
std::string ModuleFilePath(const void *module) {
    if (!module) return HostExecutablePath();
    if (module == GetLibraryModule()) {
        PathCaches &caches = Caches();
        CAutoLock guard(&caches.mutex);
        if (!caches.libraryFileOverride.empty()) return caches.libraryFileOverride;
        return TheLibraryModule().file;
    }
    return LookUpModuleFile(module);
}

std::string FolderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FileNameOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string CutToPath(std::string text) {
    if (text.size() >= kMaxPath) text.resize(kMaxPath - 1);
    return text;
}

// A versioned shared-object name (libtrimel.so.1, libtrimel.so.1.0.0) stands for the library
// itself: its settings and log files keep the names made from "libtrimel.so", whichever of the
// installed links or files the library was loaded through.
std::string WithoutVersionSuffix(const std::string &name) {
    const size_t so = name.rfind(".so.");
    if (so == std::string::npos || so == 0) return name;
    const std::string version = name.substr(so + 4);
    if (version.empty() || version.front() == '.' || version.back() == '.' ||
        version.find_first_not_of("0123456789.") != std::string::npos)
        return name;
    return name.substr(0, so + 3);
}

void FillLibraryNames(PathCaches &caches, const void *module) TRIMEL_REQUIRES(caches.mutex) {
    if (caches.libraryFileName) return;
    const std::string name =
        WithoutVersionSuffix(FileNameOf(ModuleFilePath(module ? module : GetLibraryModule())));
    caches.libraryFileName = name;
    const size_t dot = name.rfind('.');
    // A name without '.' has an empty base name, so its settings file is just ".ini".
    caches.libraryBaseName = dot == std::string::npos ? std::string() : name.substr(0, dot);
}

std::string ComputeAppDirectory() {
    const std::string libraryFolder = GetModuleDirectory(GetLibraryModule());
    const std::string settings = libraryFolder + "AppPath.INI";
    if (IniReadInt("APPPATH", "SRC_TYPE", 0, settings.c_str()) != 0) {
        char append[kMaxPath] = {};
        IniReadString("APPPATH", "APPEND", "", append, sizeof append, settings.c_str());
        if (append[0] == '\0') return libraryFolder;
        std::string joined = append[0] == '/' ? std::string(append) : libraryFolder + append;
        std::string resolved = std::filesystem::path(joined).lexically_normal().string();
        return CutToPath(resolved);
    }
    return GetModuleDirectory(nullptr);
}

// Packed FAT date (high half) and time (low half) of a file's local last-write time.
uint32_t PackedLocalTime(time_t seconds) {
    tm local{};
    localtime_r(&seconds, &local);
    const int year = std::clamp(local.tm_year + 1900 - 1980, 0, 127);
    const uint32_t date = (static_cast<uint32_t>(year) << 9) |
                          (static_cast<uint32_t>(local.tm_mon + 1) << 5) |
                          static_cast<uint32_t>(local.tm_mday);
    const uint32_t time = (static_cast<uint32_t>(local.tm_hour) << 11) |
                          (static_cast<uint32_t>(local.tm_min) << 5) |
                          static_cast<uint32_t>(local.tm_sec / 2);
    return (date << 16) | time;
}

uint64_t MeasuredSize(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const off_t end = lseek(fd, 0, SEEK_END);
    close(fd);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

struct ListedFile {
    std::string path;
    uint32_t packedTime;
    uint64_t size;
};

bool LimitReached(uint32_t start, uint32_t limitMs) {
    return TicksSince(start, hooks::Ticks()) >= limitMs;
}

// Lists the files of folder (sizes measured only during the first second).
std::vector<ListedFile> ListFiles(const std::string &folder, uint64_t &total, bool &complete) {
    std::vector<ListedFile> files;
    std::vector<std::filesystem::directory_entry> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        entries.push_back(*it);
    // Name order, like the listing of the system the limits were made for.
    std::sort(entries.begin(), entries.end(),
              [](const auto &a, const auto &b) { return a.path() < b.path(); });

    total = 0;
    complete = true;
    uint32_t start = 0;
    for (const auto &entry : entries) {
        std::error_code statError;
        if (entry.is_directory(statError)) continue;
        struct stat info {};
        const std::string path = entry.path().string();
        if (lstat(path.c_str(), &info) != 0) continue;
        if (files.empty()) start = hooks::Ticks();
        if (complete && LimitReached(start, kListingLimitMs)) complete = false;
        const uint64_t size = complete ? MeasuredSize(path) : 0;
        total += size;
        files.push_back({path, PackedLocalTime(info.st_mtime), size});
    }
    return files;
}

}  // namespace

namespace hooks {

uint32_t Ticks() {
    const TickSource source = g_tickSource.load();
    return source ? source() : TickCount();
}

void SetTickSource(TickSource source) { g_tickSource.store(source); }

void SetLibraryFile(const std::string &path) {
    PathCaches &caches = Caches();
    CAutoLock guard(&caches.mutex);
    caches.libraryFileOverride = path;
    caches.libraryFileName.reset();
    caches.libraryBaseName.reset();
    caches.hostBaseName.reset();
    caches.appDirectory.reset();
}

}  // namespace hooks

const void *GetLibraryModule() { return TheLibraryModule().handle; }

std::string GetModuleDirectory(const void *module) {
    return CutToPath(FolderOf(ModuleFilePath(module)));
}

std::string GetLibraryFileName(const void *module, bool baseName) {
    PathCaches &caches = Caches();
    CAutoLock guard(&caches.mutex);
    FillLibraryNames(caches, module);
    return baseName ? *caches.libraryBaseName : *caches.libraryFileName;
}

std::string GetHostBaseName() {
    PathCaches &caches = Caches();
    CAutoLock guard(&caches.mutex);
    if (!caches.hostBaseName) {
        const std::string name = FileNameOf(HostExecutablePath());
        const size_t dot = name.rfind('.');
        caches.hostBaseName = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    }
    return *caches.hostBaseName;
}

std::string GetAppDirectory() {
    PathCaches &caches = Caches();
    CAutoLock guard(&caches.mutex);
    if (!caches.appDirectory) caches.appDirectory = ComputeAppDirectory();
    return *caches.appDirectory;
}

std::string GetLibraryIniPath(const void *module) {
    const void *target = module ? module : GetLibraryModule();
    return CutToPath(GetModuleDirectory(target) + GetLibraryFileName(target, true) + ".ini");
}

void SplitList(const char *text, char separator, std::vector<std::string> &list) {
    const char *start = text ? text : "";
    for (;;) {
        const char *found = strchr(start, separator);
        if (!found || separator == '\0') {
            list.emplace_back(start);
            return;
        }
        list.emplace_back(start, found);
        start = found + 1;
    }
}

bool MakeFolderPath(const std::string &path) {
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty()) return false;
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    const size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0) MakeFolderPath(folder.substr(0, slash));
    if (mkdir(folder.c_str(), 0777) == 0) return true;
    return errno == EEXIST && stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool FileExists(const std::string &path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool IsSpecialFile(const char *path) {
    struct stat info {};
    return path != nullptr && stat(path, &info) == 0 && !S_ISREG(info.st_mode);
}

void TrimFolder(const std::string &folder, uint32_t limitMiB) {
    uint64_t total = 0;
    bool complete = true;
    std::vector<ListedFile> files = ListFiles(folder, total, complete);
    std::stable_sort(files.begin(), files.end(), [](const ListedFile &a, const ListedFile &b) {
        return a.packedTime < b.packedTime;
    });
    const uint64_t limit = static_cast<uint64_t>(limitMiB) * 1048576u;
    if (total < limit && complete) return;

    const uint32_t start = hooks::Ticks();
    for (const ListedFile &file : files) {
        if (unlink(file.path.c_str()) == 0) {
            total -= std::min(total, file.size);
            if (complete && total < limit) return;
        }
        if (LimitReached(start, kDeletingLimitMs)) return;
    }
}

}  // namespace trimel
