#include "arg_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

CArgReader::CArgReader(const char *command, int argc, char **argv) : command_(command) {
    for (int i = 1; i < argc; ++i) args_.emplace_back(argv[i]);
}

bool CArgReader::Next() {
    if (failed_ || next_ >= args_.size()) return false;
    current_ = args_[next_++];
    hasInlineValue_ = false;
    inlineValue_.clear();
    const size_t equals = current_.find('=');
    if (current_.rfind("--", 0) == 0 && equals != std::string::npos) {
        inlineValue_ = current_.substr(equals + 1);
        current_.resize(equals);
        hasInlineValue_ = true;
    }
    return true;
}

bool CArgReader::Matches(const char *name, const char *alias) const {
    return current_ == name || (alias && current_ == alias);
}

bool CArgReader::Flag(const char *name, const char *alias) {
    if (!Matches(name, alias)) return false;
    if (hasInlineValue_) Fail(current_ + " takes no value");
    return true;
}

bool CArgReader::ValuesAhead(size_t n) const {
    if (hasInlineValue_ || next_ + n > args_.size()) return false;
    for (size_t i = next_; i < next_ + n; ++i)
        if (args_[i].size() > 1 && args_[i][0] == '-') return false;
    return true;
}

bool CArgReader::Value(std::string &out) {
    if (hasInlineValue_) {
        out = inlineValue_;
        hasInlineValue_ = false;
        return true;
    }
    if (next_ >= args_.size()) {
        Fail(current_ + " needs a value");
        return false;
    }
    out = args_[next_++];
    return true;
}

bool CArgReader::Option(const char *name, const char *alias, std::string &out) {
    if (!Matches(name, alias)) return false;
    Value(out);
    return true;
}

bool CArgReader::Option(const char *name, const char *alias, int64_t &out, int64_t min,
                        int64_t max) {
    if (!Matches(name, alias)) return false;
    std::string text;
    if (!Value(text)) return true;
    if (!ParseNumber(text, min, max, out))
        Fail(current_ + " takes a whole number from " + std::to_string(min) + " to " +
             std::to_string(max) + ", not '" + text + "'");
    return true;
}

bool CArgReader::Option(const char *name, const char *alias, int32_t &out, int32_t min,
                        int32_t max) {
    int64_t wide = out;
    const bool matched = Option(name, alias, wide, min, max);
    if (matched && !failed_) out = static_cast<int32_t>(wide);
    return matched;
}

bool CArgReader::Operand(std::vector<std::string> &out) {
    if (hasInlineValue_ || (current_.size() > 1 && current_[0] == '-')) return false;
    out.push_back(current_);
    return true;
}

void CArgReader::Unknown() {
    if (current_.size() > 1 && current_[0] == '-')
        Fail("unknown option " + current_);
    else
        Fail("unexpected argument " + current_);
}

void CArgReader::Fail(const std::string &message) {
    if (failed_) return;  // the first mistake is the one worth reading
    failed_ = true;
    std::fprintf(stderr, "trimel %s: %s (see trimel %s --help)\n", command_.c_str(),
                 message.c_str(), command_.c_str());
}

bool CArgReader::ParseNumber(const std::string &text, int64_t min, int64_t max, int64_t &out) {
    if (text.empty()) return false;
    char *end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < min || value > max) return false;
    out = value;
    return true;
}
