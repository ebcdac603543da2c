#pragma once
// The identifier's lists in a fresh working folder with the recording user
// interface (identifier_lists.h), plus helpers that put message rows straight into the Header
// list (cells as the header parser would have written them, and the stored
// text in its slot) and keyword rows straight into the identifier's table.
// `CIdentifierFixture` works on the keyword identifier alone; tests of the
// core that need the Tarnwick's window state use tarnwick_fixture.h.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "identifier/keyword_table.h"
#include "messages/message_row.h"
#include "support/identifier_lists.h"
#include "support/layers.h"

struct SRow {
    std::string subject;
    std::string from = "ann (ann@example.org)";
    std::string toCc = "jsmith@example.com";
    std::string returnPath = "ann@example.org";
    std::string status;
    std::string body;        // the stored text is built around it
    std::string uid = "1";
    std::string forName = "Name1";
};

template <class TLists>
class CIdentifierFixtureOf : public CListsFixture<TLists> {
protected:
    using CListsFixture<TLists>::app;

    // Appends a message row; returns its row number.
    int AddRow(const SRow& r) {
        CSheet& s = app.Headers().sheet;
        const int row = s.LastUsedRow() + 1;
        const long number = ++lastNumber_;
        s.SetCellText(row, MessageCol::Status, r.status);
        s.SetCellText(row, MessageCol::From, r.from);
        s.SetCellText(row, MessageCol::Subject, r.subject);
        s.SetCellText(row, MessageCol::ToCc, r.toCc);
        s.SetCellText(row, MessageCol::ReturnPath, r.returnPath);
        s.SetCellText(row, MessageCol::For, r.forName);
        s.SetCellText(row, MessageCol::Uid, r.uid);
        s.SetCellNumber(row, MessageCol::NRow, static_cast<double>(number));
        app.Headers().messages.SetText(number, "+ok 1000 octets\r\nfrom: " + r.from +
                                                 "\r\nsubject: " + r.subject + "\r\n\r\n" +
                                                 r.body + "\r\n");
        return row;
    }
    // A message row whose only content is a subject and a body.
    int AddMessage(const std::string& subject, const std::string& body,
                   const std::string& status = "") {
        SRow r;
        r.subject = subject;
        r.body = body;
        r.status = status;
        return AddRow(r);
    }

    auto& Twk() { return app.EnsureTarnwick(); }
    // The keyword identifier, bare or held by the Tarnwick.
    CKeywordIdentifier& Id() {
        Twk();
        return *app.Identifier();
    }

    // Appends a keyword row. `score` is written as a number unless it starts
    // with '*' or '#'.
    void AddKeyword(const std::string& text, const std::string& status, const std::string& score,
                    double count = 1) {
        CSheet& k = Id().keywords;
        const int row = k.LastUsedRow() + 1;
        k.SetCellText(row, KeywordCol::Pattern, text);
        k.SetCellText(row, KeywordCol::Status, status);
        if (!score.empty() && (score[0] == '*' || score[0] == '#'))
            k.SetCellText(row, KeywordCol::Score, score);
        else if (!score.empty())
            k.SetCellNumber(row, KeywordCol::Score, std::stod(score));
        k.SetCellNumber(row, KeywordCol::Count, count);
        Id().keywordCount = k.LastUsedRow();
        // A window shows the new count at once.
        if constexpr (requires { Twk().WriteFields(); }) Twk().WriteFields();
    }

    std::string Status(int row) { return app.Headers().sheet.CellText(row, MessageCol::Status); }
    std::string Reasoning(int row) {
        return app.Headers().messages.Reasoning(
            static_cast<long>(app.Headers().sheet.CellNumber(row, MessageCol::NRow)));
    }
    // The status of the message with this subject (rows move when sorted).
    int RowOfSubject(const std::string& subject) {
        const CSheet& s = app.Headers().sheet;
        for (int r = 1; r <= s.LastUsedRow(); ++r)
            if (s.CellText(r, MessageCol::Subject) == subject) return r;
        return 0;
    }
    int KeywordRow(const std::string& text) {
        const CSheet& k = Id().keywords;
        for (int r = 1; r <= k.LastUsedRow(); ++r)
            if (k.CellText(r, KeywordCol::Pattern) == text) return r;
        return 0;
    }

private:
    long lastNumber_ = 0;
};

using CIdentifierFixture = CIdentifierFixtureOf<SIdentifierLists>;
