#include "core/deletion_record.h"

#include "core/app_core.h"

bool RecordConfirmedDeletions(CAppCore& app, const std::string& account,
                              const std::vector<SJournalEntry>& entries, std::string& error) {
    error.clear();
    if (entries.empty()) return true;
    // Journal() tells the user itself when it cannot be opened.
    CDeletionJournal* journal = app.Journal(&error);
    if (!journal) {
        if (error.empty()) error = "the deletion journal could not be opened";
        return false;
    }
    if (journal->RecordConfirmedDeletion(entries, &error)) return true;
    const std::size_t n = entries.size();
    app.ui.MessageBox("The deletion journal could not record " + std::to_string(n) +
                          (n == 1 ? " mail" : " mails") + " deleted on " + account +
                          ".\r\n\r\n" + error +
                          "\r\n\r\nThe server has deleted them all the same.",
                      EButtons::Ok, EIcon::Warning);
    return false;
}
