// trimel verify: checks exports of trimel convert against the manifests beside them
// (OUT.sha256.json): the export's SHA-256 and those of its source files that are still where
// they were. Needs no library. Main thread only.
#include <string>
#include <vector>

#include "command_table.h"
#include "export_manifest.h"
#include "option_table.h"

namespace {

int RunVerify(int argc, char **argv) {
    std::vector<std::string> files;
    COptionTable table("verify", "EXPORT...",
                       "Checks each export of trimel convert against its manifest\n"
                       "EXPORT.sha256.json: exit 0 when the export and every source found\n"
                       "match it, 1 when one does not, 2 without a manifest.");
    const int parsed = table.Parse(argc, argv, files);
    if (parsed == COptionTable::kHelped) return 0;
    if (parsed != 0) return parsed;
    if (files.empty()) return table.Mistake("no export given");
    int status = 0;
    for (const auto &file : files) {
        const int rc = VerifyExport(file);
        if (rc > status) status = rc;
    }
    return status;
}

}  // namespace

const TrimelCommand kVerify("verify", "check an export against its manifest", RunVerify);
