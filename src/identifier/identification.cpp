// The Tarnwick's identification pass.

#include <algorithm>
#include <cstdio>

#include "base/context.h"
#include "messages/header_list.h"
#include "identifier/keyword_table.h"
#include "identifier/tarnwick.h"
#include "messages/message_row.h"

namespace {

// Shown by HelpWizard once OnIdentify has finished a pass.
constexpr const char* kFinishedText =
    "Tarnwick (TWK) has finished the identification process. Those messages marked with an '*' "
    "are identified by TWK. You may:\r\n\r\n1. Click on a message to see the findings by "
    "TWK\r\n\r\n2. Double click or right click on the markings to manually change the "
    "status\r\n\r\n3. Change the Spam Threshold and run TWK again\r\n\r\nWhen done, click "
    "'Delete!' or the 3rd button on the toolbar to delete the spams.";

// Status cell colours: blue for kept rows, red for spam-rule hits, light red for spam or unmarked
// rows, grey-blue for rows already Deleted.
constexpr std::uint32_t kBlue = CSheet::Rgb(0, 0, 255);
constexpr std::uint32_t kRed = CSheet::Rgb(255, 0, 0);
constexpr std::uint32_t kLightRed = CSheet::Rgb(255, 125, 129);
constexpr std::uint32_t kGreyBlue = CSheet::Rgb(128, 128, 192);

}  // namespace

// --- the Tarnwick's identification -------------------------------------------

bool CTarnwick::MatchKeyword(const std::string& keyword) {
    // A row of 0 from Lookup means the keyword is not in the table.
    index_.Refresh(keywordThreshold);
    const int row = index_.Lookup(keyword);
    if (!row) return false;

    // Found is the only cell written during a pass; it is counted with the index told to ignore
    // changes.
    index_.IgnoreChanges(true);
    keywords.SetCellNumber(row, KeywordCol::Found, keywords.CellNumber(row, KeywordCol::Found) + 1);
    index_.IgnoreChanges(false);

    const std::string status = keywords.CellText(row, KeywordCol::Status);
    // Keep and SPAM rows decide the message at once. Returning true ends its extraction.
    // IdentifyMessages reads the -1 as Keep (below 0) and the 99 as SPAM (above 90).
    if (status == "Keep") {
        reasons += keyword + " (Keep)";
        messageScore = -1.0f;
        return true;
    }
    if (status == "SPAM") {
        reasons += keyword + " (SPAM)";
        messageScore = 99.0f;
        return true;
    }
    // An Ignore row also ends the message's extraction, leaving the score as it stood.
    if (status == "Ignore") return true;
    messageScore += static_cast<float>(keywords.CellNumber(row, KeywordCol::Score));
    // A substring test: a keyword already contained in an earlier reason, such as "free" after
    // "freebie", is not listed again, though its score still counts.
    if (reasons.find(keyword) == std::string::npos) reasons += keyword + ", ";
    ++matchCount;
    // Stops once the score passes the threshold with at least three matches. With a threshold of 5
    // and scores 2, 2, 2, it stops after the third (6 > 5, three matches).
    return messageScore > spamThreshold && matchCount >= 3;
}

std::optional<std::string> CTarnwick::FindKeepRule(const std::string& text) {
    // The index is built here when it is not attached to the keyword table, so a keep rule can be
    // asked for before any identification pass.
    if (!index_.Attached(keywords)) index_.Build(keywords, keywords.LastUsedRow(), keywordThreshold);
    index_.Refresh(keywordThreshold);
    auto rule = index_.KeepRule(text);
    if (!rule) return std::nullopt;
    return rule->key;
}

void CTarnwick::OnIdentify() {
    CHeaderList& headers = headers_;
    if (headers.RowCount() < 1) {
        ctx_.ui.MessageBox(
            "The Header Window is empty - nothing to filter.\n\nCheck mails or load an existing "
            "file and try again.");
        return;
    }
    ctx_.ui.WaitCursor(true);
    messageCount = headers.RowCount();
    ReadFields();
    if (!sortedFlag) {
        SetStatus("Analyzing..");
        const int n = keywords.LastUsedRow();
        // The negative column sorts by score, highest first. sortedFlag limits this to the first
        // run.
        if (n > 1) keywords.Sort(1, 1, n, CSheet::kMaxCols, -KeywordCol::Score);
        sortedFlag = true;
    }
    SetStatus("Identifying spams..");
    mode = EMode::Identifying;
    IdentifyMessages();

    const int rows = headers.RowCount();
    // Once statuses are set, the Header rows are put in Subject order.
    if (rows > 1) headers.sheet.Sort(1, 1, rows, CSheet::kMaxCols, MessageCol::Subject);
    statusText = "Ready";
    WriteFields();
    ctx_.ui.Repaint(EPane::Tarnwick);
    ctx_.ui.Repaint(EPane::Headers);
    headers.headersChanged = true;
    headers.identificationPending = false;
    ctx_.ui.WaitCursor(false);
    ctx_.HelpWizard(kFinishedText);
}

void CTarnwick::IdentifyMessages() {
    CHeaderList& headers = headers_;
    CSheet& rows = headers.sheet;
    const int n = rows.LastUsedRow();
    if (n < 1) return;
    ReadFields();
    processedCount = spamCount = keptCount = 0;
    messageScore = 0.0f;

    int top = 1, bottom = n;
    if (rows.SelLastCol() == CSheet::kWholeRows) {
        // Whole rows selected: only those. A selection reaching past the list
        // is cut to it, so no row is made up below the last one.
        top = std::max(1, std::min(rows.SelTopRow(), rows.SelBottomRow()));
        bottom = std::min(n, std::max(rows.SelTopRow(), rows.SelBottomRow()));
    }
    // A selection lying wholly below the list gives total < 1. Rows 7-9 of a 5-row list give top 7
    // and bottom 5, so total is -1 and the loop does not run.
    const int total = bottom - top + 1;

    // The minimum starts at 100 and the maximum at 0, so the first scored row replaces both.
    averageScore = 0.0f;
    minimumScore = 100.0f;
    maximumScore = 0.0f;
    WriteFields();
    ctx_.ui.Repaint(EPane::Tarnwick);
    ctx_.stopFlag = false;
    extraction_.StartPass(EPass::Identifying, ignoredText_);
    keywords.ClearRange(-1, KeywordCol::Found, -1, KeywordCol::Found);
    index_.Build(keywords, keywords.LastUsedRow(), keywordThreshold);

    float sum = 0.0f;
    for (int i = top, k = 1; i <= bottom && total > 0; ++i, ++k) {
        // Stops only when an event was dispatched and it set the stop flag.
        if (ctx_.ui.PumpOne() && ctx_.stopFlag) break;
        // An event dispatched just now may have shortened the list.
        if (HeaderRowGone(i)) break;
        // k counts from 1 within the range. With rows 11-20 (total 10) and k = 3, progress is 30.
        progress = 100 * k / total;

        // A row with no Uid is marked Deleted and is not counted as processed.
        if (rows.CellText(i, MessageCol::Uid).empty()) {
            rows.SetCellText(i, MessageCol::Status, "Deleted");
            continue;
        }
        ++processedCount;
        matchCount = 0;
        reasons.clear();
        const std::string previous = rows.CellText(i, MessageCol::Status);
        // The NRow cell holds the number under which the message text and its reasoning are
        // stored.
        const long number = static_cast<long>(rows.CellNumber(i, MessageCol::NRow));
        const std::string& text = headers.messages.Text(number);

        std::string status;
        std::uint32_t colour = kLightRed;
        bool ruled = false;
        index_.Refresh(keywordThreshold);
        // Keep rules are tried before spam rules, so a message matching both is kept. A rule hit
        // skips keyword extraction and leaves the minimum, maximum and average untouched.
        if (auto keep = index_.KeepRule(text)) {
            status = "Keep*";
            colour = kBlue;
            reasons = keep->key;
            ++keptCount;
            ruled = true;
        } else if (auto spam = index_.SpamRule(text)) {
            status = "SPAM*";
            colour = kRed;
            reasons = spam->key + " (SPAM)";
            messageScore = 98.0f;
            ++spamCount;
            ruled = true;
        }

        // The score is judged in this order. Above 90 is SPAM and below 0 is Keep. Otherwise a
        // status beginning with "Keep" (Keep or Keep*) stands, and only then is the spam threshold
        // applied.
        if (!ruled) {
            extraction_.ExtractMessage(MessageFieldsOfRow(headers_, i));
            const float score = messageScore;
            if (score > 90.0f) {
                status = "SPAM";
                colour = kLightRed;
                ++spamCount;
            } else if (score < 0.0f) {
                status = "Keep";
                colour = kBlue;
            } else if (previous.substr(0, 4) == "Keep") {
                status = previous;
                colour = kBlue;
            } else {
                const bool deleted = previous.substr(0, 7) == "Deleted";
                if (score > spamThreshold) {
                    ++spamCount;
                    status = deleted ? "Deleted*" : "SPAM*";
                } else {
                    status = deleted ? "Deleted" : "";
                }
                // Only these rows count toward the minimum, maximum and average.
                colour = deleted ? kGreyBlue : kLightRed;
                if (score < minimumScore) minimumScore = score;
                if (score > maximumScore) maximumScore = score;
                sum += score;
                // While the loop runs, averageScore holds the running sum, so the window shows it.
                // The mean is formed after the loop.
                averageScore = sum;
            }
        }

        rows.SetCellText(i, MessageCol::Status, status);
        rows.SelectRange(i, MessageCol::Status, i, MessageCol::Status);
        rows.SetCellColour(i, MessageCol::Status, colour);
        ctx_.ui.Repaint(EPane::Headers);
        WriteFields();
        ctx_.ui.Repaint(EPane::Tarnwick);

        char score[64];
        // The reasoning starts with the score, for example " (6.500) free, win, ". The score is
        // then reset for the next row.
        std::snprintf(score, sizeof score, " (%0.3f) ", static_cast<double>(messageScore));
        headers.messages.SetReasoning(number, score + reasons);
        messageScore = 0.0f;
    }

    // Divides by every processed row, including the ruled and kept ones that added nothing to the
    // sum. With no rows processed, the sum is left as it is.
    if (processedCount > 0) averageScore = sum / static_cast<float>(processedCount);
    char line[160];
    if (keptCount > 0)
        std::snprintf(line, sizeof line, "Total %d of %d identified as spams, %d to be kept.",
                      spamCount, processedCount, keptCount);
    else
        std::snprintf(line, sizeof line, "Total %d of %d identified as spams.", spamCount,
                      processedCount);
    headers.statusLine = line;
    WriteFields();
    ctx_.ui.Repaint(EPane::Tarnwick);
    ctx_.ui.Repaint(EPane::Headers);
}
