// quillmere-cli delete FILE
// quillmere-cli direct-delete ROW COUNT [--no-keep]
//
// delete: loads the offline message file, deletes its marked messages on
// their servers, rewrites the file with the rows' new status words and
// prints the result message. It fails (exit 1) when a marked message was
// left on its server, since a scheduled clean-up must not pass over that
// silently.
//
// direct-delete: deletes the first COUNT messages of the account in ROW,
// sparing those that hold a "Keep" keyword unless --no-keep, and prints the
// account status line.

#include <cstdio>
#include <string>

#include "core/app_core.h"
#include "cli/commands.h"
#include "cli/cli_user_interface.h"
#include "accounts/account_columns.h"
#include "core/direct_delete_count.h"
#include "core/mail_client.h"
#include "messages/message_row.h"

namespace {

// Rows still carrying a mark that a successful deletion would have turned
// into "Deleted" or "Deleted*".
int StillMarked(const CAppCore& app) {
    int count = 0;
    const CSheet& rows = app.headers.sheet;
    for (int r = 1; r <= rows.LastUsedRow(); ++r) {
        const std::string status = rows.CellText(r, MessageCol::Status);
        if (status == "SPAM" || status == "SPAM*") ++count;
    }
    return count;
}

}  // namespace

int CliDelete(CAppCore& app, const CliArgs& args) {
    if (args.size() != 1 || args[0].empty()) return CliUsage("delete", "FILE");
    const std::string& file = args[0];
    if (!CliLoadMessages(app, file)) return 1;

    app.Mail().DeleteMarkedMessages();

    // The rows' status words changed only where the servers confirmed; the
    // file is rewritten either way, so it never claims less or more.
    const bool saved = CliSaveMessages(app, file);
    CliPrintLine(app.accounts.statusLine);
    std::fflush(stdout);
    const int left = StillMarked(app);
    if (left > 0) {
        std::fprintf(stderr, "quillmere-cli: delete: %d marked message%s not deleted: %s\n", left,
                     left == 1 ? " was" : "s were", app.accounts.statusLine.c_str());
        return 1;
    }
    return saved ? 0 : 1;
}

int CliDirectDelete(CAppCore& app, const CliArgs& args) {
    static const char* const kSynopsis = "ROW COUNT [--no-keep]";
    bool keep = true;
    CliArgs positional;
    for (const std::string& a : args) {
        if (a == "--no-keep")
            keep = false;
        else
            positional.push_back(a);
    }
    if (positional.size() != 2) return CliUsage("direct-delete", kSynopsis);
    const long row = CliParseNumber(positional[0], 1, AccountCol::kCapacity);
    const long count = CliParseNumber(positional[1], 1, 999999999);
    if (row < 0) {
        std::fprintf(stderr, "quillmere-cli: ROW must be a number from 1 to %d\n",
                     AccountCol::kCapacity);
        return CliUsage("direct-delete", kSynopsis);
    }
    if (count < 0) {
        std::fputs("quillmere-cli: COUNT must be a number of messages (1 or more)\n", stderr);
        return CliUsage("direct-delete", kSynopsis);
    }
    auto* ui = dynamic_cast<CCliUserInterface*>(&app.ui);
    if (!ui) return 1;
    ui->directDeleteCount = count;
    ui->directDeleteKeep = keep;
    const std::size_t boxesBefore = ui->shown.size();

    const bool ok = app.Mail().DeleteDirect(static_cast<int>(row));

    CliPrintLine(app.accounts.statusLine);
    std::fflush(stdout);
    // A COUNT above the mail count is refused by the dialog, and the run
    // ends having deleted nothing: that is no success.
    bool countRefused = false;
    for (std::size_t i = boxesBefore; i < ui->shown.size(); ++i)
        if (ui->shown[i] == kDirectDeleteCountMessage) countRefused = true;
    if (!ok || countRefused) {
        const std::string info = app.accounts.sheet.CellText(static_cast<int>(row), AccountCol::Info);
        std::fprintf(stderr, "quillmere-cli: direct-delete: row %ld: %s\n", row,
                     countRefused ? kDirectDeleteCountMessage : info.c_str());
        return 1;
    }
    return 0;
}
