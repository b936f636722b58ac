// CMediaWriter: what the conversion writes into, whatever the container: video frames with
// their time, sound as 16-bit PCM, info frames as text. CAviMediaWriter puts an AVI writer
// behind it (the AVI file has no per-frame times; the writer's own settings stay with the
// converter), CMp4Writer an MP4 file. Used by one thread at a time, as the writers are.
#pragma once

#include <cstdint>
#include <string>

#include "convert/avi_writer.h"

class CMediaWriter {
  public:
    virtual ~CMediaWriter() = default;
    // timeUs: the frame's time on the output's time line (copied frames keep their spacing).
    // 0, or nonzero when the frame was refused or could not be written.
    virtual int WriteVideoFrame(const void *data, int32_t length, bool keyFrame,
                                uint64_t timeUs) = 0;
    // Interleaved 16-bit PCM of the declared sound.
    virtual int WriteAudio(const void *data, int32_t length) = 0;
    virtual int WriteText(const void *data, int32_t length) = 0;
    virtual int32_t FrameCount() const = 0;
    // The last refusal was the file's size limit (the file can still be completed).
    virtual bool AtSizeLimit() const = 0;
    virtual std::string FailureText() const = 0;
    // A place between two chunks to come back to when a part ends at its size limit;
    // writers without a size limit never roll back.
    virtual CAviWriter::Mark GetMark() const = 0;
    virtual void RollBack(const CAviWriter::Mark &mark) = 0;
};

// The AVI writer behind the interface; does not own it.
class CAviMediaWriter final : public CMediaWriter {
  public:
    explicit CAviMediaWriter(CAviWriter *writer) : writer_(writer) {}
    int WriteVideoFrame(const void *data, int32_t length, bool keyFrame, uint64_t) override {
        return trimel::Ok(writer_->WriteVideoFrame(data, length, keyFrame)) ? 0 : 1;
    }
    int WriteAudio(const void *data, int32_t length) override {
        return trimel::Ok(writer_->WriteAudio(data, length)) ? 0 : 1;
    }
    int WriteText(const void *data, int32_t length) override {
        return trimel::Ok(writer_->WriteText(data, length)) ? 0 : 1;
    }
    int32_t FrameCount() const override { return writer_->FrameCount(); }
    bool AtSizeLimit() const override {
        return writer_->LastFailure() == trimel::Status::kSizeLimit;
    }
    std::string FailureText() const override { return writer_->FailureText(); }
    CAviWriter::Mark GetMark() const override { return writer_->GetMark(); }
    void RollBack(const CAviWriter::Mark &mark) override { writer_->RollBack(mark); }

  private:
    CAviWriter *writer_;
};
