// Helpers shared by the CLI command files.

#include <cstdio>
#include <string>

#include "cli/commands.h"

std::string CliEscape(const std::string& cell) {
    std::string out;
    out.reserve(cell.size());
    for (char c : cell) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default: out += c; break;
        }
    }
    return out;
}

int CliUsage(const std::string& command, const std::string& synopsis) {
    std::fprintf(stderr, "usage: quillmere-cli [--dir DIR] %s%s%s\n", command.c_str(),
                 synopsis.empty() ? "" : " ", synopsis.c_str());
    return 2;
}

void CliPrintLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

long CliParseNumber(const std::string& text, long low, long high) {
    if (text.empty() || text.size() > 9) return -1;
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n < low || n > high ? -1 : n;
}
