// Opening a recording's file the way every plugin must: only a regular file, and never in a way
// that can wait (a FIFO or a device under the name would stall open or the first read for
// ever). Free functions with no state; any thread may call them.
#ifndef FOLIX_COMMON_REGULAR_FILE_H
#define FOLIX_COMMON_REGULAR_FILE_H

namespace folix {

// A read-only, close-on-exec descriptor of path when it names a regular file (symbolic links
// followed); -1 otherwise, with errno set (EINVAL for a file of another kind). Reads from it
// block as usual.
int OpenRegularFile(const char *path);
// True when path names a regular file now (symbolic links followed); opens nothing.
bool IsRegularFile(const char *path);

}  // namespace folix

#endif
