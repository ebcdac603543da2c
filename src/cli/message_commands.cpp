// CLI commands on message rows: rows, mark, parse, body; and the
// dialog-free loading and saving of offline message files that the other
// command files share.
//
// A relative FILE names a file in the working directory, like the working
// files themselves.

#include <cstdio>
#include <string>

#include "core/app_core.h"
#include "cli/commands.h"
#include "accounts/account_table.h"
#include "messages/header_list.h"

namespace {

// Messages are written for message boxes ("\r\n" line ends); a terminal
// wants "\n".
void PrintError(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    std::fprintf(stderr, "%s\n", out.c_str());
}

// Appends one TSV cell (escaped) to `line`.
void AddCell(std::string& line, const std::string& cell) {
    if (!line.empty()) line += '\t';
    line += CliEscape(cell);
}

std::string ReadStdin() {
    std::string text;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) text.append(buf, n);
    return text;
}

}  // namespace

bool CliLoadMessages(CAppCore& app, const std::string& path) {
    std::string error;
    if (app.headers.LoadOfflineFileFrom(path, error)) return true;
    PrintError(error);
    return false;
}

bool CliSaveMessages(CAppCore& app, const std::string& path) {
    std::string error;
    if (app.headers.SaveOfflineFileTo(path, error)) return true;
    PrintError(error);
    return false;
}

int CliRows(CAppCore& app, const CliArgs& args) {
    if (args.size() != 1) return CliUsage("rows", "FILE");
    if (!CliLoadMessages(app, args[0])) return 1;
    const CSheet& sheet = app.headers.sheet;
    std::string line;
    for (int c = 1; c <= MessageCol::Count; ++c)
        AddCell(line, kMessageColumns[c - 1].heading);
    CliPrintLine(line);
    for (int r = 1; r <= sheet.LastUsedRow(); ++r) {
        line.clear();
        for (int c = 1; c <= MessageCol::Count; ++c) {
            if (c > 1) line += '\t';
            line += CliEscape(sheet.CellText(r, c));
        }
        CliPrintLine(line);
    }
    return 0;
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
    CHeaderList& headers = app.headers;
    for (long r : rows) {
        if (r > headers.RowCount()) {
            std::fprintf(stderr, "quillmere-cli: %s has no row %ld (it has %d)\n",
                         args[0].c_str(), r, headers.RowCount());
            return 1;
        }
    }
    for (long r : rows) {
        const int row = static_cast<int>(r);
        // The user's own marking never touches a deleted message.
        if (IsDeletedStatus(headers.sheet.CellText(row, MessageCol::Status))) {
            std::fprintf(stderr, "quillmere-cli: row %d is deleted and was left alone\n", row);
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
    const std::string text = ReadStdin();
    CHeaderList& headers = app.headers;
    headers.FillMessageRow(account, 1, "0", text);
    for (int c = MessageCol::From; c <= MessageCol::NRow; ++c)
        CliPrintLine(std::string(kMessageColumns[c - 1].heading) + "\t" +
                  CliEscape(headers.sheet.CellText(1, c)));
    return 0;
}

int CliBody(CAppCore& app, const CliArgs& args) {
    if (args.size() > 1 || (args.size() == 1 && args[0] != "--header"))
        return CliUsage("body", "[--header]  < stored-text");
    app.headers.headerBox = args.size() == 1;
    const std::string body = app.headers.MessageBody(ReadStdin());
    std::fwrite(body.data(), 1, body.size(), stdout);
    return 0;
}
