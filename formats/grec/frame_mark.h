// Keyed frame marks: an HMAC-SHA256 of a video frame carried inside the frame as an SEI
// user-data-unregistered NAL unit (H.264 or H.265) with our own UUID. Holds a secret key that
// it wipes on destruction and never prints. A const object may be used from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CFrameMark {
  public:
    static constexpr size_t kMinKeyBytes = 16;
    static constexpr size_t kMaxKeyBytes = 64;

    CFrameMark();
    ~CFrameMark();
    CFrameMark(const CFrameMark &) = delete;
    CFrameMark &operator=(const CFrameMark &) = delete;

    // Key from hex digits (surrounding blanks ignored); false when not 32-128 hex digits.
    bool SetHexKey(const std::string &hex);
    // Key file: hex text as above, or else its raw bytes (16-64 of them).
    bool LoadKeyFile(const std::string &path);
    bool HasKey() const { return !key_.empty(); }
    void Clear();

    // The frame (Annex B) with a mark NAL unit placed before its first picture NAL unit.
    std::vector<uint8_t> Mark(const uint8_t *frame, size_t length, bool hevc) const;
    // True when the frame holds a mark that matches the rest of the frame under the key.
    bool Verify(const uint8_t *frame, size_t length) const;

  private:
    void Mac(const uint8_t *a, size_t aLen, const uint8_t *b, size_t bLen, uint8_t out[32]) const;
    bool SetKey(const uint8_t *data, size_t length);

    std::vector<uint8_t> key_;
};
