/*
 * Parses an AVI file with a fixed 2048-byte header into chunks and index entries, checks that the
 * two agree, and prints the result as text that can be compared line by line with a stored
 * reference. ReadAvi fills an AviFile and DescribeAvi turns it into that text, while
 * CompareWithReference reports the first differing line. Separately, RunCapture starts a program
 * and collects its output, and the ffprobe and ffmpeg helpers are built on it. FileSizeLimit
 * lowers the process's file size limit so that writes can be made to fail, until Restore is
 * called.
 */
#include "convert/avi_inspect.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

extern char **environ;

namespace trimel_test {

// Reads a little-endian value. A read that would pass the end gives 0, so callers can't tell a
// missing field from a stored zero.
uint32_t AviFile::U32(size_t at) const {
    if (at + 4 > bytes.size()) return 0;
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

size_t AviFile::Count(const std::string &id) const {
    size_t n = 0;
    for (const auto &chunk : chunks) n += chunk.id == id;
    return n;
}

// Stops at the first broken rule and returns what was parsed so far, with the reason in error. An
// empty error means that every check passed.
AviFile ReadAvi(const std::string &path) {
    AviFile file;
    std::ifstream in(path, std::ios::binary);
    file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    auto fail = [&](const std::string &what) {
        if (file.error.empty()) file.error = what;
        return file;
    };
    // Past this check the fixed header offsets below lie inside the file, and size() - 8 can't
    // wrap.
    if (file.bytes.size() < 2048 + 8) return fail("shorter than header and index");
    if (file.Id(0) != "RIFF" || file.Id(8) != "AVI ") return fail("no RIFF AVI");
    if (file.U32(4) != file.bytes.size() - 8) return fail("RIFF length is not file size - 8");
    if (file.Id(2036) != "LIST" || file.Id(2044) != "movi") return fail("movie list not at 2036");
    // The list length counts from the "movi" id at 2044, so a length of 4 gives an end of 2048: a
    // list without chunks.
    const size_t movieEnd = 2044 + size_t(file.U32(2040));
    if (movieEnd > file.bytes.size()) return fail("movie list runs past the file");
    size_t at = 2048;
    while (at < movieEnd) {
        if (at + 8 > movieEnd) return fail("chunk header cut at " + std::to_string(at));
        AviChunk chunk{file.Id(at), uint32_t(at), file.U32(at + 4), 0};
        // Chunk data is padded to an even size: length 5 takes 6 bytes, length 4 stays 4. Widening
        // first keeps a length of 0xFFFFFFFF from wrapping to 0.
        const size_t padded = (size_t(chunk.length) + 1) & ~size_t(1);
        if (at + 8 + padded > movieEnd) return fail("chunk data cut at " + std::to_string(at));
        if (chunk.length % 2 && file.bytes[at + 8 + chunk.length] != 0)
            return fail("pad byte not zero at " + std::to_string(at));
        file.chunks.push_back(chunk);
        at += 8 + padded;
    }
    if (at == file.bytes.size()) return file;  // no index: allowed when the header says so
    if (file.Id(at) != "idx1") return fail("no idx1 after the movie list");
    file.indexFound = true;
    const uint32_t indexLength = file.U32(at + 4);
    if (at + 8 + indexLength != file.bytes.size()) return fail("file does not end after idx1");
    // An entry is 16 bytes: id, flags, offset, length. The fields are read out of order to match
    // the member order of AviChunk.
    for (size_t e = at + 8; e + 16 <= at + 8 + indexLength; e += 16)
        file.index.push_back({file.Id(e), file.U32(e + 8), file.U32(e + 12), file.U32(e + 4)});
    // Every chunk has its entry, in file order; text chunks may have none (the default).
    size_t entry = 0;
    for (AviChunk &c : file.chunks) {
        // Offsets are compared as they stand, so the index must hold absolute file positions of
        // chunk headers, not positions relative to "movi".
        if (entry == file.index.size() || file.index[entry].offset != c.offset) {
            // The entry is not consumed here, so the next chunk is compared with the same one. The
            // text chunk keeps indexed unset and DescribeAvi prints "-" for its flags.
            if (c.id == "00tx") continue;
            return fail("chunk at " + std::to_string(c.offset) + " has no index entry");
        }
        const AviChunk &e = file.index[entry++];
        if (e.id != c.id || e.length != c.length)
            return fail("index entry " + std::to_string(entry - 1) + " differs from its chunk");
        c.flags = e.flags;
        c.indexed = true;
    }
    // An entry that matches no chunk is never stepped over, so a surplus or out-of-order entry
    // ends up here or in the failure above.
    if (entry != file.index.size()) return fail("index entries without their chunk");
    return file;
}

// Doesn't look at error, so a file that failed to parse is described with the chunks read before
// the failure.
std::string DescribeAvi(const AviFile &f) {
    std::ostringstream out;
    auto field = [&](const char *name, size_t at) { out << name << " " << f.U32(at) << "\n"; };
    field("riff_length", 4);
    field("hdrl_length", 16);
    field("us_per_frame", 32);
    field("avih_flags", 44);
    field("total_frames", 48);
    field("streams", 56);
    field("width", 64);
    field("height", 68);
    field("rate_integer", 76);
    field("begin_second", 80);
    field("end_second", 84);
    out << "video_handler " << f.Id(112) << "\n";
    field("video_rate", 132);
    field("video_length", 140);
    const uint32_t streams = f.U32(56);
    size_t at = 212;
    // Stream 0 is the video printed above; each further stream takes 100 bytes from 212 on. With 3
    // streams, blocks start at 212 and 312 and at ends as 412. The bound stops a corrupt stream
    // count from running out of the header.
    for (uint32_t t = 1; t < streams && at + 100 <= 2048; ++t, at += 100) {
        out << "audio " << t << " " << f.Id(at + 12) << " " << f.Id(at + 20) << "\n";
        field(" flags", at + 28);
        field(" extra", at + 32);
        field(" scale", at + 40);
        field(" rate", at + 44);
        field(" length", at + 52);
        field(" format_channels", at + 84);
        field(" samples_per_sec", at + 88);
        field(" block_align_bits", at + 96);
    }
    out << "at " << at << " " << f.Id(at) << " " << f.U32(at + 4) << "\n";
    if (f.Id(at) == "LIST") {
        // Steps over the list's 8-byte header and its data to show what follows it.
        at += 8 + f.U32(at + 4);
        out << "at " << at << " " << f.Id(at) << " " << f.U32(at + 4) << "\n";
    }
    out << "movie_length " << f.U32(2040) << "\n";
    for (const auto &c : f.chunks)
        out << "chunk " << c.id << " " << c.offset << " " << c.length << " "
            << (c.indexed ? std::to_string(c.flags) : "-") << "\n";
    out << "index " << (f.indexFound ? "yes" : "no") << " " << f.index.size() << "\n";
    return out.str();
}

// Returns the exit code, or -1 if the program could not be started or was ended by a signal. args
// must hold at least the program name, which is looked up in PATH.
int RunCapture(const std::vector<std::string> &args, std::string *out, std::string *err) {
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 at 1
    // and 2 stay open there.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return -1;
    if (pipe2(errPipe, O_CLOEXEC) != 0) return -1;
    std::vector<char *> argv;
    for (const auto &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or the reads below would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    std::string outText, errText;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = spawned == 0 ? 2 : 0;
    // Both pipes are drained together, since a child blocked on a full stderr pipe would never
    // finish its stdout. Waiting for the child comes after this for the same reason.
    while (open > 0 && poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                // poll skips negative descriptors; the real ones are closed after the loop.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? outText : errText).append(buffer, size_t(n));
            }
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    if (out) *out = outText;
    if (err) *err = errText;
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Gives an empty string on failure, which looks the same as a successful run without output.
std::string Ffprobe(const std::vector<std::string> &options, const std::string &input) {
    std::vector<std::string> args = {"ffprobe", "-v", "error"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(input);
    std::string out;
    return RunCapture(args, &out, nullptr) == 0 ? out : std::string();
}

// An empty result means ffmpeg exited with 0 and wrote nothing to stderr. The extra options go
// before -i, so they apply to the input.
std::string FfmpegDecodeErrors(const std::string &input, const std::vector<std::string> &extra) {
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error"};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const char *a : {"-i", input.c_str(), "-f", "null", "-"}) args.emplace_back(a);
    std::string out, err;
    const int code = RunCapture(args, &out, &err);
    if (code != 0 && err.empty()) err = "ffmpeg exit " + std::to_string(code);
    return err;
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
    old_ = limit.rlim_cur;
    // Ignored before the limit drops, because the signal's default action would kill the process;
    // a write past the limit then fails with EFBIG instead.
    previous_ = signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit changes, so Restore can raise it again without privileges. The limit
    // holds for the whole process and is inherited by children.
    limit.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

void FileSizeLimit::Restore() {
    // Later calls do nothing, so they can't overwrite limits or handlers set since the first one.
    if (restored_) return;
    restored_ = true;
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        limit.rlim_cur = old_;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    signal(SIGXFSZ, previous_);
}

// Returns an empty string on a match, otherwise a message. With TRIMEL_REF_UPDATE=1 it writes text
// as the new reference and compares nothing.
std::string CompareWithReference(const std::string &name, const std::string &text) {
    const std::filesystem::path path =
        std::filesystem::path(TRIMEL_SOURCE_DIR) / "tests/ref" / name;
    const char *update = std::getenv("TRIMEL_REF_UPDATE");
    if (update && std::string(update) == "1") {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return "missing reference " + path.string();
    std::istringstream got(text);
    std::string want, have;
    for (int line = 1;; ++line) {
        const bool moreWant = bool(std::getline(in, want));
        const bool moreHave = bool(std::getline(got, have));
        if (!moreWant && !moreHave) return {};
        if (want != have || moreWant != moreHave)
            return "line " + std::to_string(line) + ": want '" + want + "' have '" + have + "'";
    }
}

}  // namespace trimel_test
