// CJsonWriter: writes one JSON document to a stream, indented two blanks per level, for the
// --json output of the subcommands. Strings are escaped as JSON requires (bytes that are not
// valid UTF-8 become U+FFFD, so the document always parses). Single-threaded.
//
//   CJsonWriter json(stdout);
//   json.BeginObject();
//   json.Key("width"); json.Number(int64_t(320));
//   json.Key("plugin"); json.Null();
//   json.EndObject();
//   json.Finish();
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class CJsonWriter {
  public:
    explicit CJsonWriter(FILE *out) : out_(out) {}

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The name of the next member of the current object.
    void Key(const std::string &name);
    void String(const std::string &text);
    void Number(int64_t value);
    void Number(uint64_t value);
    // With the given number of decimals; a value that is not finite is written as null.
    void Number(double value, int decimals);
    void Bool(bool value);
    void Null();
    // Ends the document with a line break; false when the stream had a write error.
    bool Finish();

    static std::string Escape(const std::string &text);

  private:
    void BeforeValue();
    void Indent();

    FILE *out_;
    // One entry per open object or array: true while it has no member yet.
    std::vector<bool> empty_;
    bool afterKey_ = false;
};
