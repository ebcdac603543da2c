/*
 * Turns entries of the deletion journal back into mail. It restores them to an .eml file, an mbox
 * file or a Maildir folder, or learns them as good mail and can add their senders as Keep rows of
 * the keyword table. Each entry either has a whole copy held by the journal, streamed through
 * ReadCopy, or only its retrieved text, whose status line ViewMessageOf strips. Both public
 * actions look up every named entry first, so an unknown id ends the action before anything is
 * written or learnt. Entries without a whole copy are reported with the words of MissingCopyText.
 */
#include "core/journal_actions.h"

#include "identifier/keyword_index.h"
#include "identifier/keyword_table.h"
#include "identifier/learned_identifier.h"
#include "identifier/tarnwick.h"
#include "messages/header_parser.h"
#include "messages/message_export.h"
#include "core/app_core.h"
#include "core/folder_learning.h"
#include "core/layer.h"

namespace quillmere::core {

namespace {

// A source that streams the entry's whole copy, or its retrieved text.
FMessageSource JournalSourceOf(const CDeletionJournal& journal, const SJournalEntry& entry) {
    // A whole copy is streamed from the journal only when the source is called; the lambda holds
    // the journal by reference, so the source must not be called after the journal is gone.
    if (entry.copy == EJournalCopy::Whole) {
        const std::int64_t id = entry.id;
        return [&journal, id](const FMessageSink& sink, std::string& error) {
            return journal.ReadCopy(id, sink, &error);
        };
    }
    // Without a whole copy, the retrieved text minus its status line goes to the sink in one
    // piece, and no error words are ever set.
    std::string view = ViewMessageOf(entry.storedText);
    return [view = std::move(view)](const FMessageSink& sink, std::string&) { return sink(view); };
}

}  // namespace

std::string ViewMessageOf(const std::string& storedText) {
    // Stored text starting with '+' or '-' carries the server's status line first; any other text,
    // empty text included, is returned as it is.
    if (storedText.empty() || (storedText[0] != '+' && storedText[0] != '-')) return storedText;
    const std::size_t eol = storedText.find('\n');
    // Example: "+OK 120 octets\r\nFrom: a" yields "From: a", the \r going with the dropped line; a
    // status line with no line break yields an empty message.
    return eol == std::string::npos ? std::string() : storedText.substr(eol + 1);
}

std::string MissingCopyText(const SJournalEntry& entry) {
    // What was moved stays on the server: no copy was taken, and the
    // message itself is found where it went.
    if (entry.moved)
        return "no whole copy (it was moved to the junk folder of " +
               (entry.account.empty() ? std::string("its account") : entry.account) +
               " on the server, not deleted: the message is there)";
    // A moved entry gets the moved wording whatever its copy kind, so only an entry that was not
    // moved and has a Whole copy yields the empty text.
    switch (entry.copy) {
    case EJournalCopy::Whole: return "";
    case EJournalCopy::TooLarge:
        return "no whole copy (the message, " + std::to_string(entry.copyBytes) +
               " bytes, was larger than the most kept of one message)";
    case EJournalCopy::Dropped: return "no whole copy (dropped to keep the copies within their size)";
    case EJournalCopy::None: break;
    }
    // None, and any value outside the listed cases, ends here with the wording for entries
    // journalled before copies were kept.
    return "no whole copy (journalled before whole copies were kept)";
}

SRestoreResult RestoreJournalEntries(const CDeletionJournal& journal, const std::vector<std::int64_t>& ids,
                                     const std::string& path) {
    SRestoreResult result;
    const EExportForm form = ExportFormOf(path);
    // An empty id list and an .eml target with more than one id are both refused before the
    // journal is read.
    if (ids.empty()) {
        result.error = "No entry was named.";
        return result;
    }
    if (form == EExportForm::Eml && ids.size() != 1) {
        result.error = "An .eml file holds one message; name an .mbox file or a folder for " +
                       std::to_string(ids.size()) + ".";
        return result;
    }
    // Every entry is looked up before anything is written.
    std::vector<SJournalEntry> entries;
    for (const std::int64_t id : ids) {
        SJournalEntry e;
        // Entry fills result.error itself, so a failed look-up returns its words with ok false and
        // nothing written.
        if (!journal.Entry(id, e, &result.error)) return result;
        entries.push_back(std::move(e));
    }
    // Entries without a whole copy are listed up front with their reason; they are restored from
    // their view text instead.
    for (const SJournalEntry& e : entries)
        if (e.copy != EJournalCopy::Whole) result.partial.push_back({e.id, MissingCopyText(e)});

    std::string error;
    bool ok = true;
    switch (form) {
    case EExportForm::Eml:
        ok = WriteEmlFile(path, JournalSourceOf(journal, entries.front()), error);
        result.written = ok ? 1 : 0;
        break;
    case EExportForm::Mbox: {
        std::vector<SMboxMessage> messages;
        for (const SJournalEntry& e : entries)
            messages.push_back({MboxSenderOf(ViewMessageOf(e.storedText)), e.deletedAt, JournalSourceOf(journal, e)});
        ok = AppendMboxFile(path, messages, error);
        // An mbox append counts all or nothing: on failure written stays 0.
        result.written = ok ? static_cast<int>(messages.size()) : 0;
        break;
    }
    case EExportForm::Maildir:
        for (const SJournalEntry& e : entries) {
            std::string name;
            // Maildir delivery goes message by message and stops at the first failure, so written
            // counts the entries delivered before it, in their order, and their file names are
            // kept.
            if (!DeliverToMaildir(path, JournalSourceOf(journal, e), name, error)) {
                ok = false;
                break;
            }
            result.maildirNames.push_back(name);
            ++result.written;
        }
        break;
    }
    if (!ok) {
        result.error = error;
        // Only what was written can have been written from its view.
        if (form == EExportForm::Maildir) {
            // Example: with entries A, B, C where B and C have no whole copy and delivery fails on
            // C, written is 2, so only B stays in partial.
            std::vector<SPartialRestore> done;
            for (const SPartialRestore& p : result.partial)
                for (int i = 0; i < result.written; ++i)
                    if (entries[static_cast<std::size_t>(i)].id == p.id) done.push_back(p);
            result.partial = std::move(done);
        } else {
            // An .eml or mbox failure leaves written at 0, so no partial restore is reported.
            result.partial.clear();
        }
        return result;
    }
    result.ok = true;
    return result;
}

std::string KeptSenderOf(const std::string& storedText) {
    const SParsedHeader parsed = ParseStoredText(storedText, "");
    if (!parsed.from) return "";
    // The sender as extraction offers it: the text in the From cell's
    // parentheses (where the address stands), else the whole cell.
    std::string sender = *parsed.from;
    const std::size_t open = sender.find('(');
    if (open != std::string::npos) {
        sender.erase(0, open + 1);
        const std::size_t close = sender.find(')');
        if (close != std::string::npos) sender.erase(close);
    }
    // A sender of blanks only counts as none, so no Keep row is made for it.
    if (sender.find_first_not_of(" \t\r\n\v\f") == std::string::npos) return "";
    return sender;
}

SGoodResult LearnJournalEntriesAsGood(CAppCore& app, const std::vector<std::int64_t>& ids, bool keepSender) {
    SGoodResult result;
    CDeletionJournal* journal = app.Journal(&result.error);
    if (!journal) return result;
    std::vector<SJournalEntry> entries;
    for (const std::int64_t id : ids) {
        SJournalEntry e;
        if (!journal->Entry(id, e, &result.error)) return result;
        entries.push_back(std::move(e));
    }
    // This check comes after the look-ups, which for an empty list do nothing.
    if (entries.empty()) {
        result.error = "No entry was named.";
        return result;
    }

    CTarnwick& twk = app.EnsureTarnwick();
    CLearnedIdentifier* learned = twk.Learned();
    // Without the learned store nothing is learnt and no keyword row is touched.
    if (!learned) {
        result.error = "The learned method's store could not be opened.";
        return result;
    }
    std::vector<SLearnedMark> marks;
    std::vector<std::string> texts;
    for (const SJournalEntry& e : entries) {
        SLearnedMark m;
        m.account = e.account;
        m.accountAddress = CExtraction::AccountAddressOf(twk.AccountSheet(), e.account);
        m.uid = e.uid;
        // Every journal entry is learnt as good mail, never as spam.
        m.spam = false;
        if (e.copy == EJournalCopy::Whole) {
            // Learnt whole, as a message of a mail folder is: its size in
            // the status line, its text up to the cap.
            std::string text = "+OK " + std::to_string(e.copyBytes) + " octets\r\n";
            const std::size_t cap = CFolderLearning::kWholeMessageCap;
            std::string error;
            // The sink returns false once the text reaches the cap, ending the read; a false read
            // with no error words is that stop, not a failure.
            const bool read = journal->ReadCopy(e.id, [&](std::string_view piece) {
                text.append(piece);
                return text.size() < cap;
            }, &error);
            if (!read && !error.empty()) {
                result.error = error;
                return result;
            }
            // The last piece may overshoot the cap, so the text is cut back to exactly cap bytes,
            // status line included.
            if (text.size() > cap) text.resize(cap);
            m.stored = std::move(text);
            ++result.fromCopy;
        } else {
            m.stored = e.storedText;
            ++result.fromView;
        }
        // The stored text, not the whole copy, is kept for finding the sender below.
        texts.push_back(e.storedText);
        marks.push_back(std::move(m));
    }
    // All marks go to Learn in one call; on failure its error is returned and no sender is kept.
    result.learnt = learned->Learn(marks);
    if (!result.learnt.ok) {
        result.error = result.learnt.error;
        return result;
    }

    if (keepSender) {
        bool added = false;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string sender = KeptSenderOf(texts[i]);
            if (sender.empty()) {
                result.noSender.push_back(entries[i].id);
                continue;
            }
            const std::string pattern = "[From: Sender] " + sender;
            const std::string key = CKeywordIndex::KeepKey(pattern);
            bool kept = false;
            // Rows are walked from 1 while their status is Keep, comparing KeepKey forms, so a
            // sender already in that leading run of Keep rows is not added twice.
            for (int r = 1; !kept && twk.keywords.CellText(r, KeywordCol::Status) == "Keep"; ++r)
                kept = CKeywordIndex::KeepKey(twk.keywords.CellText(r, KeywordCol::Pattern)) == key;
            if (kept) {
                result.alreadyKept.push_back(sender);
                continue;
            }
            // A new "Keep" row at the top, where the rules are read from.
            twk.OnAddKeyword();
            // Row 1 is the row OnAddKeyword just made; its pattern and Keep colour are set there.
            twk.keywords.SetCellText(1, KeywordCol::Pattern, pattern);
            twk.keywords.SetCellColour(1, KeywordCol::Status, SKeywordColours::kKeep);
            result.keptSenders.push_back(sender);
            added = true;
        }
        // The file is saved once for all new rows; if that fails, the learning above is already
        // done and stays in result.learnt, but ok stays false.
        if (added && !twk.SaveKeywords()) {
            result.error = "The keyword file could not be saved, so the senders are not kept.";
            return result;
        }
    }
    result.ok = true;
    return result;
}

}  // namespace quillmere::core
