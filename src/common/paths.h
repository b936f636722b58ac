// Folders, settings-file paths, text lists and folder housekeeping for the whole library.
// Results are cached on first use (guarded, so any thread may call). Folders end with '/'.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trimel {

constexpr size_t kMaxPath = 260;  // paths are at most 259 characters plus the terminator

// Handle of the library's own module: an address inside libtrimel (as dladdr reports it).
// The first call, made when the library is loaded, also fixes the module's file as an absolute
// path with symbolic links resolved, so later changes of the working folder do not matter.
const void *GetLibraryModule();
// Folder of the module's file ending with '/'; module null: the host executable's folder.
std::string GetModuleDirectory(const void *module);
// The library's file name ("libtrimel.so", also when loaded as libtrimel.so.1); with baseName,
// without its last extension.
std::string GetLibraryFileName(const void *module, bool baseName);
// The host executable's file name without folder and extension.
std::string GetHostBaseName();
// The application directory (AppPath.INI rules), cached on first call.
std::string GetAppDirectory();
// Module directory + library base name + ".ini".
std::string GetLibraryIniPath(const void *module);
// Appends the items of text separated by separator to list (empty items kept).
void SplitList(const char *text, char separator, std::vector<std::string> &list);
// Creates every missing folder of path; true when it existed or its creation succeeded.
bool MakeFolderPath(const std::string &path);
// True when path names an existing file that is not a folder.
bool FileExists(const std::string &path);
// True when path names something that is no regular file (symbolic links followed): a folder,
// a FIFO, a device or a socket, none of which is a recording; a FIFO or a device would make a
// plugin's open or first read wait for ever. False for a regular file and a missing name.
bool IsSpecialFile(const char *path);
// Deletes the oldest files of folder until the rest is below limitMiB.
void TrimFolder(const std::string &folder, uint32_t limitMiB);

}  // namespace trimel
