/*
 * Converts between a row of the Header window's sheet and an SMessage, and between status values
 * and their cell words. Both directions of the status conversion read one table. MessageOfRow
 * takes the text and place from the message store under the number in the nROW cell, and
 * WriteMessageRow puts them back under that number. A number of 0 or less leaves the store out in
 * both.
 */
#include "messages/message.h"

#include <cmath>
#include <cstdlib>

#include "messages/message_row.h"
#include "sheet/sheet.h"
#include "base/word_table.h"
#include "messages/layer.h"

namespace quillmere::messages {

namespace {

// The codec that both MessageStatusWord and ParseMessageStatus read, so a word changed here is
// written and parsed alike. Other has no entry; it is the fallback ParseMessageStatus passes.
constexpr SWordOf<EMessageStatus> kStatusWords[] = {
    {EMessageStatus::None, ""},          {EMessageStatus::Spam, "SPAM"},
    {EMessageStatus::SpamStar, "SPAM*"}, {EMessageStatus::Keep, "Keep"},
    {EMessageStatus::KeepStar, "Keep*"}, {EMessageStatus::UnsureStar, "Unsure*"},
    {EMessageStatus::Deleted, "Deleted"},
    {EMessageStatus::DeletedStar, "Deleted*"},
};

}  // namespace

// Reads a leading " (number)": " (0.93) spam words" gives 0.93. A missing " (", an empty " ()",
// other characters after the number, or a value that is not finite such as " (inf)" give nullopt.
std::optional<double> CMessageStore::ScoreOf(const std::string& reasoning) {
    if (reasoning.compare(0, 2, " (") != 0) return std::nullopt;
    const std::size_t close = reasoning.find(')', 2);
    if (close == std::string::npos || close == 2) return std::nullopt;
    const std::string number = reasoning.substr(2, close - 2);
    char* end = nullptr;
    const double v = std::strtod(number.c_str(), &end);
    if (end != number.c_str() + number.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string_view MessageStatusWord(EMessageStatus status) { return WordOf(kStatusWords, status); }

EMessageStatus ParseMessageStatus(std::string_view word) { return ValueOfWord(kStatusWords, word, EMessageStatus::Other); }

std::string SMessage::StatusWord() const {
    // An Other record gives back its own word, so an unknown cell word survives being read and
    // written unchanged.
    return status == EMessageStatus::Other ? otherStatus : std::string(MessageStatusWord(status));
}

void SMessage::SetStatusWord(std::string_view word) {
    status = ParseMessageStatus(word);
    // otherStatus is cleared for the known words, so two records with the same status compare
    // equal under the defaulted operator==.
    otherStatus = status == EMessageStatus::Other ? std::string(word) : std::string();
}

// An Other word keeps the families its prefix gives it, as every reader of
// the cell has always counted it: a "SPAM" of some other kind is still
// deleted with the rest.
bool SMessage::MarkedSpam() const {
    return status == EMessageStatus::Spam || status == EMessageStatus::SpamStar ||
           (status == EMessageStatus::Other && IsSpamStatus(otherStatus));
}

bool SMessage::Kept() const {
    return status == EMessageStatus::Keep || status == EMessageStatus::KeepStar ||
           (status == EMessageStatus::Other && IsKeepStatus(otherStatus));
}

bool SMessage::Gone() const {
    return status == EMessageStatus::Deleted || status == EMessageStatus::DeletedStar ||
           (status == EMessageStatus::Other && IsDeletedStatus(otherStatus));
}

SMessage MessageOfRow(const CSheet& rows, const CMessageStore& store, int row, bool withText) {
    SMessage m;
    if (row < 1 || row > rows.LastUsedRow()) return m;
    m.SetStatusWord(rows.CellText(row, MessageCol::Status));
    m.from = rows.CellText(row, MessageCol::From);
    m.subject = rows.CellText(row, MessageCol::Subject);
    m.size = rows.CellText(row, MessageCol::Size);
    m.date = rows.CellText(row, MessageCol::Date);
    m.toCc = rows.CellText(row, MessageCol::ToCc);
    m.returnPath = rows.CellText(row, MessageCol::ReturnPath);
    m.accountName = rows.CellText(row, MessageCol::For);
    m.ref.uid = rows.CellText(row, MessageCol::Uid);
    // The nROW cell is truncated to long; 0 or below means the record has no text and no place.
    m.number = static_cast<long>(rows.CellNumber(row, MessageCol::NRow));
    if (m.number > 0) {
        // With withText false, text stays empty but the place is still filled.
        if (withText) m.text = store.Text(m.number);
        const SMessagePlace& place = store.Place(m.number);
        m.ref.accountId = place.accountId;
        m.folder = place.folder;
        m.uidValidity = place.uidValidity;
    }
    return m;
}

void WriteMessageRow(CSheet& rows, CMessageStore& store, int row, const SMessage& m) {
    // Bounded by kMaxRows rather than by the used rows, so a row past the last used one can be
    // written.
    if (row < 1 || row > CSheet::kMaxRows) return;
    auto put = [&](int col, const std::string& text) {
        // A cell is set only when its text differs, so an unchanged cell is not written.
        if (rows.CellText(row, col) != text) rows.SetCellText(row, col, text);
    };
    put(MessageCol::Status, m.StatusWord());
    put(MessageCol::From, m.from);
    put(MessageCol::Subject, m.subject);
    put(MessageCol::Size, m.size);
    put(MessageCol::Date, m.date);
    put(MessageCol::ToCc, m.toCc);
    put(MessageCol::ReturnPath, m.returnPath);
    put(MessageCol::For, m.accountName);
    put(MessageCol::Uid, m.ref.uid);
    if (m.number > 0) {
        rows.SetCellNumber(row, MessageCol::NRow, static_cast<double>(m.number));
        // The stored text is likewise set only when it differs.
        if (store.Text(m.number) != m.text) store.SetText(m.number, m.text);
        store.SetPlace(m.number, m.Place());
    } else {
        // A record without a number clears the nROW cell and leaves the store alone.
        put(MessageCol::NRow, "");
    }
}

}  // namespace quillmere::messages
