// Every plugin refuses a FIFO, a device and a folder at once, whatever their names say: a
// plugin that opened or read one would wait for a writer or read for ever. ctest's timeout
// bounds a hang.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "plugins/common/regular_file.h"
#include "plugins/media_tool.h"

namespace {

using trimel_test::Plugin;
using trimel_test::TmpPath;

std::string MakeFifo(const std::string &name) {
    const std::string path = TmpPath(name);
    ::unlink(path.c_str());
    return ::mkfifo(path.c_str(), 0600) == 0 ? path : std::string();
}

TEST(NonRegularFiles, NoPluginChecksOrOpensThem) {
    const std::string folder = TmpPath("folder.mp4");
    ::mkdir(folder.c_str(), 0700);
    const std::string linked = TmpPath("linked.grec");
    ::unlink(linked.c_str());
    const std::string fifoGrec = MakeFifo("fifo.grec");
    ASSERT_EQ(::symlink(fifoGrec.c_str(), linked.c_str()), 0);
    const std::string specials[] = {
        MakeFifo("fifo.mp4"), MakeFifo("fifo.h264"), fifoGrec, linked, "/dev/zero", folder};
    for (const char *name : {"mp4", "pemu", "kwn"}) {
        Plugin plugin(name);
        ASSERT_TRUE(plugin.module) << plugin.error;
        for (const std::string &path : specials) {
            SCOPED_TRACE(std::string(name) + " " + path);
            ASSERT_FALSE(path.empty());
            EXPECT_NE(plugin.CheckFileName(path.c_str()), 0);
            FOLIX_HANDLE handle = 0;
            EXPECT_NE(plugin.FEOpenFile(path.c_str(), 0, nullptr, 0, 0, &handle), 0);
            EXPECT_EQ(handle, FOLIX_HANDLE(0));
        }
    }
}

TEST(NonRegularFiles, OpenRegularFileGivesABlockingDescriptorOfAFileOnly) {
    const std::string fifo = MakeFifo("plain.fifo");
    errno = 0;
    EXPECT_EQ(folix::OpenRegularFile(fifo.c_str()), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(folix::OpenRegularFile(TmpPath("missing").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    const std::string file = TmpPath("plain.bin");
    ASSERT_TRUE(trimel_test::WriteFile(file, "abc"));
    const int fd = folix::OpenRegularFile(file.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & (O_NONBLOCK | O_ACCMODE), O_RDONLY);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
}

}  // namespace
