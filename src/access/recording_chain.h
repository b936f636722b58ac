// CFolixChain: a trip, several recordings of one camera read one after another on one time
// line as if they were one recording: the frames of each in turn with their own timestamps
// (the recordings' times, so the cameras of a trip stay in step), its sound and its GPS. Only
// the recording being read is open; the others are opened when reading or a seek reaches
// them. Made by CFolixMgr::OpenFile for a trip list file; used like a CFolix: reads and seeks
// from the owner's thread, the information queries also from a host's thread meanwhile.
// Lock: partLock_ guards the part being read (it changes when reading or a seek moves to
// another part); it is taken alone, around each call on the part, and no callback runs under
// it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/recording_file.h"
#include "common/auto_lock.h"
#include "common/mutex_lock.h"
#include "common/thread_annotations.h"

class CFolixChain : public CFolix {
  public:
    // Opens one part; nullptr (result set) when it cannot be opened. Kept for the chain's life.
    using Opener = std::function<std::unique_ptr<CFolix>(const std::string &path, int *result)>;

    // First line of a trip list file (trimel.h, "Trips").
    static constexpr const char *kListMagic = "#trimel-trip";
    // The recordings a trip list file names (relative paths from the list's folder); false
    // when path is not a trip list file.
    static bool ReadList(const char *path, std::vector<std::string> &parts);

    // Opens every part once to learn its times (parts that do not open are skipped and
    // logged: a damaged minute leaves a gap); 0, or the first part's failure when none opens.
    int Open(const std::vector<std::string> &parts, Opener opener);
    CFolixChain() : CFolix(nullptr, 0) {}
    ~CFolixChain() override;

    int Close() override;
    int GetFileInfo(FOLIX_FILEINFO *info) override;
    int GetWaveFormat(FOLIX_WAVEFORMATEX *format, uint32_t *extra, int32_t *audioCodec,
                      int32_t *audioParam) override;
    int GetIOName(void *ioNames) override;
    int GetTerminalInfo(void *terminalInfo100) override;
    int32_t GetVideoCodec() override;
    int SeekBegin() override;
    int SeekIFrame(uint64_t timestamp) override;
    int ReadFrame(FOLIX_FRAME *first, FOLIX_FRAME *second) override;
    int ForwardIFrame(FOLIX_FRAME *first, FOLIX_FRAME *second) override;
    // Kept for every part opened later too.
    int SetFrameTypes(uint32_t types) override;
    bool CheckWaterMark(const uint8_t *data, uint32_t length) override;
    const char *GetPluginFileName() const override;

    // The parts skipped because they could not be opened.
    const std::vector<std::string> &Skipped() const { return skipped_; }

  private:
    struct Part {
        std::string path;
        uint64_t beginUs = 0, endUs = 0;
    };
    // Makes part index the one being read (opened afresh); 0 or the open's failure.
    int Select(size_t index) TRIMEL_REQUIRES(partLock_);

    std::vector<Part> parts_;
    std::vector<std::string> skipped_;
    FOLIX_FILEINFO info_{};  // the first part's, with the trip's times
    Opener opener_;
    mutable CMutexLock partLock_;
    size_t current_ TRIMEL_GUARDED_BY(partLock_) = 0;
    std::unique_ptr<CFolix> file_ TRIMEL_GUARDED_BY(partLock_);  // the part being read
    uint32_t frameTypes_ TRIMEL_GUARDED_BY(partLock_) = 0;       // SetFrameTypes' value, 0: all
    // The plugin of the first part, for GetPluginFileName's pointer that must stay valid.
    const char *pluginName_ = nullptr;
};
