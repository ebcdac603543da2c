#include "core/deletion_record.h"

#include "base/file_io.h"
#include "core/app_core.h"
#include "core/layer.h"

namespace quillmere::core {

namespace {

CDeletionJournal* OpenJournal(CAppCore& app, std::string& error) {
    // Journal() tells the user itself when it cannot be opened.
    CDeletionJournal* journal = app.Journal(&error);
    if (!journal && error.empty()) error = "the deletion journal could not be opened";
    return journal;
}

std::string Mails(std::size_t n) { return std::to_string(n) + (n == 1 ? " mail" : " mails"); }

}  // namespace

bool RecordConfirmedDeletions(CAppCore& app, const std::string& account,
                              const std::vector<SJournalEntry>& entries, std::string& error) {
    error.clear();
    if (entries.empty()) return true;
    CDeletionJournal* journal = OpenJournal(app, error);
    if (!journal) return false;
    if (journal->RecordConfirmedDeletion(entries, &error)) return true;
    app.ui.MessageBox("The deletion journal could not record " + Mails(entries.size()) +
                          " deleted on " + account + ".\r\n\r\n" + error +
                          "\r\n\r\nThe server has deleted them all the same.",
                      EButtons::Ok, EIcon::Warning);
    return false;
}

bool RecordPendingDeletions(CAppCore& app, const std::vector<SJournalEntry>& entries,
                            std::vector<std::int64_t>& ids, std::string& error) {
    error.clear();
    ids.clear();
    if (entries.empty()) return true;
    CDeletionJournal* journal = OpenJournal(app, error);
    return journal && journal->RecordPending(entries, ids, &error);
}

bool ConfirmPendingDeletions(CAppCore& app, const std::string& account,
                             const std::vector<std::int64_t>& ids, std::string& error) {
    error.clear();
    if (ids.empty()) return true;
    CDeletionJournal* journal = OpenJournal(app, error);
    if (journal && journal->ConfirmDeleted(ids, &error)) return true;
    app.ui.MessageBox("The deletion journal could not record " + Mails(ids.size()) +
                          " deleted on " + account + ".\r\n\r\n" + error +
                          "\r\n\r\nThe server has deleted them all the same. The journal keeps "
                          "them as pending until the account's next check.",
                      EButtons::Ok, EIcon::Warning);
    return false;
}

void DropPendingDeletions(CAppCore& app, const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return;
    std::string error;
    if (CDeletionJournal* journal = OpenJournal(app, error)) journal->DropPending(ids, &error);
}

bool SettlePendingDeletions(CAppCore& app, const std::string& account,
                            const std::function<bool(const std::string&)>& listed,
                            SJournalSettled& settled, std::string& error) {
    settled = SJournalSettled{};
    error.clear();
    // No journal yet: nothing can be pending, and a check makes none.
    if (!FileExists(app.ctx.folder.WorkingPath(CDeletionJournal::kFileName))) return true;
    CDeletionJournal* journal = OpenJournal(app, error);
    return journal && journal->SettlePending(account, listed, &settled, &error);
}

}  // namespace quillmere::core
