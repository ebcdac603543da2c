/*
 * Acts on entries of the deletion journal in three ways. It restores them to an .eml file, an
 * .mbox file or a Maildir folder. It learns them as good mail, optionally adding "Keep" keyword
 * rows for their senders. It puts them back on their IMAP servers with APPEND. A whole copy is
 * streamed from the journal through ReadCopy; any other entry is written from its stored text with
 * the leading status line removed by ViewMessageOf. Restoring and learning stop at the first entry
 * that cannot be looked up, while putting back records a reason for each entry it cannot handle
 * and goes on. AppendDateOfMessage and MissingCopyText are shared helpers for these paths.
 */
#include "app/journal_actions.h"

#include <cctype>
#include <map>
#include <optional>

#include "identifier/keyword_index.h"
#include "identifier/keyword_table.h"
#include "identifier/learned_identifier.h"
#include "passes/tarnwick.h"
#include "messages/header_parser.h"
#include "messages/message_export.h"
#include "accounts/account_table.h"
#include "accounts/connection_settings.h"
#include "imap/session.h"
#include "app/app_core.h"
#include "operations/account_validation.h"
#include "mailbox/imap_mailbox.h"
#include "operations/mail_commands.h"
#include "operations/row_port.h"
#include "passes/folder_learning.h"
#include "app/layer.h"

namespace quillmere::app {

namespace {

// A source that streams the entry's whole copy, or its retrieved text.
FMessageSource JournalSourceOf(const CDeletionJournal& journal, const SJournalEntry& entry) {
    // The whole copy is read only when the source is called, through a captured reference, so the
    // journal must outlive the returned source.
    if (entry.copy == EJournalCopy::Whole) {
        const std::int64_t id = entry.id;
        return [&journal, id](const FMessageSink& sink, std::string& error) {
            return journal.ReadCopy(id, sink, &error);
        };
    }
    // Any other entry's view is computed now and captured by value, so its source does not depend
    // on the journal.
    std::string view = ViewMessageOf(entry.storedText);
    return [view = std::move(view)](const FMessageSink& sink, std::string&) { return sink(view); };
}

}  // namespace

std::string ViewMessageOf(const std::string& storedText) {
    // Only text starting with '+' or '-' has a status line to drop; e.g. "+OK 120 octets\r\nFrom:
    // a" gives "From: a". Empty or other text is returned as it is.
    if (storedText.empty() || (storedText[0] != '+' && storedText[0] != '-')) return storedText;
    const std::size_t eol = storedText.find('\n');
    // A status line with no newline after it leaves nothing, so the result is empty.
    return eol == std::string::npos ? std::string() : storedText.substr(eol + 1);
}

std::string MissingCopyText(const SJournalEntry& entry) {
    // What was moved stays on the server: no copy was taken, and the
    // message itself is found where it went.
    if (entry.moved)
        return "no whole copy (it was moved to the junk folder of " +
               (entry.account.empty() ? std::string("its account") : entry.account) +
               " on the server, not deleted: the message is there)";
    // A moved entry returns above whatever its copy kind. Whole returns empty; None and any other
    // kind fall through to the last text.
    switch (entry.copy) {
    case EJournalCopy::Whole: return "";
    case EJournalCopy::TooLarge:
        return "no whole copy (the message, " + std::to_string(entry.copyBytes) +
               " bytes, was larger than the most kept of one message)";
    case EJournalCopy::Dropped: return "no whole copy (dropped to keep the copies within their size)";
    case EJournalCopy::None: break;
    }
    return "no whole copy (journalled before whole copies were kept)";
}

SRestoreResult RestoreJournalEntries(const CDeletionJournal& journal, const std::vector<std::int64_t>& ids,
                                     const std::string& path) {
    SRestoreResult result;
    // The form is taken from the path alone, and an .eml file accepts exactly one id. For example,
    // 3 ids with "x.eml" give the error naming 3.
    const EExportForm form = ExportFormOf(path);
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
        // A failed lookup returns with the journal's error before anything is written.
        if (!journal.Entry(id, e, &result.error)) return result;
        entries.push_back(std::move(e));
    }
    // A copy damaged in the journal keeps only its own message back: it is
    // read through first, and left out with the reason.
    std::vector<SJournalEntry> readable;
    for (SJournalEntry& e : entries) {
        std::string why;
        // The sink accepts every piece and drops it, so the copy is read through just to prove
        // that it can be read. A damaged copy goes to `unreadable` with its reason.
        if (e.copy == EJournalCopy::Whole &&
            !journal.ReadCopy(e.id, [](std::string_view) { return true; }, &why)) {
            result.unreadable.push_back({e.id, why});
            continue;
        }
        readable.push_back(std::move(e));
    }
    entries = std::move(readable);
    if (entries.empty()) {
        // All lookups succeeded, so an empty list means every named entry was unreadable. One such
        // entry reports its own reason.
        result.error = result.unreadable.size() == 1 ? result.unreadable.front().why
                                                     : "No entry named has a copy that can be read back.";
        return result;
    }
    // Entries without a whole copy are still written, from their view, and listed as partial with
    // the reason from MissingCopyText.
    for (const SJournalEntry& e : entries)
        if (e.copy != EJournalCopy::Whole) result.partial.push_back({e.id, MissingCopyText(e)});

    std::string error;
    bool ok = true;
    switch (form) {
    case EExportForm::Eml:
        // Only the first entry is used, which the one-id check above guarantees is the only one.
        ok = WriteEmlFile(path, JournalSourceOf(journal, entries.front()), error);
        result.written = ok ? 1 : 0;
        break;
    case EExportForm::Mbox: {
        std::vector<SMboxMessage> messages;
        // Each mbox message takes its sender from the entry's view and its date from the time of
        // deletion.
        for (const SJournalEntry& e : entries)
            messages.push_back({MboxSenderOf(ViewMessageOf(e.storedText)), e.deletedAt, JournalSourceOf(journal, e)});
        ok = AppendMboxFile(path, messages, error);
        // An mbox write counts all messages or none.
        result.written = ok ? static_cast<int>(messages.size()) : 0;
        break;
    }
    case EExportForm::Maildir:
        for (const SJournalEntry& e : entries) {
            std::string name;
            // Maildir delivery stops at the first failure; the messages delivered before it stay
            // and are counted in `written`.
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
            std::vector<SPartialRestore> done;
            // Entries are delivered in order, so the first `written` are the ones written. For
            // example, with A whole and B and C partial, a failure at C gives written 2 and keeps
            // only B as partial.
            for (const SPartialRestore& p : result.partial)
                for (int i = 0; i < result.written; ++i)
                    if (entries[static_cast<std::size_t>(i)].id == p.id) done.push_back(p);
            result.partial = std::move(done);
        } else {
            // For .eml and .mbox a failure writes nothing countable, so no entry stays partial.
            result.partial.clear();
        }
        return result;
    }
    result.ok = true;
    return result;
}

std::string KeptSenderOf(const std::string& storedText) {
    // Without a From field there is no sender, and the result is empty.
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
    // A sender of only white space counts as none.
    if (sender.find_first_not_of(" \t\r\n\v\f") == std::string::npos) return "";
    return sender;
}

SGoodResult LearnJournalEntriesAsGood(CAppCore& app, const std::vector<std::int64_t>& ids, bool keepSender) {
    SGoodResult result;
    // A null journal returns at once, with whatever error Journal wrote.
    CDeletionJournal* journal = app.Journal(&result.error);
    if (!journal) return result;
    std::vector<SJournalEntry> entries;
    for (const std::int64_t id : ids) {
        SJournalEntry e;
        if (!journal->Entry(id, e, &result.error)) return result;
        entries.push_back(std::move(e));
    }
    // An empty id list passes the lookup loop and is refused here, before any Tarnwick is created.
    if (entries.empty()) {
        result.error = "No entry was named.";
        return result;
    }

    // Learning needs the Tarnwick's identifier, so one is created if none exists.
    CTarnwick& twk = app.EnsureTarnwick();
    CKeywordIdentifier& id = twk.Identifier();
    CLearnedIdentifier* learned = id.Learned();
    if (!learned) {
        result.error = "The learned method's store could not be opened.";
        return result;
    }
    std::vector<SLearnedMark> marks;
    std::vector<std::string> texts;
    for (const SJournalEntry& e : entries) {
        SLearnedMark m;
        m.account = e.account;
        // The account's address is looked up in the Tarnwick's account sheet by the entry's
        // account name.
        m.accountAddress = CExtraction::AccountAddressOf(twk.AccountSheet(), e.account);
        m.uid = e.uid;
        m.spam = false;
        if (e.copy == EJournalCopy::Whole) {
            // Learnt whole, as a message of a mail folder is: its size in
            // the status line, its text up to the cap.
            std::string text = "+OK " + std::to_string(e.copyBytes) + " octets\r\n";
            // The text starts with a status line carrying the copy's size (e.g. copyBytes 2048
            // gives "+OK 2048 octets\r\n"), followed by the copy up to `cap`.
            const std::size_t cap = CFolderLearning::kWholeMessageCap;
            std::string error;
            const bool read = journal->ReadCopy(e.id, [&](std::string_view piece) {
                // The sink returns false once the text reaches the cap, which ends the read. The
                // last piece can run past the cap, which the resize below cuts back.
                text.append(piece);
                return text.size() < cap;
            }, &error);
            // A false return with no error is the sink's own stop at the cap; only a false return
            // with an error ends the whole call.
            if (!read && !error.empty()) {
                result.error = error;
                return result;
            }
            if (text.size() > cap) text.resize(cap);
            m.stored = std::move(text);
            ++result.fromCopy;
        } else {
            m.stored = e.storedText;
            ++result.fromView;
        }
        // `texts` holds the stored text, not the copy, for the sender lookup below, so both loops
        // index entries alike.
        texts.push_back(e.storedText);
        marks.push_back(std::move(m));
    }
    // Every mark is learnt in one call; a failure returns before any sender is kept.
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
            // Only the run of "Keep" rows from row 1 is searched, and patterns are compared by
            // their KeepKey. A sender already in that run is reported as already kept.
            for (int r = 1; !kept && id.keywords.CellText(r, KeywordCol::Status) == "Keep"; ++r)
                kept = CKeywordIndex::KeepKey(id.keywords.CellText(r, KeywordCol::Pattern)) == key;
            if (kept) {
                result.alreadyKept.push_back(sender);
                continue;
            }
            // A new "Keep" row at the top, where the rules are read from.
            id.OnAddKeyword();
            // The row added by OnAddKeyword is filled in at row 1.
            id.keywords.SetCellText(1, KeywordCol::Pattern, pattern);
            id.keywords.SetCellColour(1, KeywordCol::Status, SKeywordColours::kKeep);
            result.keptSenders.push_back(sender);
            added = true;
        }
        // Saved as the window's Save does: what its edit boxes show is
        // taken first.
        if (added && !twk.SaveKeywords()) {
            // The learning done above stays when the save fails; only the senders are reported as
            // not kept.
            result.error = "The keyword file could not be saved, so the senders are not kept.";
            return result;
        }
    }
    result.ok = true;
    return result;
}

namespace {

// Splits `text` at blanks and commas (folding white space included).
std::vector<std::string> PutBackDateWords(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        // Spaces, tabs, commas, CR and LF all separate words, and runs of them make no empty
        // words. For example, "Tue,  3 Jun" gives "Tue", "3", "Jun".
        if (c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

bool PutBackDigits(const std::string& s, std::size_t least, std::size_t most) {
    // True only for a string of `least` to `most` characters, all ASCII digits; an empty string
    // fails whenever `least` is at least 1.
    if (s.size() < least || s.size() > most) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string AppendDateOfMessage(std::string_view message) {
    // The Date field of the header (unfolded), the first one.
    std::string value;
    // Only a first letter of 'D' or 'd' followed by exactly "ate:" counts as the field. Lines
    // starting with a space or tab continue it, joined with one space, and the next field ends it.
    bool inDate = false;
    std::size_t at = 0;
    while (at < message.size()) {
        std::size_t end = message.find('\n', at);
        if (end == std::string_view::npos) end = message.size();
        std::string_view line = message.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The blank line ends the header, so a Date line in the body is never taken.
        if (line.empty()) break;   // the end of the header
        if (inDate && (line[0] == ' ' || line[0] == '\t')) {
            value += ' ';
            value += line;
            continue;
        }
        if (inDate) break;
        if (line.size() > 5 && (line[0] == 'D' || line[0] == 'd') && line.substr(1, 4) == "ate:") {
            inDate = true;
            value = std::string(line.substr(5));
        }
    }
    // A leading three-character word that is not a 1- or 2-digit number, such as a weekday, is
    // dropped before the five words are counted.
    std::vector<std::string> w = PutBackDateWords(value);
    // [weekday] day month year time zone
    if (!w.empty() && w[0].size() == 3 && !PutBackDigits(w[0], 1, 2)) w.erase(w.begin());
    if (w.size() < 5) return std::string();
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string month;
    // A month matches with its first letter in either case and the other two in either case; w[1]
    // must be exactly three characters.
    for (const char* m : kMonths)
        if (w[1].size() == 3 && std::toupper(static_cast<unsigned char>(w[1][0])) == m[0] &&
            std::tolower(static_cast<unsigned char>(w[1][1])) == m[1] &&
            std::tolower(static_cast<unsigned char>(w[1][2])) == m[2])
            month = m;
    const std::string& time = w[3];
    const std::string& zone = w[4];
    // The time is hh:mm:ss or hh:mm; for example, "11:05" is accepted as hm.
    const bool hms = time.size() == 8 && time[2] == ':' && time[5] == ':' &&
                     PutBackDigits(time.substr(0, 2), 2, 2) && PutBackDigits(time.substr(3, 2), 2, 2) &&
                     PutBackDigits(time.substr(6, 2), 2, 2);
    const bool hm = time.size() == 5 && time[2] == ':' && PutBackDigits(time.substr(0, 2), 2, 2) &&
                    PutBackDigits(time.substr(3, 2), 2, 2);
    // The zone must be a sign and four digits, so a named zone such as "GMT" gives an empty
    // result.
    if (!PutBackDigits(w[0], 1, 2) || month.empty() || !PutBackDigits(w[2], 4, 4) || !(hms || hm) ||
        zone.size() != 5 || (zone[0] != '+' && zone[0] != '-') || !PutBackDigits(zone.substr(1), 4, 4))
        return std::string();
    const int day = std::stoi(w[0]);
    // Day 1 to 31, hour up to 23, minutes up to 59, seconds up to 60 and zone minutes up to 59.
    // The zone's hours are only checked to be digits.
    if (day < 1 || day > 31 || std::stoi(time.substr(0, 2)) > 23 || std::stoi(time.substr(3, 2)) > 59 ||
        (hms && std::stoi(time.substr(6, 2)) > 60) || std::stoi(zone.substr(3, 2)) > 59)
        return std::string();
    // For example, day "3", month "Jun", time "11:05" and zone "-0700" give "03-Jun-<year>
    // 11:05:00 -0700".
    return (day < 10 ? "0" : "") + std::to_string(day) + "-" + month + "-" + w[2] + " " +
           (hms ? time : time + ":00") + " " + zone;
}

SPutBackResult PutBackJournalEntries(CAppCore& app, const std::vector<std::int64_t>& ids) {
    SPutBackResult result;
    // A journal that fails without giving a reason gets a default one.
    CDeletionJournal* journal = app.Journal(&result.error);
    if (!journal) {
        if (result.error.empty()) result.error = "the deletion journal could not be opened";
        return result;
    }
    // Every entry is looked at first; the ones that can go back, by account row.
    std::map<int, std::vector<SJournalEntry>> byRow;
    for (const std::int64_t id : ids) {
        SJournalEntry e;
        std::string error;
        if (!journal->Entry(id, e, &error)) {
            result.notPutBack.push_back({id, error});
            continue;
        }
        const std::optional<int> row = FindAccountRow(app.Accounts(), e.accountId, e.account);
        // Only the first reason that applies is recorded: moved, then no whole copy, then no
        // account row or an account that is not IMAP.
        if (e.moved)
            result.notPutBack.push_back({id, "it was moved to the junk folder of " + e.account +
                                                 " on the server, not deleted: the message is there"});
        else if (e.copy != EJournalCopy::Whole)
            result.notPutBack.push_back({id, "it has " + MissingCopyText(e) + "; save it as a file instead"});
        else if (!row || app.Accounts().AccountAt(*row).protocol != EProtocol::Imap)
            result.notPutBack.push_back(
                {id, "its account " + e.account + " is not an IMAP account; save it as a file instead"});
        else
            byRow[*row].push_back(std::move(e));
    }
    for (auto& [row, entries] : byRow) {
        const auto failAll = [&](std::size_t from, const std::string& why) {
            // Records `why` for every entry of this row from index `from` on.
            for (std::size_t k = from; k < entries.size(); ++k) result.notPutBack.push_back({entries[k].id, why});
        };
        // An account that does not validate fails all its entries without any connection being
        // made.
        const SAccountValidation valid = ValidateAccountRow(app.Mail(), row);
        if (!valid.ok) {
            failAll(0, "the account's cells are not complete");
            continue;
        }
        CRowPort port(app.Mail(), row);
        CImapMailbox box(port.Setup());
        const bool opened = box.Open(valid.account);
        // The mailbox's masks are handed to the mail part whether or not the open succeeded.
        app.Mail().KeepMasks(box.Masks());
        if (!opened) {
            failAll(0, box.FailureText());
            continue;
        }
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const SJournalEntry& e = entries[k];
            // APPEND takes the message as one literal: it is read whole
            // (a copy is at most the per-message limit).
            std::string message, error;
            // The sink accepts every piece, so the whole copy is read into `message`; a read
            // failure skips only this entry.
            if (!journal->ReadCopy(e.id, [&](std::string_view piece) {
                    message.append(piece);
                    return true;
                }, &error)) {
                result.notPutBack.push_back({e.id, error});
                continue;
            }
            // The message's own Date header is preferred; only when it cannot be used is the time
            // of deletion formatted for APPEND.
            std::string date = AppendDateOfMessage(message);
            if (date.empty()) date = CImapSession::AppendDateText(e.deletedAt, 0);
            std::string why;
            // Back where it was deleted from; entries of earlier versions
            // name no folder and go to the account's.
            if (box.Append(e.folder, date, message, why)) {
                // Each entry goes back into the folder recorded with it.
                ++result.putBack;
            } else {
                result.notPutBack.push_back({e.id, why});
                // When the failure also closed the mailbox, the remaining entries of this account
                // get the same reason and the loop ends.
                if (!box.IsOpen()) {
                    failAll(k + 1, why);
                    break;
                }
            }
        }
        // Only a mailbox still open is logged out.
        if (box.IsOpen()) box.LogOut();
    }
    return result;
}

}  // namespace quillmere::app
