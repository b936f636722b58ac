// The kwn plugin's searches over recorder folders and its copy of .grec files: FOLIX_*
// functions only this plugin exports (values and results in folix_kwn.h). Each call stands
// alone; any thread may call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "folix.h"
#include "folix_kwn.h"
#include "plugins/common/plugin_exports.h"
#include "plugins/common/regular_file.h"
#include "recorder_folder.h"

namespace {

using folix::Guarded;

template <typename Item>
int WriteResults(const std::vector<Item> &found, FOLIX_VALUE items, FOLIX_VALUE count) {
    auto *n = reinterpret_cast<uint32_t *>(count);
    const uint32_t capacity = *n;
    auto *out = reinterpret_cast<Item *>(items);
    if (capacity && !out) return 1;
    for (size_t i = 0; i < found.size() && i < capacity; ++i) out[i] = found[i];
    *n = uint32_t(found.size());
    return 0;
}

// Checks the values shared by the searches; 0 when they can be used.
int CheckQuery(FOLIX_VALUE query, FOLIX_VALUE count) {
    const auto *q = reinterpret_cast<const KWN_SEARCH *>(query);
    // No flag is known here: a host asking for group records gets "bad values", never
    // records of another size than it expects.
    if (!q || !q->folder || !count || q->flags != 0) return 1;
    if (!CRecorderFolder(q->folder).IsRecorderFolder()) return 2;
    return 0;
}

int CopyBytes(int from, int to) {
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(from, buf, sizeof(buf));
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return 1;
            done += w;
        }
    }
}

// Copies into a temporary file beside the destination and renames it into place, so the
// destination name never shows a half copy. With failIfExists the final step is a link,
// which fails atomically when the name has appeared meanwhile.
int CopyRecording(const char *source, const char *destination, int failIfExists) {
    struct stat st {};
    if (failIfExists && ::lstat(destination, &st) == 0) return 1;
    const int in = folix::OpenRegularFile(source);
    if (in < 0) return 1;
    std::string temp = std::string(destination) + ".partXXXXXX";
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        ::close(in);
        return 1;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok = CopyBytes(in, out) == 0 && ::fchmod(out, 0666 & ~mask) == 0 && ::fsync(out) == 0;
    ok = (::close(out) == 0) && ok;
    ::close(in);
    if (ok) {
        if (failIfExists) {
            ok = ::link(temp.c_str(), destination) == 0;
            ::unlink(temp.c_str());
        } else {
            ok = ::rename(temp.c_str(), destination) == 0;
        }
    }
    if (!ok) ::unlink(temp.c_str());
    return ok ? 0 : 1;
}

}  // namespace

extern "C" {

// Copies only files this plugin reads.
FOLIX_EXPORT int FOLIX_FECopyFile(const char *source, const char *destination, int failIfExists) {
    if (!source || !destination || FOLIX_CheckFileName(source) != 0) return 1;
    return Guarded([=] { return CopyRecording(source, destination, failIfExists); });
}

FOLIX_EXPORT int FOLIX_CheckFolder(FOLIX_VALUE folder, FOLIX_VALUE, FOLIX_VALUE, FOLIX_VALUE,
                                   FOLIX_VALUE, FOLIX_VALUE) {
    const char *root = reinterpret_cast<const char *>(folder);
    if (!root) return 1;
    return Guarded([root] { return CRecorderFolder(root).IsRecorderFolder() ? 0 : 1; });
}

FOLIX_EXPORT int FOLIX_SearchDay(FOLIX_VALUE folder, FOLIX_VALUE yearMonth, FOLIX_VALUE dayMask) {
    const char *root = reinterpret_cast<const char *>(folder);
    auto *mask = reinterpret_cast<uint32_t *>(dayMask);
    const int year = int(yearMonth / 100), month = int(yearMonth % 100);
    if (!root || !mask || month < 1 || month > 12 || year < 1970 || year > 9999) return 1;
    return Guarded([=] {
        CRecorderFolder rec(root);
        if (!rec.IsRecorderFolder()) return 2;
        *mask = rec.DaysWithRecordings(year, month);
        return 0;
    });
}

FOLIX_EXPORT int FOLIX_SearchFile(FOLIX_VALUE query, FOLIX_VALUE items, FOLIX_VALUE count) {
    return Guarded([=] {
        if (const int rc = CheckQuery(query, count)) return rc;
        const auto &q = *reinterpret_cast<const KWN_SEARCH *>(query);
        return WriteResults(CRecorderFolder(q.folder).Files(q, 0, false), items, count);
    });
}

FOLIX_EXPORT int FOLIX_SearchAlarmFile(FOLIX_VALUE kindMask, FOLIX_VALUE query, FOLIX_VALUE items,
                                       FOLIX_VALUE count) {
    return Guarded([=] {
        if (const int rc = CheckQuery(query, count)) return rc;
        const auto &q = *reinterpret_cast<const KWN_SEARCH *>(query);
        return WriteResults(CRecorderFolder(q.folder).Files(q, uint32_t(kindMask), true), items,
                            count);
    });
}

FOLIX_EXPORT int FOLIX_SearchEvent(FOLIX_VALUE query, FOLIX_VALUE events, FOLIX_VALUE count) {
    return Guarded([=] {
        if (const int rc = CheckQuery(query, count)) return rc;
        const auto &q = *reinterpret_cast<const KWN_SEARCH *>(query);
        return WriteResults(CRecorderFolder(q.folder).Events(q), events, count);
    });
}

}  // extern "C"
