/*
 * Builds the texts of the deletion question from an SDeleteQuestion: the main prompt, a paragraph
 * on what is retrieved whole before deleting, and a size phrase. DeleteQuestionText joins its
 * paragraphs with blank CR LF lines in a fixed order. It states what happens to the marked mails,
 * then the unreviewed marks, the retrieval cost, the over-half warnings, the every-message note
 * and the switched-off note. It ends with the choice offered, worded by whether any account moves
 * its spam to Junk.
 */
#include "presenters/delete_question.h"

#include <cstdio>
#include <set>

#include "journal/deletion_journal.h"
#include "operations/deletion_count.h"
#include "presenters/layer.h"

namespace quillmere::presenters {

namespace {

// The plural is used for every n but 1, so 0 reads "0 mails".
std::string Count(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string RetrievalSizeText(long long bytes) {
    char text[64];
    // Decimal units: 999 gives "999 bytes", 2400 gives "about 2 KB" and 2,500,000 gives "about 2.5
    // MB".
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    if (bytes < 1000 * 1000)
        std::snprintf(text, sizeof text, "about %.0f KB", static_cast<double>(bytes) / 1e3);
    else
        std::snprintf(text, sizeof text, "about %.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

std::string RetrievalCostText(const SDeleteQuestion& q, bool dryRun) {
    std::string text;
    // A dry run speaks in the conditional. The real run picks "is" or "are" by count, e.g. "Before
    // anything is deleted, 2 mails (about 3 KB by the listed sizes) are retrieved whole, ...".
    if (q.retrieved > 0) {
        const std::string mails = Count(q.retrieved, "mail", "mails");
        const std::string size =
            q.sized ? " (" + RetrievalSizeText(q.retrievedBytes) + " by the listed sizes)" : "";
        text = dryRun ? "The deletion would first retrieve " + mails + " whole" + size +
                            ", so that the deletion journal keeps a copy of each."
                      : "Before anything is deleted, " + mails + size +
                            (q.retrieved == 1 ? " is" : " are") +
                            " retrieved whole, so that the deletion journal keeps a copy of each.";
    }
    if (!q.tooLarge.empty()) {
        const int n = static_cast<int>(q.tooLarge.size());
        if (!text.empty()) text += " ";
        // The copy limit is shown in whole MB by integer division. The verb is "would keep" in a
        // dry run, else "keeps" or "keeps" by count, and the too-large mails follow, joined by ";
        // ".
        text += Count(n, "mail is", "mails are") + " larger than " +
                std::to_string(CDeletionJournal::kDefaultMessageCopyLimit / 1000000) + " MB and " +
                (dryRun ? "would keep" : n == 1 ? "keeps" : "keep") +
                " only the text the check retrieved of " + (n == 1 ? "it" : "them") +
                " (the header and the first lines): ";
        for (int i = 0; i < n; ++i) text += (i ? "; " : "") + q.tooLarge[static_cast<std::size_t>(i)];
        text += ".";
    }
    return text;
}

std::string DeleteQuestionText(const SDeleteQuestion& q, bool switchedOff) {
    std::string text;
    if (q.movedToJunk.empty()) {
        text = Count(q.messages, "marked mail", "marked mails") + " on " +
               Count(q.accounts, "account", "accounts") +
               " will be deleted from the server. This cannot be undone.";
    } else {
        // Spam moved to a junk folder can still be found there: the user
        // is told, account by account, which mails go where.
        const std::set<std::string> moving(q.movedToJunk.begin(), q.movedToJunk.end());
        // The sum takes the marked mails of every mailbox whose account is in movedToJunk. Only
        // when it equals the total is the move-only sentence used, so 3 moved of 5 marked gives
        // "moved to Junk or deleted".
        int moved = 0;
        for (const SDeleteQuestion::SMailboxShare& box : q.marked)
            if (moving.count(box.account)) moved += box.marked;
        text = Count(q.messages, "marked mail", "marked mails") + " on " +
               Count(q.accounts, "account", "accounts") +
               (moved == q.messages ? " will be moved to Junk on the server."
                                    : " will be moved to Junk or deleted from the server. "
                                      "Deleted mails cannot be brought back.");
        // One line per mailbox share, naming an empty account "an account" and saying whether its
        // mails are moved or deleted.
        for (const SDeleteQuestion::SMailboxShare& box : q.marked)
            text += "\r\n" + (box.account.empty() ? std::string("an account") : box.account) +
                    ": " + std::to_string(box.marked) +
                    (moving.count(box.account) ? " moved to Junk" : " deleted");
    }
    if (q.unreviewed > 0)
        text += "\r\n\r\n" +
                Count(q.unreviewed,
                      "of them carries only the identifier's mark (\"SPAM*\") and has not been",
                      "of them carry only the identifier's mark (\"SPAM*\") and have not been") +
                " reviewed.";
    // The cost paragraph here always takes the real-run wording, and it is left out when nothing
    // is retrieved and nothing is too large.
    if (const std::string cost = RetrievalCostText(q, false); !cost.empty())
        text += "\r\n\r\n" + cost;
    // Most of a mailbox marked at once is more often a mistaken rule or an
    // identifier taught too little than that much spam: said before the
    // choice, so that Simulate is the natural answer.
    for (const SDeleteQuestion::SMailboxShare& box : q.overHalf)
        text += "\r\n\r\nWarning: " + std::to_string(box.marked) + " of the " +
                std::to_string(box.listed) + " listed mails of " +
                (box.account.empty() ? std::string("an account") : box.account) +
                " would go, more than half of that mailbox. Look at the marks (or Simulate) "
                "before you delete.";
    if (q.everyMessage)
        text += "\r\n\r\nEvery listed mail was marked \"SPAM\" for this command. Cancel and "
                "Simulate put each mark back as it was.";
    // The note is added only when the user switched the question off and it is shown anyway
    // because alwaysAsked holds.
    if (switchedOff && q.alwaysAsked)
        text += "\r\n\r\nYou switched this question off (\"Don't ask again\"); it is still asked "
                "before every listed mail, or more than half of a mailbox, would go.";
    // The question names what the answer does: an account that moves its
    // spam to Junk deletes nothing.
    if (q.movedToJunk.empty())
        text += "\r\n\r\nDelete them, Simulate the deletion (nothing is deleted), or Cancel?";
    else if (MovesEveryMarked(q))
        text += "\r\n\r\nMove them to Junk, Simulate the move (nothing is moved), or Cancel?";
    else
        text += "\r\n\r\nMove or delete them, Simulate (nothing is moved or deleted), or Cancel?";
    return text;
}

}  // namespace quillmere::presenters
