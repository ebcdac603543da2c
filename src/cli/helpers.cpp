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

void CliAddCell(std::string& line, const std::string& cell) {
    if (!line.empty()) line += '\t';
    line += CliEscape(cell);
}

void CliPrintError(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    std::fprintf(stderr, "%s\n", out.c_str());
}

std::string CliWording(const std::string& text) {
    // The core's texts that tell a window's user what to click, and what a
    // CLI user does instead.
    static const struct {
        const char* window;
        const char* cli;
    } kTexts[] = {
        {"No account selected - please click 'Check' or 'Check All' to select.",
         "No account selected - mark accounts with: quillmere-cli check ROW..."},
        {"No account has been checked - please enter account info and click 'Check' or "
         "'Check All' to select.",
         "No account has been checked - enter account info with: quillmere-cli account-set ROW "
         "NAME HOST USER EMAIL PASSWORD, then run: quillmere-cli check ROW..."},
        {"No message selected for deletion. Please double-click or right-click a message's "
         "Status cell to mark it \"SPAM\".",
         "No message selected for deletion - mark messages with: quillmere-cli mark FILE SPAM "
         "ROW..."},
    };
    for (const auto& t : kTexts)
        if (text == t.window) return t.cli;
    return text;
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
