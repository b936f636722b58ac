#include "frame_mark.h"

#include <sodium.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr uint8_t kUuid[16] = {0x0c, 0xec, 0x60, 0xa1, 0x2c, 0x44, 0x4e, 0x5c,
                               0x94, 0x30, 0x7d, 0x78, 0xac, 0xed, 0xde, 0x9c};
constexpr size_t kMacBytes = crypto_auth_hmacsha256_BYTES;
constexpr size_t kPayloadBytes = sizeof(kUuid) + kMacBytes;  // 48
constexpr uint8_t kUserDataUnregistered = 5;

// Position of the next NAL unit header at or after pos (just after a 00 00 01), or length.
size_t NextNal(const uint8_t *d, size_t length, size_t pos) {
    for (size_t i = pos; i + 3 <= length; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) return i + 3;
    return length;
}

// Start of the start code in front of the NAL unit at nal (a 4-byte code includes its zero).
size_t StartCodeBegin(const uint8_t *d, size_t nal) {
    return (nal >= 4 && d[nal - 4] == 0) ? nal - 4 : nal - 3;
}

bool IsPicture(const uint8_t *d, size_t nal, bool hevc) {
    if (hevc) return ((d[nal] >> 1) & 0x3f) < 32;
    const int type = d[nal] & 0x1f;
    return type >= 1 && type <= 5;
}

// Appends bytes with emulation prevention (00 00 0x with x <= 3 gets a 03 inserted).
void AppendEscaped(std::vector<uint8_t> &out, const uint8_t *p, size_t n) {
    int zeros = 0;
    for (size_t i = 0; i < n; ++i) {
        if (zeros >= 2 && p[i] <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(p[i]);
        zeros = p[i] == 0 ? zeros + 1 : 0;
    }
}

// Reads n unescaped bytes from d[pos...]; pos moves past them. False when the data ends.
bool ReadUnescaped(const uint8_t *d, size_t length, size_t &pos, uint8_t *out, size_t n) {
    int zeros = 0;
    for (size_t i = 0; i < n; ++i) {
        if (pos < length && zeros >= 2 && d[pos] == 3) {
            ++pos;
            zeros = 0;
        }
        if (pos >= length) return false;
        out[i] = d[pos++];
        zeros = out[i] == 0 ? zeros + 1 : 0;
    }
    return true;
}

// The SEI payload start of our mark NAL unit at nal, or 0 when it is not one.
size_t MarkPayload(const uint8_t *d, size_t length, size_t nal) {
    if (nal + 4 > length) return 0;
    if ((d[nal] & 0x1f) == 6 && d[nal + 1] == kUserDataUnregistered && d[nal + 2] == kPayloadBytes)
        return nal + 3;
    if (((d[nal] >> 1) & 0x3f) == 39 && d[nal + 2] == kUserDataUnregistered &&
        d[nal + 3] == kPayloadBytes)
        return nal + 4;
    return 0;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::tolower(static_cast<unsigned char>(c)));
    return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

}  // namespace

CFrameMark::CFrameMark() {
    // Safe to call many times and from many threads; the HMAC calls work either way.
    [[maybe_unused]] const int ready = sodium_init();
}

CFrameMark::~CFrameMark() { Clear(); }

void CFrameMark::Clear() {
    if (!key_.empty()) sodium_memzero(key_.data(), key_.size());
    key_.clear();
}

bool CFrameMark::SetKey(const uint8_t *data, size_t length) {
    if (length < kMinKeyBytes || length > kMaxKeyBytes) return false;
    Clear();
    key_.assign(data, data + length);
    return true;
}

bool CFrameMark::SetHexKey(const std::string &text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    const size_t digits = e - b;
    if (digits % 2 || digits / 2 < kMinKeyBytes || digits / 2 > kMaxKeyBytes) return false;
    uint8_t bytes[kMaxKeyBytes];
    for (size_t i = 0; i < digits / 2; ++i) {
        const int hi = HexValue(text[b + 2 * i]), lo = HexValue(text[b + 2 * i + 1]);
        if (hi < 0 || lo < 0) {
            sodium_memzero(bytes, sizeof(bytes));
            return false;
        }
        bytes[i] = uint8_t(hi << 4 | lo);
    }
    const bool ok = SetKey(bytes, digits / 2);
    sodium_memzero(bytes, sizeof(bytes));
    return ok;
}

bool CFrameMark::LoadKeyFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string content;
    char buf[kMaxKeyBytes * 2 + 64];
    in.read(buf, sizeof(buf));
    content.assign(buf, size_t(in.gcount()));
    sodium_memzero(buf, sizeof(buf));
    if (!in.eof()) return false;  // far longer than any key
    const bool ok = SetHexKey(content) ||
                    SetKey(reinterpret_cast<const uint8_t *>(content.data()), content.size());
    sodium_memzero(content.data(), content.size());
    return ok;
}

void CFrameMark::Mac(const uint8_t *a, size_t aLen, const uint8_t *b, size_t bLen,
                     uint8_t out[32]) const {
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, key_.data(), key_.size());
    crypto_auth_hmacsha256_update(&st, a, aLen);
    crypto_auth_hmacsha256_update(&st, b, bLen);
    crypto_auth_hmacsha256_final(&st, out);
    sodium_memzero(&st, sizeof(st));
}

std::vector<uint8_t> CFrameMark::Mark(const uint8_t *frame, size_t length, bool hevc) const {
    size_t at = 0;
    for (size_t nal = NextNal(frame, length, 0); nal < length; nal = NextNal(frame, length, nal)) {
        if (IsPicture(frame, nal, hevc)) {
            at = StartCodeBegin(frame, nal);
            break;
        }
    }
    uint8_t payload[kPayloadBytes];
    std::memcpy(payload, kUuid, sizeof(kUuid));
    Mac(frame, at, frame + at, length - at, payload + sizeof(kUuid));

    std::vector<uint8_t> out;
    out.reserve(length + kPayloadBytes + 16);
    out.insert(out.end(), frame, frame + at);
    const uint8_t startCode[] = {0, 0, 0, 1};
    out.insert(out.end(), startCode, startCode + 4);
    if (hevc) {
        out.insert(out.end(), {uint8_t(39 << 1), 1});
    } else {
        out.push_back(6);
    }
    out.insert(out.end(), {kUserDataUnregistered, uint8_t(kPayloadBytes)});
    AppendEscaped(out, payload, kPayloadBytes);
    out.push_back(0x80);  // rbsp trailing bits
    out.insert(out.end(), frame + at, frame + length);
    return out;
}

bool CFrameMark::Verify(const uint8_t *frame, size_t length) const {
    if (key_.empty() || !frame) return false;
    for (size_t nal = NextNal(frame, length, 0); nal < length; nal = NextNal(frame, length, nal)) {
        size_t pos = MarkPayload(frame, length, nal);
        if (!pos) continue;
        uint8_t payload[kPayloadBytes];
        if (!ReadUnescaped(frame, length, pos, payload, kPayloadBytes)) return false;
        if (std::memcmp(payload, kUuid, sizeof(kUuid)) != 0) continue;
        if (pos >= length || frame[pos] != 0x80) return false;
        const size_t begin = StartCodeBegin(frame, nal), end = pos + 1;
        uint8_t mac[kMacBytes];
        Mac(frame, begin, frame + end, length - end, mac);
        return sodium_memcmp(mac, payload + sizeof(kUuid), kMacBytes) == 0;
    }
    return false;
}
