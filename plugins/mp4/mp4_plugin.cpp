// The mp4 plugin's entry points for the shared FOLIX_* exports.
#include "plugins/common/plugin_file.h"
#include "plugins/common/recording_info.h"
#include "plugins/mp4/mp4_file.h"

namespace folix {

// Nothing to set up or release: each open file holds all it needs.
void PluginInitialize() {}
void PluginUnInitialize() {}

int PluginCheckFileName(const char *path) {
    std::shared_ptr<CPluginFile> file;
    return CMp4File::Open(path, 0, file) == 0 ? 0 : 1;
}

int PluginOpenFile(const char *path, int channel, const FOLIX_OPENPARAM *params, int paramCount,
                   int /*openFlag*/, std::shared_ptr<CPluginFile> &file) {
    return CMp4File::Open(path, channel, file, CRecordingInfo::UtcOffsetParam(params, paramCount));
}

}  // namespace folix
