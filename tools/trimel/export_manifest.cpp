#include "export_manifest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

#include "json_writer.h"
#include "output_file.h"

namespace {

constexpr const char *kFormat = "trimel export manifest 1";

std::string BaseName(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The string values of a manifest we wrote, in document order as (key, value); numbers and
// other values are left out. Enough for our own layout: keys and strings as CJsonWriter
// escapes them.
bool ReadStrings(const std::string &text, std::vector<std::pair<std::string, std::string>> *out) {
    std::vector<std::string> strings;
    std::vector<bool> isKey;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '"') continue;
        std::string value;
        ++at;
        for (; at < text.size() && text[at] != '"'; ++at) {
            if (text[at] != '\\') {
                value += text[at];
                continue;
            }
            if (++at >= text.size()) return false;
            const char c = text[at];
            if (c == 'n')
                value += '\n';
            else if (c == 't')
                value += '\t';
            else if (c == 'r')
                value += '\r';
            else if (c == 'b')
                value += '\b';
            else if (c == 'f')
                value += '\f';
            else if (c == 'u') {
                if (at + 4 >= text.size()) return false;
                const unsigned code = unsigned(std::stoul(text.substr(at + 1, 4), nullptr, 16));
                at += 4;
                if (code < 0x80) {
                    value += char(code);
                } else if (code < 0x800) {
                    value += char(0xC0 | (code >> 6));
                    value += char(0x80 | (code & 0x3F));
                } else {
                    value += char(0xE0 | (code >> 12));
                    value += char(0x80 | ((code >> 6) & 0x3F));
                    value += char(0x80 | (code & 0x3F));
                }
            } else {
                value += c;
            }
        }
        if (at >= text.size()) return false;
        size_t next = at + 1;
        while (next < text.size() && (text[next] == ' ' || text[next] == '\n')) ++next;
        strings.push_back(value);
        isKey.push_back(next < text.size() && text[next] == ':');
    }
    for (size_t i = 0; i + 1 < strings.size(); ++i)
        if (isKey[i] && !isKey[i + 1]) out->emplace_back(strings[i], strings[i + 1]);
    return true;
}

}  // namespace

std::string ManifestPath(const std::string &output) { return output + ".sha256.json"; }

std::string Sha256OfFile(const std::string &path, std::string *error) {
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        *error = std::strerror(errno);
        return std::string();
    }
    std::unique_ptr<AVSHA, void (*)(void *)> sha(av_sha_alloc(), &av_free);
    if (!sha || av_sha_init(sha.get(), 256) < 0) {
        *error = "out of memory";
        return std::string();
    }
    std::vector<uint8_t> buffer(1 << 20);
    size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0)
        av_sha_update(sha.get(), buffer.data(), got);
    if (std::ferror(file.get())) {
        *error = std::strerror(errno ? errno : EIO);
        return std::string();
    }
    uint8_t digest[32];
    av_sha_final(sha.get(), digest);
    std::string hex;
    char two[3];
    for (uint8_t byte : digest) {
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    return hex;
}

int WriteManifest(const char *command, const ExportManifest &manifest) {
    std::string why;
    const std::string outputSha = Sha256OfFile(manifest.output, &why);
    if (outputSha.empty()) {
        std::fprintf(stderr, "trimel %s: %s: %s\n", command, manifest.output.c_str(), why.c_str());
        return 1;
    }
    std::vector<std::string> sourceShas;
    for (const auto &source : manifest.sources) {
        sourceShas.push_back(Sha256OfFile(source, &why));
        if (sourceShas.back().empty()) {
            std::fprintf(stderr, "trimel %s: %s: %s\n", command, source.c_str(), why.c_str());
            return 1;
        }
    }
    COutputFile file(command, ManifestPath(manifest.output));
    if (const int rc = file.Create()) return rc;
    CJsonWriter json(file.Stream());
    json.BeginObject();
    json.Key("format");
    json.String(kFormat);
    json.Key("output");
    json.String(BaseName(manifest.output));
    json.Key("output_sha256");
    json.String(outputSha);
    json.Key("library_version");
    json.String(TRIMEL_VERSION);
    json.Key("range_ms");
    json.BeginObject();
    json.Key("from");
    json.Number(int64_t(manifest.fromMs));
    json.Key("to");
    json.Number(int64_t(manifest.toMs));
    json.EndObject();
    json.Key("merge");
    json.Bool(manifest.merge);
    json.Key("cameras");
    json.BeginArray();
    for (int32_t camera : manifest.cameras) json.Number(int64_t(camera));
    json.EndArray();
    json.Key("sources");
    json.BeginArray();
    for (size_t i = 0; i < manifest.sources.size(); ++i) {
        json.BeginObject();
        json.Key("path");
        json.String(manifest.sources[i]);
        json.Key("sha256");
        json.String(sourceShas[i]);
        json.EndObject();
    }
    json.EndArray();
    json.Key("frame_marks");
    json.BeginObject();
    json.Key("marked");
    json.Bool(manifest.verdict.marked != 0);
    json.Key("frames");
    json.Number(uint64_t(manifest.verdict.frames));
    json.Key("good");
    json.Number(uint64_t(manifest.verdict.good));
    json.Key("missing");
    json.Number(uint64_t(manifest.verdict.missing));
    json.Key("bad");
    json.Number(uint64_t(manifest.verdict.bad));
    json.Key("verdict");
    json.String(manifest.verdict.text);
    json.EndObject();
    json.EndObject();
    if (!json.Finish()) return file.WriteFailed(std::strerror(errno ? errno : EIO));
    return file.Commit();
}

int VerifyExport(const std::string &output) {
    const std::string path = ManifestPath(output);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "trimel verify: %s: no manifest (%s)\n", output.c_str(),
                     std::strerror(errno));
        return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::pair<std::string, std::string>> values;
    if (!ReadStrings(text.str(), &values) || values.empty() || values[0].first != "format" ||
        values[0].second != kFormat) {
        std::fprintf(stderr, "trimel verify: %s: not a manifest of trimel convert\n", path.c_str());
        return 2;
    }
    int status = 0;
    std::string why;
    std::string sourcePath;
    for (const auto &[key, value] : values) {
        if (key == "path") sourcePath = value;
        if (key != "output_sha256" && key != "sha256") continue;
        const bool isOutput = key == "output_sha256";
        const std::string &file = isOutput ? output : sourcePath;
        const std::string found = Sha256OfFile(file, &why);
        if (found.empty() && !isOutput) {
            std::printf("%s: source not found, not checked (%s)\n", file.c_str(), why.c_str());
            continue;
        }
        if (found == value) {
            std::printf("%s: %s matches\n", file.c_str(), isOutput ? "export" : "source");
            continue;
        }
        status = 1;
        if (found.empty())
            std::printf("%s: cannot be read: %s\n", file.c_str(), why.c_str());
        else
            std::printf("%s: %s differs from its manifest\n", file.c_str(),
                        isOutput ? "export" : "source");
    }
    for (const auto &[key, value] : values)
        if (key == "verdict") std::printf("frame marks: %s\n", value.c_str());
    return status;
}
