#include "decode/kit_library.h"

#include <mutex>

#include "common/debug_trace.h"
#include "common/paths.h"

namespace {

std::mutex g_folderMutex;
std::string g_kitFolder;  // empty: the library's own folder

std::string KitFolder() {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    if (!g_kitFolder.empty()) return g_kitFolder;
    return trimel::GetModuleDirectory(trimel::GetLibraryModule());
}

}  // namespace

void CKitLibrary::SetKitFolder(const std::string &folder) {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    g_kitFolder = folder;
    if (!g_kitFolder.empty() && g_kitFolder.back() != '/') g_kitFolder += '/';
}

CKitLibrary::CKitLibrary(const char *fileName) {
    const std::string path = KitFolder() + fileName;
    if (!library_.Load(path))
        DebugTrace("%s not loaded: %s", path.c_str(), library_.ErrorText().c_str());
}
