/*
 * Keeps the subcommands in one table, filled by static objects in other source files. The table is
 * a function-local static, so the first registration creates it, whatever order those files are
 * initialised in.
 */
#include "command_table.h"

#include <algorithm>

TrimelCommand::TrimelCommand(const char *name, const char *summary, TrimelCommandFn run) {
    Table().push_back({name, summary, run});
}

std::vector<TrimelCommandInfo> &TrimelCommand::Table() {
    static std::vector<TrimelCommandInfo> table;  // built before main() by the registrations
    return table;
}

const std::vector<TrimelCommandInfo> &TrimelCommand::All() {
    auto &table = Table();
    // Sorts the shared table in place, so a pointer from Find() may show another command
    // afterwards.
    std::sort(table.begin(), table.end(),
              [](const auto &a, const auto &b) { return a.name < b.name; });
    return table;
}

const TrimelCommandInfo *TrimelCommand::Find(const std::string &name) {
    for (const auto &c : Table())
        if (c.name == name) return &c;
    return nullptr;
}
