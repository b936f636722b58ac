#include "option_table.h"

#include <cstdlib>

#include "arg_reader.h"
#include "open_params.h"
#include "plugin_library.h"

namespace {

bool g_quiet = false;
bool g_verbose = false;

constexpr size_t kUsageWidth = 96;
constexpr size_t kHelpColumn = 22;

bool EndsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

COptionTable::COptionTable(const char *command, const char *operands, const char *description)
    : command_(command), operands_(operands), description_(description) {}

COptionTable &COptionTable::Add(Entry entry, const char *names) {
    // names: "-o, --output", "--format" or "-y".
    const std::string text = names;
    const size_t comma = text.find(", ");
    if (comma != std::string::npos) {
        entry.shortName = text.substr(0, comma);
        entry.longName = text.substr(comma + 2);
    } else if (text.rfind("--", 0) == 0) {
        entry.longName = text;
    } else {
        entry.shortName = text;
    }
    entries_.push_back(std::move(entry));
    return *this;
}

COptionTable &COptionTable::Flag(const char *names, bool &target, const char *help) {
    Entry e;
    e.help = help;
    e.take = [&target](const std::vector<std::string> &, std::string &) { return target = true; };
    return Add(std::move(e), names);
}

COptionTable &COptionTable::Text(const char *names, const char *value, std::string &target,
                                 const char *help) {
    return Custom(
        names, value, 1, false,
        [&target](const std::vector<std::string> &v, std::string &) {
            target = v[0];
            return true;
        },
        help);
}

COptionTable &COptionTable::Number(const char *names, const char *value, int32_t &target,
                                   int32_t min, int32_t max, const char *help) {
    const std::string name = names;
    return Custom(
        names, value, 1, false,
        [&target, min, max, name](const std::vector<std::string> &v, std::string &error) {
            int64_t n = 0;
            if (!CArgReader::ParseNumber(v[0], min, max, n)) {
                error = name.substr(name.rfind(' ') + 1) + " takes a whole number from " +
                        std::to_string(min) + " to " + std::to_string(max) + ", not '" + v[0] + "'";
                return false;
            }
            target = static_cast<int32_t>(n);
            return true;
        },
        help);
}

COptionTable &COptionTable::Custom(const char *names, const char *value, int count, bool repeat,
                                   Taker take, const char *help) {
    Entry e;
    e.value = value;
    e.count = count;
    e.repeat = repeat;
    e.help = help;
    e.take = std::move(take);
    return Add(std::move(e), names);
}

COptionTable &COptionTable::CustomOptional(const char *names, const char *value, int count,
                                           Taker take, const char *help) {
    Custom(names, value, count, false, std::move(take), help);
    entries_.back().optionalValues = true;
    return *this;
}

COptionTable &COptionTable::Output(std::string &target, OutputKind kind, const char *help) {
    const std::string command = command_;
    return Custom(
        "-o, --output", "OUT", 1, false,
        [&target, kind, command](const std::vector<std::string> &v, std::string &error) {
            if (v[0].empty()) {
                error = "-o needs a file name";
                return false;
            }
            if (v[0] == "-" && kind == kFileOnly) {
                error = "-o -: " + command + " writes a file, not standard output (name a file)";
                return false;
            }
            target = v[0];
            return true;
        },
        help);
}

COptionTable &COptionTable::Replace(bool &target) {
    return Flag("-y", target,
                "replace an existing output (without -y an existing OUT\n"
                "is an error and stays as it is)");
}

COptionTable &COptionTable::Plugin(std::string &target) {
    return Custom(
        "--plugin", "NAME", 1, false,
        [&target](const std::vector<std::string> &v, std::string &error) {
            if (v[0].empty()) {
                error = "--plugin needs a plugin name";
                return false;
            }
            target = PluginFileName(v[0]);
            return KnownPlugin(v[0], target, error);
        },
        "plugin to read with: kwn, mp4, pemu, or a file name such\n"
        "as libfolix_kwn.so (default: the one that reads the file)");
}

COptionTable &COptionTable::UtcOffset() {
    return Custom(
        "--utc-offset", "+HH:MM", 1, false,
        [](const std::vector<std::string> &v, std::string &error) {
            return COpenParams::SetUtcOffset(v[0], error);
        },
        "the camera clock's offset from UTC, for recordings that store\n"
        "local time without a zone (e.g. +02:00, -05)");
}

COptionTable &COptionTable::Epilog(const char *text) {
    epilog_ = text;
    return *this;
}

COptionTable &COptionTable::Required() {
    if (!entries_.empty()) entries_.back().required = true;
    return *this;
}

bool COptionTable::KnownPlugin(const std::string &given, const std::string &file,
                               std::string &error) {
    // A path goes to the library as it is; a name must be one of the plugins beside it. With
    // no plugin folder found the library itself reports what it cannot open.
    if (file.find('/') != std::string::npos) return true;
    const std::vector<std::string> installed = PluginLibrary::Installed();
    std::string names;
    for (const std::string &path : installed) {
        const std::string name = path.substr(path.rfind('/') + 1);
        if (name == file) return true;
        std::string shortName = name;
        if (shortName.rfind("libfolix_", 0) == 0 && EndsWith(shortName, ".so"))
            shortName = shortName.substr(9, shortName.size() - 12);
        names += (names.empty() ? "" : ", ") + shortName;
    }
    if (installed.empty()) return true;
    error = "no plugin " + given + " (there are " + names + ")";
    return false;
}

std::string COptionTable::PluginFileName(const std::string &name) {
    if (name.find('/') != std::string::npos || EndsWith(name, ".so")) return name;
    return "libfolix_" + name + ".so";
}

bool COptionTable::Quiet() { return g_quiet; }
bool COptionTable::Verbose() { return g_verbose; }

const COptionTable::Entry *COptionTable::Find(const std::string &name) const {
    for (const Entry &e : entries_)
        if (name == e.shortName || name == e.longName) return &e;
    return nullptr;
}

int COptionTable::Parse(int argc, char **argv, std::vector<std::string> &operands) {
    CArgReader args(command_.c_str(), argc, argv);
    while (args.Next()) {
        if (args.Flag("--help", "-h")) {
            help_ = true;
        } else if (args.Flag("--quiet", "-q")) {
            g_quiet = true;
        } else if (args.Flag("--verbose", "-v")) {
            g_verbose = true;
        } else if (const Entry *e = Find(args.Current())) {
            if (e->count == 0 ||
                (e->optionalValues && !args.ValuesAhead(static_cast<size_t>(e->count)))) {
                args.Flag(args.Current().c_str());
                std::string error;
                if (!args.Failed()) e->take({}, error);
                continue;
            }
            std::vector<std::string> values(static_cast<size_t>(e->count));
            bool complete = true;
            for (std::string &v : values) complete = complete && args.Value(v);
            std::string error;
            if (complete && !e->take(values, error)) args.Fail(error);
        } else if (!args.Operand(operands)) {
            args.Unknown();
        }
    }
    if (args.Failed()) return 2;
    if (help_) {
        PrintHelp(stdout);
        return kHelped;
    }
    if (g_quiet && g_verbose) return Mistake("-q and -v do not go together");
    // The library writes its debug lines when TRIMEL_DEBUG is set (read at every line).
    if (g_verbose) ::setenv("TRIMEL_DEBUG", "1", 1);
    return 0;
}

int COptionTable::Mistake(const std::string &message) const {
    std::fprintf(stderr, "trimel %s: %s (see trimel %s --help)\n", command_.c_str(),
                 message.c_str(), command_.c_str());
    return 2;
}

std::string COptionTable::UsageText() const {
    std::vector<std::string> words;
    for (const Entry &e : entries_) {
        std::string word = e.shortName.empty() ? e.longName : e.shortName;
        if (!e.value.empty()) word += " " + e.value;
        if (!e.required) word = "[" + word + "]";
        if (e.repeat) word += "...";
        words.push_back(word);
    }
    words.push_back("[-q|-v]");
    if (!operands_.empty()) words.push_back(operands_);
    const std::string lead = "usage: trimel " + command_;
    std::string text = lead, line = lead;
    for (const std::string &word : words) {
        if (line.size() + 1 + word.size() > kUsageWidth) {
            text += "\n" + std::string(lead.size(), ' ');
            line = std::string(lead.size(), ' ');
        }
        text += " " + word;
        line += " " + word;
    }
    return text;
}

void COptionTable::PrintHelp(FILE *to) const {
    std::fprintf(to, "%s\n\n%s\n\noptions:\n", UsageText().c_str(), description_.c_str());
    std::vector<Entry> all = entries_;
    for (const auto &[names, text] :
         {std::pair<const char *, const char *>{"-q, --quiet",
                                                "only errors: no progress bar and no notes"},
          {"-v, --verbose", "the library's debug lines on standard error"},
          {"-h, --help", "this help"}}) {
        Entry e;
        e.shortName = std::string(names).substr(0, 2);
        e.longName = std::string(names).substr(4);
        e.help = text;
        all.push_back(e);
    }
    for (const Entry &e : all) {
        std::string names = e.shortName;
        if (!e.longName.empty()) names += (names.empty() ? "" : ", ") + e.longName;
        if (!e.value.empty()) names += " " + e.value;
        std::string left = "  " + names;
        std::string help = e.help;
        size_t from = 0;
        bool first = true;
        do {
            const size_t end = help.find('\n', from);
            const std::string part = help.substr(from, end - from);
            if (first && left.size() + 1 < kHelpColumn)
                std::fprintf(to, "%-*s%s\n", int(kHelpColumn), left.c_str(), part.c_str());
            else if (first)
                std::fprintf(to, "%s\n%*s%s\n", left.c_str(), int(kHelpColumn), "", part.c_str());
            else
                std::fprintf(to, "%*s%s\n", int(kHelpColumn), "", part.c_str());
            first = false;
            from = end == std::string::npos ? end : end + 1;
        } while (from != std::string::npos);
    }
    if (!epilog_.empty()) std::fprintf(to, "\n%s", epilog_.c_str());
}
