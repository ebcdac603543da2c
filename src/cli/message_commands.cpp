// CLI commands on message rows: rows, mark, parse, body; and the
// dialog-free loading and saving of offline message files that the other
// command files share.
//
// A relative FILE names a file in the working directory, like the working
// files themselves.

#include <cstdio>
#include <string>

#include "app/app_core.h"
#include "cli/commands.h"
#include "accounts/account_table.h"
#include "messages/header_list.h"
#include "cli/layer.h"

namespace quillmere::cli {

namespace {

// Bytes as the Header window shows a cell: valid UTF-8 as it is, anything
// else read as Latin-1 (CQtSheetModel::DecodeBytes), so that --display
// always writes UTF-8.
bool IsUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t more = 0;
        if (b < 0x80) more = 0;
        else if (b >= 0xC2 && b <= 0xDF) more = 1;
        else if (b >= 0xE0 && b <= 0xEF) more = 2;
        else if (b >= 0xF0 && b <= 0xF4) more = 3;
        else return false;
        if (more > s.size() - i - 1) return false;
        for (std::size_t k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        if (more >= 2) {
            // Overlong forms, surrogates and code points above U+10FFFF.
            const auto c = static_cast<unsigned char>(s[i + 1]);
            if ((b == 0xE0 && c < 0xA0) || (b == 0xED && c > 0x9F) || (b == 0xF0 && c < 0x90) ||
                (b == 0xF4 && c > 0x8F))
                return false;
        }
        i += more + 1;
    }
    return true;
}

std::string ShownAsUtf8(const std::string& bytes) {
    if (IsUtf8(bytes)) return bytes;
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

// The most of standard input that parse and body take as one stored text:
// 64 MiB. A check stores at most 64 KiB of a message and whole messages
// rarely pass a few tens of MB; an input without end (a device, a pipe from
// a runaway command) is stopped here rather than filling the memory.
constexpr std::size_t kMaxStdinBytes = std::size_t{64} << 20;

// One stored text from standard input; false (the user told) when it is
// longer than kMaxStdinBytes or cannot be read.
bool ReadStdin(std::string& text) {
    text.clear();
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) {
        if (text.size() + n > kMaxStdinBytes) {
            CliPrintError("quillmere-cli: standard input is longer than " +
                          std::to_string(kMaxStdinBytes) +
                          " bytes (64 MiB), the most one message may have; nothing was read");
            text.clear();
            return false;
        }
        text.append(buf, n);
    }
    if (std::ferror(stdin)) {
        CliPrintError("quillmere-cli: standard input could not be read");
        return false;
    }
    return true;
}

}  // namespace

bool CliLoadMessages(CAppCore& app, const std::string& path) {
    std::string error;
    if (app.Headers().LoadOfflineFileFrom(path, error)) return true;
    CliPrintError(error);
    return false;
}

bool CliSaveMessages(CAppCore& app, const std::string& path) {
    std::string error;
    if (app.Headers().SaveOfflineFileTo(path, error)) return true;
    CliPrintError(error);
    return false;
}

int CliRows(CAppCore& app, const CliArgs& args) {
    // --display prints the rows as the Header window shows them: From,
    // Subject and Date decoded, everything in UTF-8.
    bool display = false;
    std::string file;
    for (const std::string& a : args) {
        if (a == "--display" && !display)
            display = true;
        else if (file.empty() && !a.empty() && a.rfind("--", 0) != 0)
            file = a;
        else
            return CliUsage("rows", "FILE [--display]");
    }
    if (file.empty()) return CliUsage("rows", "FILE [--display]");
    // A file damaged part of the way lists what was read before the damage
    // (the message says so), and the status says it was not whole.
    std::string error;
    const bool whole = app.Headers().LoadOfflineFileFrom(file, error);
    if (!whole) {
        CliPrintError(error);
        if (app.Headers().RowCount() == 0) return 1;
    }
    const CSheet& sheet = app.Headers().sheet;
    std::string line;
    for (int c = 1; c <= MessageCol::Count; ++c)
        CliAddCell(line, kMessageColumns[c - 1].heading);
    CliPrintLine(line);
    for (int r = 1; r <= sheet.LastUsedRow(); ++r) {
        line.clear();
        for (int c = 1; c <= MessageCol::Count; ++c) {
            if (c > 1) line += '\t';
            line += CliEscape(display ? ShownAsUtf8(app.Headers().DisplayCell(r, c))
                                      : sheet.CellText(r, c));
        }
        CliPrintLine(line);
    }
    return whole ? 0 : 1;
}

int CliMark(CAppCore& app, const CliArgs& args) {
    static const char* const kSynopsis = "FILE STATUS ROW...   (STATUS: SPAM, Keep or \"\")";
    if (args.size() < 3) return CliUsage("mark", kSynopsis);
    const std::string& word = args[1];
    if (word != "SPAM" && word != "Keep" && !word.empty()) return CliUsage("mark", kSynopsis);
    std::vector<long> rows;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const long r = CliParseNumber(args[i], 1, CSheet::kMaxRows);
        if (r < 0) return CliUsage("mark", kSynopsis);
        rows.push_back(r);
    }
    if (!CliLoadMessages(app, args[0])) return 1;
    CHeaderList& headers = app.Headers();
    for (long r : rows) {
        if (r > headers.RowCount()) {
            CliSay("quillmere-cli: %s has no row %ld (it has %d)\n",
                   args[0].c_str(), r, headers.RowCount());
            return 1;
        }
    }
    for (long r : rows) {
        const int row = static_cast<int>(r);
        // The user's own marking never touches a deleted message.
        if (IsDeletedStatus(headers.sheet.CellText(row, MessageCol::Status))) {
            CliSay("quillmere-cli: row %d is deleted and was left alone\n", row);
            continue;
        }
        headers.SetStatusWord(row, word);
    }
    return CliSaveMessages(app, args[0]) ? 0 : 1;
}

int CliParse(CAppCore& app, const CliArgs& args) {
    static const char* const kSynopsis = "[--account NAME]  < stored-text";
    std::string account;
    if (args.size() == 2 && args[0] == "--account")
        account = args[1];
    else if (!args.empty())
        return CliUsage("parse", kSynopsis);
    std::string text;
    if (!ReadStdin(text)) return 1;
    CHeaderList& headers = app.Headers();
    headers.FillMessageRow(account, 1, "0", text);
    for (int c = MessageCol::From; c <= MessageCol::NRow; ++c)
        CliPrintLine(std::string(kMessageColumns[c - 1].heading) + "\t" +
                  CliEscape(headers.sheet.CellText(1, c)));
    return 0;
}

int CliBody(CAppCore& app, const CliArgs& args) {
    if (args.size() > 1 || (args.size() == 1 && args[0] != "--header"))
        return CliUsage("body", "[--header]  < stored-text");
    app.Headers().headerBox = args.size() == 1;
    std::string text;
    if (!ReadStdin(text)) return 1;
    const std::string body = app.Headers().MessageBody(text);
    CliWriteText(body);
    return 0;
}

}  // namespace quillmere::cli
