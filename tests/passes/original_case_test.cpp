// Retrieval keeping each message as it was written instead of lowering it
// must not change a thing identification decides: the same list, once with
// its texts as written and once lowered (as older versions kept them), read
// from an offline file under the same keyword table, gives the same row
// cells, the same strings offered to the keyword table, the same Keep rule
// for direct deletion, and the same statuses and reasoning.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passes/identify_pass.h"
#include "passes/update_pass.h"
#include "identifier/extraction.h"
#include "messages/header_parser.h"
#include "messages/offline_file.h"
#include "support/corpus.h"
#include "support/tarnwick_fixture.h"
#include "support/layers.h"

namespace {

// Small messages in their own case: capitals in labels, addresses, words that
// are keywords, encoded words, a MIME boundary, 8-bit bytes.
std::string Written(const std::string& from, const std::string& subject, const std::string& body,
                    const std::string& extra = "") {
    return "+OK 1200 octets\r\nReturn-Path: <" + from + ">\r\nFrom: \"Some One\" <" + from +
           ">\r\nTo: JSmith@Example.com\r\nSubject: " + subject +
           "\r\nDate: Tue, 7 May 2002 10:00:00 +0200\r\n" + extra + "\r\n" + body + "\r\n";
}

const std::vector<std::string> kTraining = {
    Written("Sales@Pills.example", "Cheap PILLS Today", "Buy cheap Pills ONLINE, no prescription"),
    Written("Offers@Pills.example", "Cheap Meds", "Pills and meds, Cheap, FAST delivery"),
    Written("Bob@Work.example", "Meeting Notes", "See you at the Meeting on Monday, Bob"),
    Written("Carol@Work.example", "Project Plan", "The Project plan for Monday is attached"),
};
const std::vector<bool> kTrainingSpam = {true, true, false, false};

const std::vector<std::string> kProbes = {
    Written("Ann@Example.org", "Hello", "Lunch on Friday?"),                   // Keep rule
    Written("Promo@Deals.example", "Get CASH now", "Fast CASH for you"),       // SPAM rule
    Written("X@Pills.example", "CHEAP pills", "Cheap Pills, buy ONLINE"),      // scored spam
    Written("Dave@Work.example", "Re: Meeting", "Monday MEETING moved, Bob"),  // scored ham
    Written("Eve@Spam.example", "=?UTF-8?B?Q2hlYXAgUElMTFM=?=", "=?utf-8?Q?Caf=C3=A9?= Pills",
            "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"B0und\"\r\n"),
    Written("Frank@Latin.example", "Caf\xC9 \xC9T\xC9", "Cheap \xC9t\xC9 PILLS"),
    "-ERR No Such Message",
};

class OriginalCase : public CTarnwickFixture {
protected:
    // The keyword table learnt from `training` (marked SPAM or Keep), plus a
    // Keep rule and a SPAM rule at the top.
    void Learn(const std::vector<std::string>& training, const std::vector<bool>& spam) {
        for (std::size_t i = 0; i < training.size(); ++i) {
            const long n = app.Headers().AddRetrievedMessage("Name1", "t" + std::to_string(i),
                                                           LowerStoredText(training[i]));
            app.Headers().sheet.SetCellText(static_cast<int>(n), MessageCol::Status,
                                          spam[i] ? "SPAM" : "Keep");
        }
        ASSERT_EQ(CUpdatePass(Twk()).OnUpdateKeywords().kind, EPassResult::Ok) << Twk().statusText;
        CSheet& k = Id().keywords;
        k.InsertRows(1, 2);
        k.SetCellText(1, KeywordCol::Pattern, "[From: Sender] Ann@Example.org");
        k.SetCellText(1, KeywordCol::Status, "Keep");
        k.SetCellText(2, KeywordCol::Pattern, "CASH");
        k.SetCellText(2, KeywordCol::Status, "SPAM");
        app.Headers().ClearAllMessages();
    }

    // Everything identification reads and writes for `texts`, one line per
    // message in the order given (the pass may sort the rows), after they
    // went through an offline file. Message i has the UID "u<i>".
    std::vector<std::string> Identify(const std::vector<std::string>& texts) {
        app.Headers().ClearAllMessages();
        for (std::size_t i = 0; i < texts.size(); ++i)
            app.Headers().AddRetrievedMessage("Name1", "u" + std::to_string(i), texts[i]);
        std::string error;
        EXPECT_TRUE(app.Headers().SaveOfflineFileTo("case.msg", error)) << error;
        EXPECT_TRUE(app.Headers().LoadOfflineFileFrom("case.msg", error)) << error;
        // The file keeps the texts as they were given.
        for (std::size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(app.Headers().messages.Text(static_cast<long>(i + 1)), texts[i]);

        std::vector<std::string> seen(texts.size());
        CExtraction extraction(&app.Accounts().sheet);
        std::string* line = nullptr;
        extraction.sink = [&](const std::string& s) {
            *line += s + "|";
            return false;
        };
        extraction.StartPass(EPass::Identifying, Id().IgnoredText());
        for (int r = 1; r <= app.Headers().RowCount(); ++r) {
            line = &seen[Index(r)];
            *line += "offered: ";
            extraction.ExtractMessage(MessageFieldsOfRow(app.Headers(), r));
            const std::string& text = app.Headers().messages.Text(app.Headers().MessageNumberOfRow(r));
            *line += " keep rule: " + Id().FindKeepRule(text).value_or("none");
        }
        CIdentifyPass(Twk()).OnIdentify();
        for (int r = 1; r <= app.Headers().RowCount(); ++r) {
            std::string& out = seen[Index(r)];
            for (int c = 1; c <= MessageCol::Count; ++c) out += " | " + app.Headers().sheet.CellText(r, c);
            out += " | " + Reasoning(r);
        }
        seen.push_back(Twk().statusText);
        return seen;
    }

    // The message in row `r`, by its UID.
    std::size_t Index(int r) {
        return std::stoul(app.Headers().sheet.CellText(r, MessageCol::Uid).substr(1));
    }
    std::string StatusOfMessage(std::size_t i) {
        for (int r = 1; r <= app.Headers().RowCount(); ++r)
            if (Index(r) == i) return Status(r);
        return "(missing)";
    }

    static std::vector<std::string> Lowered(const std::vector<std::string>& texts) {
        std::vector<std::string> out;
        for (const auto& t : texts) out.push_back(LowerStoredText(t));
        return out;
    }
};

TEST_F(OriginalCase, HandWrittenMessagesAreIdentifiedAlike) {
    Learn(kTraining, kTrainingSpam);
    const std::vector<std::string> lowered = Identify(Lowered(kProbes));
    const std::vector<std::string> original = Identify(kProbes);
    ASSERT_EQ(original.size(), lowered.size());
    for (std::size_t i = 0; i < lowered.size(); ++i) EXPECT_EQ(original[i], lowered[i]) << i;

    // The probes meet both rules and the scores, so "alike" covers them.
    EXPECT_EQ(StatusOfMessage(0), "Keep*");
    EXPECT_EQ(StatusOfMessage(1), "SPAM*");
    EXPECT_EQ(StatusOfMessage(2), "SPAM");
    EXPECT_NE(lowered[0].find("keep rule: ann@example.org"), std::string::npos) << lowered[0];
    EXPECT_NE(lowered[2].find(") cheap, pills, "), std::string::npos) << lowered[2];
}

TEST_F(OriginalCase, CorpusMessagesAreIdentifiedAlike) {
    if (!CCorpus::Available()) GTEST_SKIP() << CCorpus::UnavailableReason();
    const std::vector<SCorpusMessage> corpus = CCorpus::Load();
    ASSERT_GT(corpus.size(), 1000u);
    std::vector<std::string> training, asWritten, lowered;
    std::vector<bool> spam;
    for (std::size_t i = 0; i < corpus.size(); i += 8) {
        training.push_back(CCorpus::AsRetrievedOriginal(corpus[i].text));
        spam.push_back(corpus[i].isSpam);
    }
    for (std::size_t i = 3; i < corpus.size(); i += 12) {
        asWritten.push_back(CCorpus::AsRetrievedOriginal(corpus[i].text));
        lowered.push_back(CCorpus::AsRetrieved(corpus[i].text));
    }
    Learn(training, spam);
    const std::vector<std::string> a = Identify(lowered);
    const std::vector<std::string> b = Identify(asWritten);
    ASSERT_EQ(a.size(), b.size());
    int differing = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        if (++differing <= 3) ADD_FAILURE() << "row " << i + 1 << "\nlowered: " << a[i] << "\nas written: " << b[i];
    }
    EXPECT_EQ(differing, 0);
    int spamRows = 0;
    for (int r = 1; r <= app.Headers().RowCount(); ++r) spamRows += IsSpamStatus(Status(r));
    EXPECT_GT(spamRows, 0);
    EXPECT_LT(spamRows, app.Headers().RowCount());
}

}  // namespace
