#include "decode/kit_library.h"

#include "common/auto_lock.h"
#include "common/debug_trace.h"
#include "common/paths.h"
#include "common/thread_annotations.h"

namespace {

CMutexLock g_folderMutex;
std::string g_kitFolder TRIMEL_GUARDED_BY(g_folderMutex);  // empty: the library's own folder

std::string KitFolder() {
    CAutoLock lock(&g_folderMutex);
    if (!g_kitFolder.empty()) return g_kitFolder;
    return trimel::GetModuleDirectory(trimel::GetLibraryModule());
}

}  // namespace

void CKitLibrary::SetKitFolder(const std::string &folder) {
    CAutoLock lock(&g_folderMutex);
    g_kitFolder = folder;
    if (!g_kitFolder.empty() && g_kitFolder.back() != '/') g_kitFolder += '/';
}

CKitLibrary::CKitLibrary(const char *fileName) {
    const std::string path = KitFolder() + fileName;
    if (!library_.Load(path))
        DebugTrace("%s not loaded: %s", path.c_str(), library_.ErrorText().c_str());
}
