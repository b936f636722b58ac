// The pemu plugin's entry points for the shared FOLIX_* exports.
#include "plugins/common/plugin_file.h"
#include "plugins/pemu/pemu_file.h"

namespace folix {

// Nothing to set up or release: each open file holds all it needs.
void PluginInitialize() {}
void PluginUnInitialize() {}

int PluginCheckFileName(const char *path) { return CPemuFile::Check(path); }

int PluginOpenFile(const char *path, int channel, const FOLIX_OPENPARAM *params, int paramCount,
                   int /*openFlag*/, std::shared_ptr<CPluginFile> &file) {
    // A raw stream holds one camera: in-file channel 0.
    if (channel != 0) return 1;
    return CPemuFile::Open(path, params, paramCount, file);
}

}  // namespace folix
