// The file-name layouts of cameras that write one file per camera. Each layout is read from
// the cameras' published naming: a camera suffix on the name, a folder per camera, or the
// TeslaCam minute names with the camera after the time.
#include "plugins/mp4/camera_name.h"

#include <array>
#include <cctype>
#include <cstring>

namespace folix {

namespace {

std::string Lower(std::string text) {
    for (char &c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

bool Digits(const std::string &s, size_t at, size_t n, int &value) {
    if (at + n > s.size()) return false;
    value = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

std::optional<uint64_t> Moment(int y, int mo, int d, int h, int mi, int s) {
    static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1970 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > kDays[size_t(mo - 1)] || h > 23 ||
        mi > 59 || s > 59)
        return std::nullopt;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (mo == 2 && d == 29 && !leap) return std::nullopt;
    const int64_t seconds =
        DaysFromCivil(y, unsigned(mo), unsigned(d)) * 86400 + h * 3600 + mi * 60 + s;
    return uint64_t(seconds) * 1000000u;
}

// YYYY-MM-DD_HH-MM-SS at `at`.
std::optional<uint64_t> DashedAt(const std::string &s, size_t at) {
    int y, mo, d, h, mi, sec;
    if (at + 19 > s.size() || s[at + 4] != '-' || s[at + 7] != '-' || s[at + 10] != '_' ||
        s[at + 13] != '-' || s[at + 16] != '-')
        return std::nullopt;
    if (!Digits(s, at, 4, y) || !Digits(s, at + 5, 2, mo) || !Digits(s, at + 8, 2, d) ||
        !Digits(s, at + 11, 2, h) || !Digits(s, at + 14, 2, mi) || !Digits(s, at + 17, 2, sec))
        return std::nullopt;
    return Moment(y, mo, d, h, mi, sec);
}

// YYYYMMDD, an optional '_' or '-', HHMMSS at `at`, not inside a longer run of digits.
std::optional<uint64_t> CompactAt(const std::string &s, size_t at) {
    int y, mo, d, h, mi, sec;
    if (!Digits(s, at, 4, y) || !Digits(s, at + 4, 2, mo) || !Digits(s, at + 6, 2, d))
        return std::nullopt;
    size_t time = at + 8;
    if (time < s.size() && (s[time] == '_' || s[time] == '-')) ++time;
    if (!Digits(s, time, 2, h) || !Digits(s, time + 2, 2, mi) || !Digits(s, time + 4, 2, sec))
        return std::nullopt;
    const size_t after = time + 6;
    if (after < s.size() && std::isdigit(static_cast<unsigned char>(s[after]))) return std::nullopt;
    return Moment(y, mo, d, h, mi, sec);
}

struct Camera {
    const char *word;  // as the layout writes it, lower case
    uint32_t slot;
    const char *name;
};

// TeslaCam: YYYY-MM-DD_HH-MM-SS-<camera>.mp4.
constexpr Camera kTesla[] = {
    {"front", 0, "front"},
    {"back", 1, "back"},
    {"left_repeater", 2, "left repeater"},
    {"right_repeater", 3, "right repeater"},
    {"left_pillar", 4, "left pillar"},
    {"right_pillar", 5, "right pillar"},
};
// A folder per camera (70mai-style cards: Front/, Back/, Interior/).
constexpr Camera kFolders[] = {
    {"front", 0, "front"},       {"back", 1, "back"},       {"rear", 1, "rear"},
    {"interior", 2, "interior"}, {"inside", 2, "interior"}, {"cabin", 2, "interior"},
};
// A camera letter at the end of the name: _F, _R, _I, or with the recording kind in front
// (_NF normal, _EF event, _PF parking, _MF manual).
constexpr Camera kSuffix[] = {{"f", 0, "front"}, {"r", 1, "rear"}, {"i", 2, "interior"}};

const Camera *Find(const Camera *begin, const Camera *end, const std::string &word) {
    for (const Camera *c = begin; c != end; ++c)
        if (word == c->word) return c;
    return nullptr;
}

}  // namespace

bool CCameraName::CameraFolder(const std::string &name) {
    return Find(std::begin(kFolders), std::end(kFolders), Lower(name)) != nullptr;
}

bool CCameraName::MediaExtension(const std::string &name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = Lower(name.substr(dot));
    return ext == ".mp4" || ext == ".mov" || ext == ".mkv" || ext == ".ts";
}

std::optional<uint64_t> CCameraName::TimeIn(const std::string &text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) continue;
        if (i > 0 && std::isdigit(static_cast<unsigned char>(text[i - 1]))) continue;
        if (auto t = DashedAt(text, i)) return t;
        if (auto t = CompactAt(text, i)) return t;
    }
    return std::nullopt;
}

std::optional<CCameraName::Parsed> CCameraName::Parse(const std::string &path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!MediaExtension(name)) return std::nullopt;
    const std::string stem = Lower(name.substr(0, name.rfind('.')));
    const auto begin = TimeIn(stem);
    if (!begin) return std::nullopt;
    Parsed parsed;
    parsed.beginUs = *begin;

    // TeslaCam: the camera follows the dashed time.
    if (stem.size() > 20 && DashedAt(stem, 0) && stem[19] == '-') {
        if (const Camera *c = Find(std::begin(kTesla), std::end(kTesla), stem.substr(20))) {
            parsed.slot = c->slot;
            parsed.camera = c->name;
            parsed.groupKey = folder + "\ntesla";
            return parsed;
        }
    }
    // A folder per camera: the group is the folder above the camera folders; the recording
    // kind is the name's leading letters (70mai's NO normal, EV event, PA parking).
    const size_t parentSlash = folder.rfind('/');
    const std::string parent =
        Lower(parentSlash == std::string::npos ? folder : folder.substr(parentSlash + 1));
    if (const Camera *c = Find(std::begin(kFolders), std::end(kFolders), parent)) {
        size_t letters = 0;
        while (letters < stem.size() && std::isalpha(static_cast<unsigned char>(stem[letters])))
            ++letters;
        parsed.slot = c->slot;
        parsed.camera = c->name;
        parsed.groupKey =
            (parentSlash == std::string::npos ? std::string(".") : folder.substr(0, parentSlash)) +
            "\nfolders\n" + stem.substr(0, letters);
        return parsed;
    }
    // A camera letter after the last '_' (or '-'), with an optional kind letter before it.
    const size_t sep = stem.find_last_of("_-");
    if (sep != std::string::npos) {
        const std::string tail = stem.substr(sep + 1);
        if (tail.size() == 1 ||
            (tail.size() == 2 && std::isalpha(static_cast<unsigned char>(tail[0])))) {
            const std::string letter = tail.substr(tail.size() - 1);
            if (const Camera *c = Find(std::begin(kSuffix), std::end(kSuffix), letter)) {
                parsed.slot = c->slot;
                parsed.camera = c->name;
                parsed.groupKey = folder + "\nsuffix\n" + tail.substr(0, tail.size() - 1);
                return parsed;
            }
        }
    }
    return std::nullopt;
}

}  // namespace folix
