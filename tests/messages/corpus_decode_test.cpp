// Every message of the SpamAssassin corpus, stored as retrieval keeps its
// original bytes, through the display decoders: From, Subject, Date, the
// Preview body and the header lines. Real mail holds encodings, charsets and
// broken MIME that no hand-written case thinks of; under the sanitizers
// this also proves the decoders safe on them.
//
// With QM_DECODE_DUMP set to a file name, the decoded From and Subject of
// every message are written there, one "file<TAB>field<TAB>text" line each,
// for scripts/compare_header_decoding.py.

#include "messages/body_decoder.h"
#include "messages/display_text.h"
#include "messages/header_decoder.h"
#include "support/corpus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include "support/layers.h"

namespace {

// The TOP reply retrieval keeps, original bytes and case: a status line,
// then every line ended by CR LF.
std::string AsStored(const std::string& raw) {
    std::string text = "+OK " + std::to_string(raw.size()) + " octets\r\n";
    text.reserve(raw.size() + raw.size() / 32 + 32);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) text += '\r';
        text += raw[i];
    }
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) text += "\r\n";
    return text;
}

bool Displayable(const std::string& s, bool lineBreaks) {
    return RawBytesToUtf8(s) == s && CleanForDisplay(s, lineBreaks) == s &&
           (lineBreaks || s.find('\n') == std::string::npos);
}

class CCorpusDecodeTest : public testing::Test {
protected:
    void SetUp() override {
        if (!CCorpus::Available()) GTEST_SKIP() << CCorpus::UnavailableReason();
    }
};

TEST_F(CCorpusDecodeTest, EveryMessageDecodesToDisplayableText) {
    const std::vector<SCorpusMessage> messages = CCorpus::Load();
    ASSERT_GT(messages.size(), 1000u);

    std::ofstream dump;
    if (const char* path = std::getenv("QM_DECODE_DUMP"); path && *path) dump.open(path);

    std::size_t withFrom = 0, withSubject = 0, withPreview = 0;
    for (const SCorpusMessage& m : messages) {
        SCOPED_TRACE(m.file);
        const std::string stored = AsStored(m.text);
        const SDisplayHeader h = DisplayHeaderOf(stored);
        EXPECT_TRUE(Displayable(h.from, false));
        EXPECT_TRUE(Displayable(h.subject, false));
        EXPECT_TRUE(Displayable(h.date, false));
        const SBodyPreview preview = BodyPreviewOf(stored);
        EXPECT_TRUE(Displayable(preview.text, true));
        EXPECT_TRUE(Displayable(HeaderLinesForDisplay(stored), true));
        withFrom += !h.from.empty();
        withSubject += !h.subject.empty();
        withPreview += !preview.text.empty();
        if (dump) dump << m.file << "\tfrom\t" << h.from << "\n" << m.file << "\tsubject\t" << h.subject << "\n";
    }
    // Nearly every message has a sender, a subject and some text to show;
    // a decoder that lost them would fall far below these shares.
    EXPECT_GT(withFrom, messages.size() * 99 / 100);
    EXPECT_GT(withSubject, messages.size() * 95 / 100);
    EXPECT_GT(withPreview, messages.size() * 90 / 100);
}

// Headers of corpus messages, found by their raw text, and what they show.
TEST_F(CCorpusDecodeTest, KnownHeadersShowAsWritten) {
    const std::map<std::string, std::string> fromShown = {
        {"From: Ville =?ISO-8859-1?Q?Skytt=E4?= <ville.skytta@iki.fi>", "Ville Skyttä <ville.skytta@iki.fi>"},
        {"From: David H=?ISO-8859-1?B?9g==?=hn <dh@uptime.at>", "David Höhn <dh@uptime.at>"},
    };
    const std::map<std::string, std::string> subjectShown = {
        // 0x99 is a C1 control in Latin-1 (Python shows nothing); mail means
        // windows-1252 by it.
        {"Subject: =?iso-8859-1?Q?Matrox_Parhelia=99_now_available?=", "Matrox Parhelia™ now available"},
        {"Subject: =?ISO-2022-JP?B?GyRCTCQ+NUJ6OS05cCIoPF5HLiEqPVAycSQkJE45LT5sGyhC?=",
         "未承諾広告※灼熱！出会いの広場"},
    };
    std::map<std::string, bool> seen;
    for (const SCorpusMessage& m : CCorpus::Load()) {
        const std::string stored = AsStored(m.text);
        for (const auto& [line, shown] : fromShown) {
            if (stored.find("\r\n" + line + "\r\n") == std::string::npos) continue;
            seen[line] = true;
            EXPECT_EQ(DisplayHeaderOf(stored).from, shown) << m.file;
        }
        for (const auto& [line, shown] : subjectShown) {
            if (stored.find("\r\n" + line + "\r\n") == std::string::npos) continue;
            seen[line] = true;
            EXPECT_EQ(DisplayHeaderOf(stored).subject, shown) << m.file;
        }
    }
    EXPECT_EQ(seen.size(), fromShown.size() + subjectShown.size());
}

}  // namespace
