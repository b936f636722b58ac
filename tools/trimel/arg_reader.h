// Reads the arguments of one trimel subcommand: flags, options with a text or whole-number
// value (as "--opt VALUE" or "--opt=VALUE") and operands. Each mistake is reported as one
// line on standard error naming the command, and the reader then stops. Single-threaded.
//
//   CArgReader args("gps", argc, argv);
//   while (args.Next()) {
//       if (args.Flag("--help", "-h")) help = true;
//       else if (args.Option("-o", "--output", output)) {}
//       else if (args.Option("--channel", nullptr, channel, 0, 9)) {}
//       else if (args.Operand(files)) {}
//       else args.Unknown();
//   }
//   if (args.Failed()) return 2;
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CArgReader {
  public:
    // argv[0] is the subcommand's own name and is skipped.
    CArgReader(const char *command, int argc, char **argv);

    // Moves to the next argument; false at the end or after a mistake.
    bool Next();
    // True when the current argument is this flag (a flag takes no value).
    bool Flag(const char *name, const char *alias = nullptr);
    // True when the current argument is this option; its value is stored in out. A missing
    // value or a number outside [min, max] is a mistake (the option still counts as matched).
    bool Option(const char *name, const char *alias, std::string &out);
    bool Option(const char *name, const char *alias, int64_t &out, int64_t min, int64_t max);
    bool Option(const char *name, const char *alias, int32_t &out, int32_t min, int32_t max);
    // Takes the next value of the current option: its "=value" the first time, else the next
    // argument. A missing value is a mistake (false).
    bool Value(std::string &out);
    // True when the n arguments after the current one are there and none of them is an option
    // (starts with '-' and is longer than "-"); an option given as "--opt=value" has none.
    bool ValuesAhead(size_t n) const;
    // True when the current argument is an operand ("-" alone counts as one); appended.
    bool Operand(std::vector<std::string> &out);
    // Reports the current argument as an unknown option or an operand too many.
    void Unknown();
    // Reports a mistake found after reading, such as a missing operand.
    void Fail(const std::string &message);

    bool Failed() const { return failed_; }
    const std::string &Current() const { return current_; }

    // Parses a whole number in [min, max]; false for anything else (empty, trailing text).
    static bool ParseNumber(const std::string &text, int64_t min, int64_t max, int64_t &out);

  private:
    bool Matches(const char *name, const char *alias) const;

    std::string command_;
    std::vector<std::string> args_;
    size_t next_ = 0;
    std::string current_;      // the argument being looked at, without an "=value" part
    std::string inlineValue_;  // the value given as "--opt=value"
    bool hasInlineValue_ = false;
    bool failed_ = false;
};
