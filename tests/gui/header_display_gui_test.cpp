// The Header window and the Preview show mail as it was written: decoded
// From, Subject and Date, the decoded body; the sheet underneath keeps the
// parser's cells, which sorting and identification read.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QTest>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "app/app_core.h"
#include "gui/main_frame.h"
#include "gui/qt_sheet_model.h"
#include "gui/qt_sheet_view.h"
#include "gui/qt_user_interface.h"
#include "gui/view_header.h"
#include "messages/message_row.h"
#include "messages/offline_file.h"
#include "sheet/sheet.h"
#include "support/frame_fixture.h"
#include "support/layers.h"

namespace {

// Raw retrieval text as the server sent it: a "+OK" status line first, then an encoded-word From
// and Subject, a Latin-1 quoted-printable body and a soft line break ("=" before CRLF). The test
// compares the sheet's raw cells and the decoded display against it.
const std::string kEncoded =
    "+OK 2048 octets\r\nFrom: =?ISO-8859-1?Q?Ren=E9e_Dupr=E9?= <Renee@Example.org>\r\n"
    "To: JSmith@Example.com\r\nSubject: =?utf-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=\r\n"
    "Date: 7 May 2002 09:08:07 +0200\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n\r\nCh=E8re Ren=E9e,=\r\n bonjour\r\n";

// The Header window found inside FrameFixture's main frame. SetUp returns early after a fatal
// failure in the base SetUp, because frame_ cannot be searched then.
class HeaderDisplayTest : public FrameFixture {
protected:
    void SetUp() override {
        FrameFixture::SetUp();
        if (HasFatalFailure()) return;
        header_ = frame_->findChild<CViewHeader*>();
        ASSERT_NE(header_, nullptr);
    }
    // Reads what the Header grid's model hands the view for a 1-based sheet cell, shifting to the
    // model's 0-based index. With the default DisplayRole this is the decoded text; with EditRole
    // it is the raw cell.
    QString Shown(int row, int col, int role = Qt::DisplayRole) const {
        const CQtSheetModel* m = header_->Grid()->SheetModel();
        return m->data(m->index(row - 1, col - 1), role).toString();
    }

    CViewHeader* header_ = nullptr;
};

// One offline-file entry wrapping kEncoded is written and loaded into the header sheet.
// processEvents lets queued view updates run before the model is read.
TEST_F(HeaderDisplayTest, TheWindowShowsTheDecodedHeaderAndBody) {
    const std::string file = dir_ + "/mail.msg";
    ASSERT_TRUE(WriteFileAtomically(file, EncodeOfflineFile({{"", "Name1", "u1", kEncoded}})));
    std::string error;
    ASSERT_TRUE(app_.Headers().LoadOfflineFileFrom(file, error)) << error;
    QApplication::processEvents();

    const CSheet& sheet = app_.Headers().sheet;
    // The sheet keeps the parser's lowercased raw Subject and its short Date form rather than the
    // decoded text, so sorting and identification are unaffected by the display.
    EXPECT_EQ(sheet.CellText(1, MessageCol::Subject), "=?utf-8?b?r3ldvmofzsbhdxmgs8o2bg4=?=");
    EXPECT_EQ(sheet.CellText(1, MessageCol::Date), "y 2002");
    EXPECT_EQ(Shown(1, MessageCol::Subject), QStringLiteral("Grüße aus Köln"));
    EXPECT_EQ(Shown(1, MessageCol::From), QStringLiteral("Renée Dupré <Renee@Example.org>"));
    EXPECT_EQ(Shown(1, MessageCol::Date), QStringLiteral("7 May 2002"));
    // To/Cc is shown as the sheet stores it, lowercased, with no decoding needed.
    EXPECT_EQ(Shown(1, MessageCol::ToCc), QStringLiteral("jsmith@example.com"));
    // Editing starts from the cell itself.
    EXPECT_EQ(Shown(1, MessageCol::Subject, Qt::EditRole),
              QString::fromStdString(sheet.CellText(1, MessageCol::Subject)));

    // A click shows the decoded body; the Header box puts the header lines,
    // without the server's line, before it.
    emit header_->Grid()->cellClicked(1, MessageCol::Subject);
    // The preview is found by object name. After a plain cell click it holds only the decoded
    // body, with the soft line break joined.
    auto* preview = frame_->findChild<QPlainTextEdit*>(QStringLiteral("previewText"));
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->toPlainText(), QStringLiteral("Chère Renée, bonjour"));
    // The Header box puts the header lines before the body. Starting with "From:" rather than
    // "+OK" shows the server's status line is dropped, and the header lines stay undecoded.
    QTest::mouseClick(header_->HeaderBox(), Qt::LeftButton);
    const QString withHeader = preview->toPlainText();
    EXPECT_TRUE(withHeader.startsWith(QStringLiteral("From: =?ISO-8859-1?Q?Ren=E9e_Dupr=E9?="))) << withHeader.toStdString();
    EXPECT_TRUE(withHeader.endsWith(QStringLiteral("\n\nChère Renée, bonjour"))) << withHeader.toStdString();
}

}  // namespace
