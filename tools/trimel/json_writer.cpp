/*
 * Streams JSON straight to a FILE, with no tree in memory. Each value first passes through
 * BeforeValue, which uses the stack of open containers and the after-key flag to decide on comma,
 * line break and indentation. Begin and End calls must pair up, and inside an object each value
 * needs a Key before it. Write errors are not reported call by call; Finish flushes and gives the
 * verdict.
 */
#include "json_writer.h"

#include <cmath>

namespace {

// Length of the UTF-8 sequence starting at text[at], or 0 when it is not a valid one.
size_t Utf8Length(const std::string &text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length;
    uint32_t min;
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, min = 0x10000;
    } else {
        return 0;
    }
    // Tested before the continuation bytes are read, so a sequence cut off by the end of the text
    // counts as invalid.
    if (at + length > text.size()) return 0;
    // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and
    // 4. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9, which is above the minimum 0x80.
    uint32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string CJsonWriter::Escape(const std::string &text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const size_t length = Utf8Length(text, at);
        if (length == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no valid sequence
            // Only one byte is skipped, so a valid character right after a broken sequence
            // survives: E2 82 41 becomes two U+FFFD and "A".
            ++at;
            continue;
        }
        if (length > 1) {
            out.append(text, at, length);
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
        at += length;
    }
    return out;
}

void CJsonWriter::Indent() {
    std::fputc('\n', out_);
    for (size_t i = 0; i < empty_.size(); ++i) std::fputs("  ", out_);
}

// After a key the value stays on the key's line, and the comma was already written when Key itself
// came through here. Otherwise a comma goes before all but the first member.
void CJsonWriter::BeforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (empty_.empty()) return;  // the document's top value
    if (!empty_.back()) std::fputc(',', out_);
    empty_.back() = false;
    Indent();
}

void CJsonWriter::Key(const std::string &name) {
    BeforeValue();
    std::fprintf(out_, "\"%s\": ", Escape(name).c_str());
    afterKey_ = true;
}

void CJsonWriter::BeginObject() {
    BeforeValue();
    std::fputc('{', out_);
    empty_.push_back(true);
}

void CJsonWriter::EndObject() {
    const bool wasEmpty = empty_.back();
    // Popped before Indent, which takes its depth from the stack, so the bracket lines up with the
    // line that opened the container. An empty one closes at once, as {}.
    empty_.pop_back();
    if (!wasEmpty) Indent();
    std::fputc('}', out_);
}

void CJsonWriter::BeginArray() {
    BeforeValue();
    std::fputc('[', out_);
    empty_.push_back(true);
}

void CJsonWriter::EndArray() {
    const bool wasEmpty = empty_.back();
    empty_.pop_back();
    if (!wasEmpty) Indent();
    std::fputc(']', out_);
}

void CJsonWriter::String(const std::string &text) {
    BeforeValue();
    std::fprintf(out_, "\"%s\"", Escape(text).c_str());
}

void CJsonWriter::Number(int64_t value) {
    BeforeValue();
    std::fprintf(out_, "%lld", static_cast<long long>(value));
}

void CJsonWriter::Number(uint64_t value) {
    BeforeValue();
    std::fprintf(out_, "%llu", static_cast<unsigned long long>(value));
}

void CJsonWriter::Number(double value, int decimals) {
    // Tested before BeforeValue because Null calls it too; a second call would write a stray
    // separator.
    if (!std::isfinite(value)) {
        Null();
        return;
    }
    BeforeValue();
    std::fprintf(out_, "%.*f", decimals, value);
}

void CJsonWriter::Bool(bool value) {
    BeforeValue();
    std::fputs(value ? "true" : "false", out_);
}

void CJsonWriter::Null() {
    BeforeValue();
    std::fputs("null", out_);
}

bool CJsonWriter::Finish() {
    std::fputc('\n', out_);
    // The flush comes first so that an error in writing the last buffered bytes is seen as well.
    return std::fflush(out_) == 0 && !std::ferror(out_);
}
