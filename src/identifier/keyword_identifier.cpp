/*
 * Carries out the keyword identifier's window-free work: loading the working files, the learn
 * option, the ignored-words text, the "Keep" rule lookup through the keyword index, the
 * identification method and the learned method's store. The ignored text and the learned store are
 * tied: a changed text drops the store, and Learned() opens it again with the current text on its
 * next use. Every change a window must show goes through Changed, which tells onChange and then
 * the context.
 */
#include "identifier/keyword_identifier.h"

#include "base/context.h"
#include "base/file_io.h"
#include "identifier/learned_identifier.h"
#include "messages/header_parser.h"
#include "identifier/layer.h"

namespace quillmere::identifier {

CKeywordIdentifier::CKeywordIdentifier(CContext& ctx) : ctx_(ctx) {
    // Sheet columns count from 1 while kKeywordHeadings counts from 0.
    for (int c = 0; c < KeywordCol::Columns; ++c) keywords.SetColumnHeading(c + 1, kKeywordHeadings[c]);
}

CKeywordIdentifier::~CKeywordIdentifier() { index_.Detach(); }

void CKeywordIdentifier::Changed(EChange change) {
    // onChange may be empty; the context is told either way.
    if (onChange) onChange(change);
    ctx_.Changed(EModel::Identifier);
}

void CKeywordIdentifier::LoadWorkingFiles() {
    sortedFlag = false;
    LoadKeywords();
    learnOption = 1;
    keywords.SelectRange(1, 1, 1, 1);
    ReloadIgnoredWords();
    method = CIdentifyMethod::Read(ctx_.folder.WorkingPath(CIdentifyMethod::kFileName));
    // Cleared last, after every loading step that might have set it.
    keywordsChanged = false;
}

void CKeywordIdentifier::OnLearnAll() {
    learnOption = 0;
    Changed(EChange::Values);
}

void CKeywordIdentifier::OnLearnNewOnly() {
    learnOption = 1;
    Changed(EChange::Values);
}

// --- ignored words --------------------------------------------------------------------

bool CKeywordIdentifier::SetIgnoredText(std::string text) {
    bool cut = false;
    // A cut text keeps the bytes before the last newline within the limit, so the newline and the
    // partial line after it go; with no newline there, all the limit's bytes are kept.
    if (text.size() > CExtraction::kIgnoredLimit) {
        cut = true;
        std::string kept = text.substr(0, CExtraction::kIgnoredLimit);
        // Keep whole lines only: half a word would filter strings the user
        // never listed.
        std::size_t lineEnd = kept.rfind('\n');
        if (lineEnd != std::string::npos) kept.erase(lineEnd);
        text.swap(kept);
        ctx_.ui.MessageBox(std::string("The ignored words file ") + SWorkingFiles::kIgnored +
                               " is longer than 9,999 bytes; only the words in its first 9,999 "
                               "bytes are used.",
                           EButtons::Ok, EIcon::Warning);
    }
    // The learned method filters its tokens with the ignored words it was
    // made with; it is made again with the new ones on its next use.
    if (text != ignoredText_) learned_.reset();
    ignoredText_ = std::move(text);
    return cut;
}

void CKeywordIdentifier::ReloadIgnoredWords() {
    std::string bytes;
    if (ReadWholeFile(ctx_.folder.WorkingPath(SWorkingFiles::kIgnored), bytes))
        SetIgnoredText(std::move(bytes));
    else
        SetIgnoredText(std::string());
}

// --- the keyword index -------------------------------------------------------------

std::optional<std::string> CKeywordIdentifier::FindKeepRule(const std::string& text) {
    // The index is built over rows 1 to the last used row only when it is not attached to this
    // table; Refresh is called every time with the current keywordThreshold.
    if (!index_.Attached(keywords)) index_.Build(keywords, keywords.LastUsedRow(), keywordThreshold);
    index_.Refresh(keywordThreshold);
    // The rules' keys are lowered; so is the text they are looked for in,
    // whether the caller kept it as written or lowered.
    auto rule = index_.KeepRule(LowerStoredText(text));
    if (!rule) return std::nullopt;
    return rule->key;
}

// --- the identification method ---------------------------------------------------

bool CKeywordIdentifier::SetMethod(EIdentifyMethod chosen) {
    // Set before the write, so a failed write still changes this run's method.
    method = chosen;
    std::string error;
    const bool saved =
        CIdentifyMethod::Write(ctx_.folder.WorkingPath(CIdentifyMethod::kFileName), chosen, &error);
    if (!saved)
        ctx_.ui.MessageBox(std::string("Could not save the identification method in ") +
                               CIdentifyMethod::kFileName + ".\r\n\r\n" + error,
                           EButtons::Ok, EIcon::Warning);
    return saved;
}

CLearnedIdentifier* CKeywordIdentifier::Learned() {
    // A cached store is reused only while open and undamaged. Otherwise it is dropped before a new
    // one is made, so a failed open leaves learned_ empty and the next call tries again.
    if (learned_ && learned_->IsOpen() && !learned_->Store().Damaged()) return learned_.get();
    // A store that met damage is opened again, which sets the file aside.
    learned_.reset();
    auto learned = std::make_unique<CLearnedIdentifier>(CLearnedIdentifier::DefaultSettings(),
                                                        ignoredText_);
    std::string error;
    if (!learned->Open(ctx_.folder.WorkingPath(CLearnedIdentifier::kFileName), error)) {
        ctx_.ui.MessageBox(std::string("The learned identifier's file ") +
                               CLearnedIdentifier::kFileName + " could not be opened.\r\n\r\n" +
                               error,
                           EButtons::Ok, EIcon::Warning);
        return nullptr;
    }
    learned_ = std::move(learned);
    // A non-empty notice from the store sets learnedStoreReplaced and is shown to the user.
    if (const std::string& notice = learned_->Store().Notice(); !notice.empty()) {
        learnedStoreReplaced = true;
        ctx_.ui.MessageBox(notice, EButtons::Ok, EIcon::Warning);
    }
    return learned_.get();
}

CLearnedIdentifier* CKeywordIdentifier::LearnedIfOpen() const {
    return learned_ && learned_->IsOpen() ? learned_.get() : nullptr;
}

std::string CKeywordIdentifier::LearnedCountsText() {
    // Nothing learnt yet: the file is made by the first learn, not by a look.
    if (!learned_ &&
        FileProblem(ctx_.folder.WorkingPath(CLearnedIdentifier::kFileName)) == "does not exist")
        return "learnt from your marks: 0 spam and 0 good messages.";
    CLearnedIdentifier* learned = Learned();
    if (!learned) return std::string();
    const CLearnedStore& store = learned->Store();
    return "learnt from your marks: " + std::to_string(store.SpamTotal()) + " spam and " +
           std::to_string(store.HamTotal()) + " good messages.";
}

std::string CKeywordIdentifier::LearnedShortfallText() {
    long spam = 0, good = 0;
    // Without a store or a file the totals stay 0, and the shortfall is worked out from no marks
    // without creating the store.
    if (learned_ || FileExists(ctx_.folder.WorkingPath(CLearnedIdentifier::kFileName))) {
        CLearnedIdentifier* learned = Learned();
        if (!learned) return std::string();
        spam = learned->Store().SpamTotal();
        good = learned->Store().HamTotal();
    }
    const CLearnedIdentifier::SShortfall need = CLearnedIdentifier::Shortfall(spam, good);
    if (need.Enough()) return std::string();
    std::string marks;
    // A need of 20 spam and 0 good gives "mark at least 20 more "SPAM", then Update."; two needs
    // are joined with " and ".
    if (need.spam > 0) marks = std::to_string(need.spam) + " more \"SPAM\"";
    if (need.good > 0)
        marks += (marks.empty() ? "" : " and ") + std::to_string(need.good) + " more \"Keep\"";
    return "learnt from your marks: " + std::to_string(spam) + " spam and " +
           std::to_string(good) + " good messages - too few to mark much: mark at least " + marks +
           ", then Update.";
}

}  // namespace quillmere::identifier
