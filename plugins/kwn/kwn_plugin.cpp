// libfolix_kwn.so: .grec files on the shared FOLIX_* exports (plugins/common), which keep each
// open file in the plugin's handle registry, so a stale or foreign handle gives 1 instead of a
// crash. Here: the plugin's hooks, and the functions only this plugin exports for an open file
// or a frame (backward key-frame steps, watermark checks); its searches and copy are in
// kwn_search.cpp.
#include "folix.h"
#include "kwn_file.h"
#include "plugins/common/plugin_exports.h"
#include "watermark_key.h"

namespace folix {

// The key settings are read again at the first check after a load.
void PluginInitialize() { CWatermarkKey::Instance().Reset(); }
void PluginUnInitialize() { CWatermarkKey::Instance().Reset(); }

int PluginCheckFileName(const char *path) {
    CGrecReader reader;
    return reader.Open(path, 0) == CGrecReader::kOpened ? 0 : 1;
}

// A file that throws while opening is a .grec file that cannot be read: 2, so the library
// tries no other plugin on it.
int PluginOpenFile(const char *path, int channel, const FOLIX_OPENPARAM * /*params*/,
                   int /*paramCount*/, int /*openFlag*/, std::shared_ptr<CPluginFile> &file) {
    return Guarded([&] { return CKwnFile::Open(path, channel, file); }, CGrecReader::kUnreadable);
}

}  // namespace folix

extern "C" {

// Backward and forward steps both give the key frame before the one given last.
FOLIX_EXPORT int FOLIX_FEBackwardIFrame(FOLIX_HANDLE handle, FOLIX_FRAME *first,
                                        FOLIX_FRAME *second) {
    return FOLIX_FEForwardIFrame(handle, first, second);
}

FOLIX_EXPORT int FOLIX_CheckWaterMark(const uint8_t *data, uint32_t length) {
    if (!data || !length) return 1;
    return folix::Guarded([=] { return CWatermarkKey::Instance().Verify(data, length) ? 0 : 1; });
}

}  // extern "C"
