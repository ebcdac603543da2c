/*
 * Runs "Delete!" from a window: it counts the marked Header rows, then asks the question only when
 * something is marked, askBeforeDelete is on and the mail client is not busy. It then carries out
 * the answer. The choice starts as Delete, so when no question is asked the deletion runs directly
 * and reports by itself when nothing is marked. The dry run's report box is shown here, after
 * DeleteMarkedMessages(true) returns.
 */
#include "core/delete_command.h"

#include <string>

#include "core/app_core.h"
#include "core/mail_commands.h"
#include "core/window_words.h"
#include "core/layer.h"

namespace quillmere::core {

SDeleteCommandResult AskAndDeleteMarked(CAppCore& app) {
    SDeleteCommandResult result;
    result.choice = EDeleteChoice::Delete;
    SDeleteQuestion question = CountMarkedForDeletion(app.Headers(), [&app](const std::string& account) {
        return CopiedWholeBeforeDeleting(app.Accounts(), account);
    });
    // Nothing marked: the deletion itself says so, as it always has.
    if (question.messages > 0 && app.Settings().askBeforeDelete && !app.Mail().Busy()) {
        FindJunkMoves(app.Accounts(), question);
        question.text = DeleteQuestionText(question);
        bool dontAskAgain = false;
        result.asked = true;
        result.choice = app.Ui().AskDeleteMarked(question, dontAskAgain);
        // A ticked "Don't ask again" with Cancel switches nothing off. With Delete or Simulate it
        // clears the setting and writes it at once, and a failed write only warns.
        if (dontAskAgain && result.choice != EDeleteChoice::Cancel) {
            app.Settings().askBeforeDelete = false;
            std::string error;
            if (!app.Settings().WriteDeleteQuestionSetting(&error))
                app.Ui().MessageBox("Could not save the setting.\r\n\r\n" + error, EButtons::Ok,
                                  EIcon::Warning);
        }
    }
    switch (result.choice) {
    case EDeleteChoice::Cancel:
        break;
    case EDeleteChoice::Delete:
        result.deletion = app.Mail().DeleteMarkedMessages();
        break;
    case EDeleteChoice::Simulate:
        result.deletion = app.Mail().DeleteMarkedMessages(true);
        // The report is skipped when nothing was marked or no simulation took place.
        if (result.deletion.simulated && !result.deletion.nothingMarked)
            app.Ui().MessageBox(CWindowWords::DryRunReportText(result.deletion.message, result.deletion.dryRun),
                              EButtons::Ok, EIcon::Information);
        break;
    }
    return result;
}

}  // namespace quillmere::core
