// COptionTable: the options of one trimel subcommand, declared once. The same table reads the
// arguments, prints --help (the usage line, the description and one entry per option) and is
// what docs/cli.md is checked against, so the three cannot drift apart. Every subcommand gets
// -h/--help, -q/--quiet and -v/--verbose from it. Main thread only.
//
//   COptionTable table("gps", "FILE", "Writes the GPS track of a recording.");
//   table.Output(output, COptionTable::kStream).Replace(replace).Plugin(plugin)
//        .Number("--channel", "N", channel, 0, 9, "camera of a multi-camera recording");
//   std::vector<std::string> files;
//   const int parsed = table.Parse(argc, argv, files);   // 0, kHelped or 2
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class CArgReader;

class COptionTable {
  public:
    // Takes an option's values; false with error set for a bad value.
    using Taker = std::function<bool(const std::vector<std::string> &values, std::string &error)>;
    // Where -o may name standard output ("-").
    enum OutputKind { kStream, kFileOnly };
    // Parse's result when --help was asked for and printed.
    static constexpr int kHelped = -1;

    // operands: the operands in the usage line ("FILE...", "ROOT"); description: the text
    // under the usage line (may span lines).
    COptionTable(const char *command, const char *operands, const char *description);

    COptionTable &Flag(const char *names, bool &target, const char *help);
    COptionTable &Text(const char *names, const char *value, std::string &target, const char *help);
    COptionTable &Number(const char *names, const char *value, int32_t &target, int32_t min,
                         int32_t max, const char *help);
    // count values after the option ("--files FROM TO"); repeat: may be given more than once.
    COptionTable &Custom(const char *names, const char *value, int count, bool repeat, Taker take,
                         const char *help);
    // As Custom, for an option whose count values may be left out ("--files [FROM TO]"): they
    // are taken when that many arguments that are not options follow; take then gets them,
    // else an empty list.
    COptionTable &CustomOptional(const char *names, const char *value, int count, Taker take,
                                 const char *help);
    // -o/--output OUT; with kStream "-" (or no -o) is standard output, kFileOnly refuses "-".
    COptionTable &Output(std::string &target, OutputKind kind, const char *help);
    // -y: replace an existing output.
    COptionTable &Replace(bool &target);
    // --plugin NAME: "kwn" and "libfolix_kwn.so" name the same plugin; stored as the file name.
    // A name that no plugin beside the library has is a mistake ("no plugin NAME").
    COptionTable &Plugin(std::string &target);
    // --utc-offset +HH:MM: the camera clock's offset from UTC, handed to the plugins with
    // every recording opened (COpenParams).
    COptionTable &UtcOffset();
    // Text printed after the options in --help.
    COptionTable &Epilog(const char *text);
    // Marks the option as one the usage line shows without brackets.
    COptionTable &Required();

    // Reads the arguments: 0 when read (operands appended), kHelped after printing the help,
    // 2 after printing one line about the first mistake.
    int Parse(int argc, char **argv, std::vector<std::string> &operands);
    void PrintHelp(FILE *to) const;
    // "trimel COMMAND: message (see trimel COMMAND --help)" on standard error; gives 2.
    int Mistake(const std::string &message) const;

    // -q and -v of the command being run (process-wide).
    static bool Quiet();
    static bool Verbose();
    // The plugin file name for NAME: "kwn" gives "libfolix_kwn.so"; file names stay.
    static std::string PluginFileName(const std::string &name);

  private:
    // True when file (the plugin file name for what the user gave) is one of the plugins
    // beside the library; otherwise false with error naming the ones there are.
    static bool KnownPlugin(const std::string &given, const std::string &file, std::string &error);

    struct Entry {
        std::string shortName, longName, value, help;
        int count = 0;  // values taken; 0 for a flag
        bool repeat = false, required = false, optionalValues = false;
        Taker take;
    };
    COptionTable &Add(Entry entry, const char *names);
    const Entry *Find(const std::string &name) const;
    std::string UsageText() const;

    std::string command_, operands_, description_, epilog_;
    std::vector<Entry> entries_;
    bool help_ = false;
};
