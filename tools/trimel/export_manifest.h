// Export manifests: NAME.sha256.json beside an export of trimel convert, holding the output's
// SHA-256, the source files with theirs, the range, the cameras, the version and the
// frame-mark verdict; and the check of an export against its manifest (trimel verify).
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trimel.h"

struct ExportManifest {
    std::string output;  // the export's path
    std::vector<std::string> sources;
    std::vector<int32_t> cameras;
    bool merge = false;
    int32_t fromMs = 0, toMs = 0;
    TRIMEL_MARKVERDICT verdict{};
};

// The manifest's path for an export: OUT.sha256.json.
std::string ManifestPath(const std::string &output);
// The SHA-256 of a file as 64 lower-case hex digits; empty with *error set when it cannot be
// read.
std::string Sha256OfFile(const std::string &path, std::string *error);
// Writes the manifest beside the export (under a temporary name, then renamed). 0, or 1 with
// the reason printed as "trimel COMMAND: ...".
int WriteManifest(const char *command, const ExportManifest &manifest);
// Checks the export against its manifest, printing one line per file checked. 0 when the
// output and every source found match; 1 when one does not; 2 without a readable manifest.
int VerifyExport(const std::string &output);
