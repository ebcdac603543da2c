/*
 * Keeps the Tarnwick's settings in two forms, the numeric members and the texts its edit boxes
 * show, and converts between them with range checks. It answers the window's commands: open, show,
 * close, the learn option and the spin arrows. It also holds the ignored-words text and the
 * keyword index, and opens the learned identifier's store on demand. Most operations that change a
 * member then call WriteFields and ctx_.Changed(EModel::Identifier), so the window redraws from
 * `shown`. The learned store is dropped whenever the ignored words change, and Learned() makes it
 * again with the current text.
 */
#include "identifier/tarnwick.h"
#include "base/ascii.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/context.h"
#include "base/file_io.h"
#include "identifier/learned_identifier.h"
#include "messages/header_list.h"
#include "messages/header_parser.h"
#include "identifier/layer.h"

namespace quillmere::identifier {

namespace {

// The text the Help Wizard shows when the introduction timer runs out.
constexpr const char* kIntroText =
    "Tarnwick (TWK)\r\n\r\nUse the menu function 'Show/Hide Tarnwick' to display or hide TWK. It "
    "has 2 main functions:\r\n\r\n1. Identify (or Auto*) - to identify spams\r\n\r\n2. Update - "
    "to update TWK\r\n\r\nSee Help for further explanation.";

// NotANumber and OutOfRange lead to different messages: "Please enter an integer." or the range
// message.
enum class EParse { Ok, NotANumber, OutOfRange };

EParse ParseInteger(const std::string& text, long long& out) {
    const std::string t(ascii::Trim(text));
    if (t.empty()) return EParse::NotANumber;
    // A lone sign is rejected. The digit loop rejects "1.5", "12a" and inner spaces, which are
    // left once only the ends are trimmed.
    std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    if (i == t.size()) return EParse::NotANumber;
    for (std::size_t j = i; j < t.size(); ++j)
        if (t[j] < '0' || t[j] > '9') return EParse::NotANumber;
    // errno is cleared first because strtoll sets it only on failure. A run of twenty digits, for
    // example, gives ERANGE and so OutOfRange.
    errno = 0;
    out = std::strtoll(t.c_str(), nullptr, 10);
    return errno == ERANGE ? EParse::OutOfRange : EParse::Ok;
}

EParse ParseNumber(const std::string& text, double& out) {
    const std::string t(ascii::Trim(text));
    if (t.empty()) return EParse::NotANumber;
    char* end = nullptr;
    // The whole trimmed text must be used: "1.5x" fails, while "1e3" passes as 1000.
    out = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size()) return EParse::NotANumber;
    // "inf", "nan" and hexadecimal floats are no numbers a user types here.
    if (!std::isfinite(out) || t.find_first_of("xXnN") != std::string::npos)
        return EParse::NotANumber;
    return EParse::Ok;
}

std::string FormatInt(long long v) { return std::to_string(v); }

// As the field shows a float: six significant digits, no trailing zeros.
std::string FormatFloat(double v) {
    char buf[64];
    // For example, 0.005 gives "0.005", 1000 gives "1000" and 1234567 gives "1.23457e+06".
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// The range messages with their placeholders %1 and %2 filled.
std::string RangeMessage(bool integer, const std::string& low, const std::string& high) {
    // RangeMessage(true, "0", "100") gives "Please enter an integer between 0 and 100."
    return std::string(integer ? "Please enter an integer between " : "Please enter a number between ") +
           low + " and " + high + ".";
}

}  // namespace

CTarnwick::CTarnwick(CContext& ctx, CHeaderList& headers, const CSheet* accountSheet)
    : ctx_(ctx), headers_(headers), accountSheet_(accountSheet) {
    // Sheet columns are numbered from 1, while kKeywordHeadings is indexed from 0.
    for (int c = 0; c < KeywordCol::Columns; ++c) keywords.SetColumnHeading(c + 1, kKeywordHeadings[c]);
    // Fills `shown` from the members' defaults, so the boxes have texts before Open.
    WriteFields();
}

CTarnwick::~CTarnwick() { index_.Detach(); }

// --- field exchange ----------------------------------------------------------------

bool CTarnwick::ReadFields() {
    // Shows the warning and returns false, so each reader can end with `return fail(...)`.
    auto fail = [this](const std::string& message) {
        ctx_.ui.MessageBox(message, EButtons::Ok, EIcon::Warning);
        return false;
    };
    auto readInt = [&](const std::string& text, int low, int high, int& member) {
        long long v = 0;
        EParse p = ParseInteger(text, v);
        if (p == EParse::NotANumber) return fail("Please enter an integer.");
        // An overflow and a value outside the bounds both get the range message.
        if (p == EParse::OutOfRange || v < low || v > high)
            return fail(RangeMessage(true, FormatInt(low), FormatInt(high)));
        // v lies between two ints here, so the cast keeps its value.
        member = static_cast<int>(v);
        return true;
    };
    auto readFloat = [&](const std::string& text, double low, double high, float& member) {
        double v = 0;
        if (ParseNumber(text, v) != EParse::Ok) return fail("Please enter a number.");
        if (v < low || v > high)
            return fail(RangeMessage(false, FormatFloat(low), FormatFloat(high)));
        member = static_cast<float>(v);
        return true;
    };
    // Maximum and minimum accept any finite number, with no range.
    auto readAnyFloat = [&](const std::string& text, float& member) {
        double v = 0;
        if (ParseNumber(text, v) != EParse::Ok) return fail("Please enter a number.");
        member = static_cast<float>(v);
        return true;
    };

    // Fields are read in this order; the first failure returns at once, so the later members keep
    // their values.
    if (!readInt(shown.maxMessagesUsed, SKeywordLimits::kMaxMessagesMin,
                 SKeywordLimits::kMaxMessagesMax, maxMessagesUsed))
        return false;
    if (!readInt(shown.keywordCount, 0, SKeywordLimits::kKeywordCountMax, keywordCount)) return false;
    {
        // The average is checked on its whole-number part.
        double v = 0;
        if (ParseNumber(shown.average, v) != EParse::Ok) return fail("Please enter a number.");
        // trunc means "100.7" is accepted and stored as 100.7, and "-0.5" truncates to -0 and
        // passes; "101" is rejected.
        const double whole = std::trunc(v);
        if (whole < 0 || whole > 100)
            return fail(RangeMessage(true, "0", "100"));
        averageScore = static_cast<float>(v);
    }
    if (!readFloat(shown.keywordThreshold, 0.0, 100.0, keywordThreshold)) return false;
    if (!readFloat(shown.spamThreshold, 0.0, 100.0, spamThreshold)) return false;
    // The status text and the learn option are not typed: their members are
    // what the window shows.
    if (!readAnyFloat(shown.maximum, maximumScore)) return false;
    if (!readAnyFloat(shown.minimum, minimumScore)) return false;
    return true;
}

void CTarnwick::WriteFields() {
    // Floats go through %.6g, so a value read back from a box can differ from the member in its
    // seventh significant digit.
    shown.maxMessagesUsed = FormatInt(maxMessagesUsed);
    shown.keywordCount = FormatInt(keywordCount);
    shown.average = FormatFloat(averageScore);
    shown.keywordThreshold = FormatFloat(keywordThreshold);
    shown.spamThreshold = FormatFloat(spamThreshold);
    shown.maximum = FormatFloat(maximumScore);
    shown.minimum = FormatFloat(minimumScore);
}

void CTarnwick::SetStatus(const std::string& text) {
    statusText = text;
    WriteFields();
    ctx_.Changed(EModel::Identifier);
}

// --- window life -----------------------------------------------------------------

void CTarnwick::Open() {
    // LoadKeywords runs before keywordsChanged is cleared below, so loading the file does not
    // count as a change.
    sortedFlag = false;
    LoadKeywords();
    messageCount = headers_.RowCount();
    progress = 0;
    statusText = "Ready";
    // 1 means Learn New Only.
    learnOption = 1;
    WriteFields();
    keywords.SelectRange(1, 1, 1, 1);
    // Read before anything calls Learned(), since a changed text drops the store.
    ReloadIgnoredWords();
    method = CIdentifyMethod::Read(ctx_.folder.WorkingPath(CIdentifyMethod::kFileName));
    if (method == EIdentifyMethod::Learned) {
        // May open the learned store, and with it show a message box if the store cannot be
        // opened.
        const std::string counts = LearnedCountsText();
        if (!counts.empty()) statusText = "Ready - " + counts;
    }
    keywordsChanged = false;
    visible = true;
    // The window sees this flag and starts its 200 ms timer.
    introTimerPending = true;
}

void CTarnwick::Show() {
    visible = true;
    introTimerPending = true;
    ctx_.ui.TarnwickStateChanged();
}

void CTarnwick::Hide() {
    visible = false;
    ctx_.ui.TarnwickStateChanged();
}

CTarnwick::ECloseResult CTarnwick::OnCloseWindow() {
    // With nothing unsaved the window is only hidden, and the table stays in memory.
    if (!keywordsChanged) {
        Hide();
        return ECloseResult::Hidden;
    }
    const EAnswer answer = ctx_.ui.MessageBox("Do you want to save the changes?",
                                              EButtons::YesNoCancel, EIcon::Question);
    if (answer == EAnswer::Cancel) return ECloseResult::Stayed;
    // A save that failed keeps the window and its table, so nothing is lost.
    if (answer == EAnswer::Yes && !SaveKeywords()) return ECloseResult::Stayed;
    // Reached after a successful save or after No; No drops the unsaved table.
    return ECloseResult::Closed;
}

void CTarnwick::IntroTimerFired() {
    introTimerPending = false;
    ctx_.HelpWizard(kIntroText);
}

void CTarnwick::OnLearnAll() {
    // 0 means Learn All.
    learnOption = 0;
    WriteFields();
    ctx_.Changed(EModel::Identifier);
}

void CTarnwick::OnLearnNewOnly() {
    learnOption = 1;
    WriteFields();
    ctx_.Changed(EModel::Identifier);
}

// --- spin steps ---------------------------------------------------------------------

namespace {

// The value to step from: what the edit box shows, when it reads as a
// number, so that a typed value is not thrown away by the arrow.
float StartValue(const std::string& shownText, float member) {
    double v = 0;
    // A box showing "0.3abc" does not parse, so the step starts from the member.
    return ParseNumber(shownText, v) == EParse::Ok ? static_cast<float>(v) : member;
}

}  // namespace

void CTarnwick::StepSpamThreshold(bool up) {
    float v = StartValue(shown.spamThreshold, spamThreshold);
    if (up) {
        v += 0.1f;
    } else {
        v -= 0.1f;
        // Only the downward step is bounded: 0.15 stepped down gives about 0.05, which is raised
        // to 0.1.
        if (v <= 0.1f) v = 0.1f;
    }
    spamThreshold = v;
    WriteFields();
    ctx_.Changed(EModel::Identifier);
}

void CTarnwick::StepKeywordThreshold(bool up) {
    float v = StartValue(shown.keywordThreshold, keywordThreshold);
    if (up) {
        v += 0.001f;
    } else {
        v -= 0.001f;
        // The same floor at one step: 0.0015 stepped down becomes 0.001.
        if (v <= 0.001f) v = 0.001f;
    }
    keywordThreshold = v;
    WriteFields();
    ctx_.Changed(EModel::Identifier);
}

void CTarnwick::StepMaxMessagesUsed(bool up) {
    long long v = maxMessagesUsed;
    long long typed = 0;
    // A typed value is used only within plus or minus a billion, so v plus or minus 100 still fits
    // in an int.
    if (ParseInteger(shown.maxMessagesUsed, typed) == EParse::Ok && typed > -1000000000LL &&
        typed < 1000000000LL)
        v = typed;
    if (up) {
        v += 100;
    } else {
        v -= 100;
        // "250" stepped down gives 150; "150" stepped down gives 50, which is raised to 100.
        if (v <= 100) v = 100;
    }
    maxMessagesUsed = static_cast<int>(v);
    WriteFields();
    ctx_.Changed(EModel::Identifier);
}

// --- ignored words --------------------------------------------------------------------

bool CTarnwick::SetIgnoredText(std::string text) {
    bool cut = false;
    if (text.size() > CExtraction::kIgnoredLimit) {
        cut = true;
        std::string kept = text.substr(0, CExtraction::kIgnoredLimit);
        // Keep whole lines only: half a word would filter strings the user
        // never listed.
        std::size_t lineEnd = kept.rfind('\n');
        // Erasing from the last newline drops that newline and the partial line after it. For
        // example, with a limit of 10, "ab\ncdefghijk" is cut to "ab\ncdefghi" and then to "ab".
        // If the first bytes hold no newline, the whole cut prefix is kept.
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

void CTarnwick::ReloadIgnoredWords() {
    std::string bytes;
    // Any read failure, not only a missing file, leaves the text empty.
    if (ReadWholeFile(ctx_.folder.WorkingPath(SWorkingFiles::kIgnored), bytes))
        SetIgnoredText(std::move(bytes));
    else
        SetIgnoredText(std::string());
}

// --- the keyword index -------------------------------------------------------------

std::optional<std::string> CTarnwick::FindKeepRule(const std::string& text) {
    // The index is built on first use over the rows up to the last used one; Refresh then applies
    // the current keyword threshold on every call.
    if (!index_.Attached(keywords)) index_.Build(keywords, keywords.LastUsedRow(), keywordThreshold);
    index_.Refresh(keywordThreshold);
    // The rules' keys are lowered; so is the text they are looked for in,
    // whether the caller kept it as written or lowered.
    auto rule = index_.KeepRule(LowerStoredText(text));
    if (!rule) return std::nullopt;
    return rule->key;
}

// --- the identification method ---------------------------------------------------

bool CTarnwick::SetMethod(EIdentifyMethod chosen) {
    // The member is set before the write, so a failed write still changes the method for this run.
    method = chosen;
    std::string error;
    const bool saved =
        CIdentifyMethod::Write(ctx_.folder.WorkingPath(CIdentifyMethod::kFileName), chosen, &error);
    if (!saved)
        ctx_.ui.MessageBox(std::string("Could not save the identification method in ") +
                               CIdentifyMethod::kFileName + ".\r\n\r\n" + error,
                           EButtons::Ok, EIcon::Warning);
    // The status becomes "Ready", or "Ready - learnt from your marks: ..." for the learned method.
    std::string status = "Ready";
    if (chosen == EIdentifyMethod::Learned) {
        const std::string counts = LearnedCountsText();
        if (!counts.empty()) status += " - " + counts;
    }
    SetStatus(status);
    return saved;
}

CLearnedIdentifier* CTarnwick::Learned() {
    // A store is reused only while it is open and undamaged.
    if (learned_ && learned_->IsOpen() && !learned_->Store().Damaged()) return learned_.get();
    // A store that met damage is opened again, which sets the file aside.
    learned_.reset();
    auto learned = std::make_unique<CLearnedIdentifier>(CLearnedIdentifier::DefaultSettings(),
                                                        ignoredText_);
    std::string error;
    // On failure learned_ stays empty, because it was reset above, so the next call tries to open
    // the store again.
    if (!learned->Open(ctx_.folder.WorkingPath(CLearnedIdentifier::kFileName), error)) {
        ctx_.ui.MessageBox(std::string("The learned identifier's file ") +
                               CLearnedIdentifier::kFileName + " could not be opened.\r\n\r\n" +
                               error,
                           EButtons::Ok, EIcon::Warning);
        return nullptr;
    }
    learned_ = std::move(learned);
    // A non-empty notice means the store was replaced; learnedStoreReplaced stays set until a
    // caller clears it.
    if (const std::string& notice = learned_->Store().Notice(); !notice.empty()) {
        learnedStoreReplaced = true;
        ctx_.ui.MessageBox(notice, EButtons::Ok, EIcon::Warning);
    }
    return learned_.get();
}

std::string CTarnwick::LearnedCountsText() {
    // Nothing learnt yet: the file is made by the first learn, not by a look.
    if (!learned_ &&
        FileProblem(ctx_.folder.WorkingPath(CLearnedIdentifier::kFileName)) == "does not exist")
        return "learnt from your marks: 0 spam and 0 good messages.";
    CLearnedIdentifier* learned = Learned();
    // When the store cannot be opened, the user has already been told and the text is empty.
    if (!learned) return std::string();
    const CLearnedStore& store = learned->Store();
    return "learnt from your marks: " + std::to_string(store.SpamTotal()) + " spam and " +
           std::to_string(store.HamTotal()) + " good messages.";
}

std::string CTarnwick::LearnedShortfallText() {
    long spam = 0, good = 0;
    // With no store in memory and no file, both counts stay 0 and the shortfall is measured from 0
    // and 0.
    if (learned_ || FileExists(ctx_.folder.WorkingPath(CLearnedIdentifier::kFileName))) {
        CLearnedIdentifier* learned = Learned();
        if (!learned) return std::string();
        spam = learned->Store().SpamTotal();
        good = learned->Store().HamTotal();
    }
    const CLearnedIdentifier::SShortfall need = CLearnedIdentifier::Shortfall(spam, good);
    if (need.Enough()) return std::string();
    std::string marks;
    if (need.spam > 0) marks = std::to_string(need.spam) + " more \"SPAM\"";
    // Need of 20 spam and 5 good gives "20 more "SPAM" and 5 more "Keep""; with need of 20 spam
    // only, the text is just "20 more "SPAM"".
    if (need.good > 0)
        marks += (marks.empty() ? "" : " and ") + std::to_string(need.good) + " more \"Keep\"";
    return "learnt from your marks: " + std::to_string(spam) + " spam and " +
           std::to_string(good) + " good messages - too few to mark much: mark at least " + marks +
           ", then Update.";
}

}  // namespace quillmere::identifier
