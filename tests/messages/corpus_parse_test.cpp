// Every message of the SpamAssassin corpus, stored as retrieval would store
// it, through the header parser and the body cut: real mail holds shapes no
// hand-written case thinks of (folded headers, missing labels, 8-bit bytes,
// huge recipient lists). Run under the sanitizers, this also proves the
// parser safe on them.

#include "messages/header_parser.h"
#include "support/corpus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include "support/layers.h"

namespace {

// An address that many corpus messages are sent to.
const std::string kOwnAddress = "yyyy@spamassassin.taint.org";

bool Has(const std::optional<std::string>& cell, std::string_view chars) {
    return cell && cell->find_first_of(chars) != std::string::npos;
}

bool StartsWithSpace(const std::optional<std::string>& cell) {
    return cell && !cell->empty() && std::string_view(" \t\r\n").find(cell->front()) != std::string::npos;
}

// What must hold for any stored text, whatever its shape.
void CheckCells(const std::string& stored, const std::string& where) {
    SCOPED_TRACE(where);
    const SParsedHeader h = ParseStoredText(stored, "");
    const SParsedHeader own = ParseStoredText(stored, kOwnAddress);

    if (h.subject) {
        EXPECT_LE(h.subject->size(), 99u);
        EXPECT_FALSE(Has(h.subject, "\n"));
        EXPECT_FALSE(StartsWithSpace(h.subject));
    }
    if (h.toCc) {
        EXPECT_LE(h.toCc->size(), 157u);
        if (h.toCc->size() > 150) {
            EXPECT_EQ(h.toCc->substr(150), " [>150]");
        }
        EXPECT_FALSE(Has(h.toCc->substr(0, 150), "\"<>\n"));
        EXPECT_FALSE(StartsWithSpace(h.toCc));
    }
    if (h.from) {
        EXPECT_FALSE(Has(h.from, "\"<>\n"));
        EXPECT_FALSE(StartsWithSpace(h.from));
    }
    if (h.returnPath) {
        EXPECT_FALSE(Has(h.returnPath, "\"<>"));
        EXPECT_FALSE(StartsWithSpace(h.returnPath));
    }
    if (h.date) {
        EXPECT_FALSE(Has(h.date, "\r\n:"));
        EXPECT_FALSE(StartsWithSpace(h.date));
    }
    if (h.size) {
        EXPECT_EQ(h.size->back(), 'k');
    }

    // The own address changes "To, Cc" only, and only by putting itself first.
    EXPECT_EQ(own.size, h.size);
    EXPECT_EQ(own.date, h.date);
    EXPECT_EQ(own.from, h.from);
    EXPECT_EQ(own.subject, h.subject);
    EXPECT_EQ(own.returnPath, h.returnPath);
    EXPECT_EQ(own.toCc.has_value(), h.toCc.has_value());
    if (own.toCc && own.toCc != h.toCc) {
        EXPECT_EQ(own.toCc->substr(0, kOwnAddress.size() + 2), kOwnAddress + ", ");
        EXPECT_LE(own.toCc->size(), 157u);
    }

    // The body is always a tail of the stored text.
    const std::string body = MessageBody(stored, false);
    ASSERT_LE(body.size(), stored.size());
    EXPECT_EQ(stored.compare(stored.size() - body.size(), body.size(), body), 0);
    EXPECT_EQ(MessageBody(stored, true), stored);
}

TEST(CorpusParse, EveryMessageGivesSaneCells) {
    if (!CCorpus::Available()) GTEST_SKIP() << CCorpus::UnavailableReason();
    const auto messages = CCorpus::Load();
    ASSERT_FALSE(messages.empty());

    std::map<std::string, int> written;
    int ownMoved = 0;
    for (const SCorpusMessage& m : messages) {
        const std::string stored = CCorpus::AsRetrieved(m.text);
        CheckCells(stored, m.file);
        // The first 3000 bytes, as a short TOP reply would cut a long
        // header: labels and lines end anywhere.
        CheckCells(stored.substr(0, 3000), m.file + " (first 3000 bytes)");

        const SParsedHeader h = ParseStoredText(stored, kOwnAddress);
        written["size"] += h.size.has_value();
        written["date"] += h.date.has_value();
        written["from"] += h.from.has_value();
        written["subject"] += h.subject.has_value();
        written["return-path"] += h.returnPath.has_value();
        written["to"] += h.toCc.has_value();
        ownMoved += h.toCc != ParseStoredText(stored, "").toCc;

        // The size shown is the octet count of the "+ok" line in kilobytes.
        const long octets = std::strtol(stored.c_str() + 4, nullptr, 10);
        ASSERT_TRUE(h.size) << m.file;
        // Exact ties such as 9.625 may round either way.
        EXPECT_NEAR(std::strtod(h.size->c_str(), nullptr), octets / 1024.0, 0.0051) << m.file;
    }

    // Nearly all real messages carry these headers; a parser that missed
    // them on real line shapes would fall far below.
    const int n = static_cast<int>(messages.size());
    for (const char* cell : {"date", "from", "subject", "return-path", "to"})
        EXPECT_GT(written[cell], n * 9 / 10) << cell << " written for " << written[cell] << " of " << n;
    EXPECT_EQ(written["size"], n);
    EXPECT_GT(ownMoved, 20) << "the own address was moved first in " << ownMoved << " messages";
}

// Retrieval keeping the text in its own case must not change a single cell
// or body byte that identification reads: the parser works on the lowered
// form whatever it is given.
TEST(CorpusParse, TheOwnCaseGivesTheCellsAndBodyOfTheLoweredText) {
    if (!CCorpus::Available()) GTEST_SKIP() << CCorpus::UnavailableReason();
    const auto messages = CCorpus::Load();
    ASSERT_FALSE(messages.empty());
    int mixed = 0;
    for (const SCorpusMessage& m : messages) {
        const std::string lowered = CCorpus::AsRetrieved(m.text);
        const std::string original = CCorpus::AsRetrievedOriginal(m.text);
        mixed += !IsLoweredStoredText(original);
        EXPECT_EQ(LowerStoredText(original), lowered) << m.file;
        for (const std::size_t cut : {std::string::npos, std::size_t{3000}}) {
            const std::string a = lowered.substr(0, cut), b = original.substr(0, cut);
            const SParsedHeader x = ParseStoredText(a, kOwnAddress), y = ParseStoredText(b, kOwnAddress);
            ASSERT_EQ(y.size, x.size) << m.file;
            ASSERT_EQ(y.date, x.date) << m.file;
            ASSERT_EQ(y.toCc, x.toCc) << m.file;
            ASSERT_EQ(y.from, x.from) << m.file;
            ASSERT_EQ(y.subject, x.subject) << m.file;
            ASSERT_EQ(y.returnPath, x.returnPath) << m.file;
            ASSERT_EQ(MessageBody(b, false), MessageBody(a, false)) << m.file;
            ASSERT_EQ(MessageBody(b, true), a) << m.file;
        }
    }
    EXPECT_EQ(mixed, static_cast<int>(messages.size()));
}

}  // namespace
