// CLI commands of the spam identifier: extract, update, identify, keywords,
// and the learned method's learn and learned.
// Each works on the working keyword file and ignored words file of the
// working directory, exactly as the Tarnwick does when it opens.

#include <cstdio>
#include <optional>
#include <string>

#include "app/app_core.h"
#include "cli/commands.h"
#include "passes/tarnwick.h"
#include "base/file_io.h"
#include "passes/identify_pass.h"
#include "passes/folder_learning.h"
#include "passes/learn_pass.h"
#include "passes/learned_ready.h"
#include "passes/update_pass.h"
#include "presenters/tarnwick_presenter.h"
#include "identifier/learned_identifier.h"
#include "messages/header_list.h"
#include "messages/message_row.h"
#include "cli/layer.h"

namespace quillmere::cli {

namespace {

// Parses "A-B" (1 <= A <= B).
bool ParseRowRange(const std::string& text, int& a, int& b) {
    std::size_t dash = text.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == text.size()) return false;
    auto number = [](const std::string& s, int& out) {
        if (s.empty() || s.size() > 9) return false;
        long v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        out = static_cast<int>(v);
        return true;
    };
    return number(text.substr(0, dash), a) && number(text.substr(dash + 1), b) && a >= 1 &&
           b >= a;
}

std::string Number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

}  // namespace

int CliExtract(CAppCore& app, const CliArgs& args) {
    static const char* const kSynopsis = "FILE [--learning] [--header]";
    std::string file;
    bool learning = false;
    for (const std::string& a : args) {
        if (a == "--learning")
            learning = true;
        else if (a == "--header")
            app.Headers().headerBox = true;
        else if (a.rfind("--", 0) == 0 || !file.empty())
            return CliUsage("extract", kSynopsis);
        else
            file = a;
    }
    if (file.empty()) return CliUsage("extract", kSynopsis);
    if (!CliLoadMessages(app, file)) return 1;
    const CKeywordIdentifier& id = app.EnsureTarnwick().Identifier();
    if (!id.keywordLoadError.empty()) return 1;

    // The strings are printed instead of being learnt or looked up; what is
    // printed is exactly what the pass would be offered (after the ignored
    // words filter).
    CExtraction extraction(&app.Accounts().sheet);
    extraction.sink = [](const std::string& s) {
        CliPrintLine(CliEscape(s));
        return false;
    };
    extraction.StartPass(learning ? EPass::Learning : EPass::Identifying, id.IgnoredText());
    const int rows = app.Headers().sheet.LastUsedRow();
    for (int r = 1; r <= rows; ++r) {
        CliPrintLine("#" + std::to_string(r));
        extraction.ExtractMessage(MessageFieldsOfRow(app.Headers(), r));
    }
    return 0;
}

int CliUpdate(CAppCore& app, const CliArgs& args) {
    static const char* const kSynopsis = "FILE [--learn-all]";
    std::string file;
    bool learnAll = false;
    for (const std::string& a : args) {
        if (a == "--learn-all")
            learnAll = true;
        else if (a.rfind("--", 0) == 0 || !file.empty())
            return CliUsage("update", kSynopsis);
        else
            file = a;
    }
    if (file.empty()) return CliUsage("update", kSynopsis);
    if (!CliLoadMessages(app, file)) return 1;
    CTarnwick& twk = app.EnsureTarnwick();
    CKeywordIdentifier& id = twk.Identifier();
    if (!id.keywordLoadError.empty()) return 1;
    if (learnAll)
        id.OnLearnAll();
    else
        id.OnLearnNewOnly();
    const SPassResult result = CUpdatePass(twk).OnUpdateKeywords();
    // The final status line, as the window shows it; a pass that left the
    // status alone (an empty list, the user was told) prints what stands.
    CliPrintLine(CTarnwickPresenter::ResultText(result).value_or(twk.statusText));
    // Only a table that learnt something is worth writing over the file.
    if (result.kind != EPassResult::Ok) return 1;
    if (!twk.SaveKeywords()) return 1;
    return 0;
}

int CliIdentify(CAppCore& app, const CliArgs& args) {
    static const char* const kSynopsis =
        "FILE [--rows A-B] [--header] [--method keywords|learned]";
    std::string file;
    int first = 0, last = 0;
    std::optional<EIdentifyMethod> method;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--header") {
            app.Headers().headerBox = true;
        } else if (a == "--method") {
            if (i + 1 >= args.size() || !(method = CIdentifyMethod::Parse(args[i + 1])))
                return CliUsage("identify", kSynopsis);
            ++i;
        } else if (a == "--rows") {
            if (i + 1 >= args.size() || !ParseRowRange(args[i + 1], first, last))
                return CliUsage("identify", kSynopsis);
            ++i;
        } else if (a.rfind("--", 0) == 0 || !file.empty()) {
            return CliUsage("identify", kSynopsis);
        } else {
            file = a;
        }
    }
    if (file.empty()) return CliUsage("identify", kSynopsis);
    if (!CliLoadMessages(app, file)) return 1;
    CSheet& rows = app.Headers().sheet;
    if (first > 0)
        rows.SelectRange(first, -1, last, -1);   // whole rows, as a drag over the row headings
    else
        rows.SelectRange(1, 1, 1, 1);
    CTarnwick& twk = app.EnsureTarnwick();
    CKeywordIdentifier& id = twk.Identifier();
    if (!id.keywordLoadError.empty()) return 1;
    // For this run only: the saved choice stays as the window left it.
    if (method) id.method = *method;
    if (rows.LastUsedRow() < 1) {
        CIdentifyPass(twk).OnIdentify();   // tells the user the list is empty
        return 1;
    }
    // The learned store cannot be opened (the user was told).
    if (id.method == EIdentifyMethod::Learned && !id.Learned()) return 1;
    // It was damaged and a new, empty one started (the user was told):
    // nothing would be marked, so FILE is left as it was.
    if (id.method == EIdentifyMethod::Learned && id.learnedStoreReplaced) return 1;
    // The file keeps its order: the row numbers `rows` printed must still
    // name the same messages for `mark` afterwards.
    CIdentifyPass pass(twk);
    pass.sortBySubject = false;
    pass.OnIdentify();
    if (!CliSaveMessages(app, file)) return 1;
    CliPrintLine("Status\tReasoning\tUID\tnROW");
    for (int r = 1; r <= rows.LastUsedRow(); ++r) {
        const long number = static_cast<long>(rows.CellNumber(r, MessageCol::NRow));
        CliPrintLine(CliEscape(rows.CellText(r, MessageCol::Status)) + "\t" +
                     CliEscape(app.Headers().messages.Reasoning(number)) + "\t" +
                     CliEscape(rows.CellText(r, MessageCol::Uid)) + "\t" +
                     CliEscape(rows.CellText(r, MessageCol::NRow)));
    }
    CliPrintLine(app.Headers().statusLine);
    return 0;
}

int CliKeywords(CAppCore& app, const CliArgs& args) {
    if (!args.empty()) return CliUsage("keywords", "");
    const CKeywordIdentifier& id = app.EnsureTarnwick().Identifier();
    if (!id.keywordLoadError.empty()) return 1;
    CliPrintLine("Max Messages Used\t" + std::to_string(id.maxMessagesUsed));
    CliPrintLine("Average\t" + Number(id.averageScore));
    CliPrintLine("Min\t" + Number(id.minimumScore));
    CliPrintLine("Max\t" + Number(id.maximumScore));
    CliPrintLine("Keyword Threshold\t" + Number(id.keywordThreshold));
    CliPrintLine("Spam Threshold\t" + Number(id.spamThreshold));
    CliPrintLine("Sorted\t" + std::to_string(id.fileSortedFlag));
    std::string line;
    for (int c = 1; c <= KeywordCol::Columns; ++c)
        line += (c > 1 ? "\t" : "") + std::string(kKeywordHeadings[c - 1]);
    CliPrintLine(line);
    const CSheet& k = id.keywords;
    for (int r = 1; r <= k.LastUsedRow(); ++r) {
        line.clear();
        for (int c = 1; c <= KeywordCol::Columns; ++c)
            line += (c > 1 ? "\t" : "") + CliEscape(k.CellText(r, c));
        CliPrintLine(line);
    }
    return 0;
}

namespace {

void PrintCutoffs(const SLearnedCutoffs& c) {
    CliPrintLine("Spam cut-off\t" + Number(c.spam));
    CliPrintLine("Good cut-off\t" + Number(c.ham));
}

// The cut-offs in use; where the user set a spam cut-off of their own, the
// one chosen from what was learnt follows.
void PrintCutoffs(const CLearnedIdentifier& learned) {
    PrintCutoffs(learned.Cutoffs());
    if (learned.Store().UserSpamCutoff())
        CliPrintLine("Computed spam cut-off\t" + Number(learned.Store().Cutoffs().spam));
}

}  // namespace

// learn --spam PATH... --good PATH... [--lines N]: the user's own mail
// folders, read in the order given.
int CliLearnFolders(CAppCore& app, const CliArgs& args) {
    static const char* const kSynopsis =
        "--spam PATH... --good PATH... [--lines N]";
    std::vector<SFolderSource> sources;
    int spam = -1;   // which list the paths go to; -1 before --spam or --good
    // Whole messages, unless asked for the first lines only.
    int lines = CFolderLearning::kWholeMessage;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--spam" || a == "--good") {
            spam = a == "--spam";
        } else if (a == "--lines") {
            const long n = i + 1 < args.size() ? CliParseNumber(args[++i], 0, 100000) : -1;
            if (n < 0) {
                CliSay("quillmere-cli: --lines takes a number of body lines (0 or more)\n");
                return CliUsage("learn", kSynopsis);
            }
            lines = static_cast<int>(n);
        } else if (a.rfind("--", 0) == 0 || spam < 0 || a.empty()) {
            return CliUsage("learn", kSynopsis);
        } else {
            sources.push_back({a, spam == 1});
        }
    }
    if (sources.empty()) return CliUsage("learn", kSynopsis);

    CLearnedIdentifier* learned = app.EnsureTarnwick().Identifier().Learned();
    if (!learned) return 1;   // the reason went to stderr
    app.Context().stopFlag = false;
    CFolderLearning learning(*learned, lines, app.Context().stopFlag);
    learning.SetViewLines(app.Context().topLineCount);
    // A long import says how far it got now and then; a short one says nothing.
    constexpr std::size_t kProgressEvery = 1000;
    std::size_t told = 0;
    const SFolderLearnResult r =
        learning.Learn(sources, [&](const SFolderLearnResult& sofar, const std::string& path) {
            if (sofar.counts.read < told + kProgressEvery) return;
            told = sofar.counts.read;
            CliSay("quillmere-cli: %zu messages read, %zu of them learnt so far (%s)\n",
                   sofar.counts.read, sofar.learnt + sofar.moved + sofar.unchanged,
                   path.c_str());
        });
    if (r.batches == 0 && !r.error.empty()) {
        CliSay("quillmere-cli: nothing learnt: %s\n", r.error.c_str());
        return 1;
    }
    CliPrintLine("Learnt\t" + std::to_string(r.learnt));
    CliPrintLine("Moved\t" + std::to_string(r.moved));
    CliPrintLine("Unchanged\t" + std::to_string(r.unchanged));
    if (r.relearnt > 0) CliPrintLine("Relearnt\t" + std::to_string(r.relearnt));
    CliPrintLine("Read\t" + std::to_string(r.counts.read));
    CliPrintLine("Too large\t" + std::to_string(r.counts.tooLarge));
    CliPrintLine("Expunged\t" + std::to_string(r.counts.expunged));
    CliPrintLine("Cut off\t" + std::to_string(r.counts.truncated));
    CliPrintLine("Unreadable\t" + std::to_string(r.counts.unreadable));
    PrintCutoffs(*learned);
    if (!r.error.empty()) {
        CliSay("quillmere-cli: %s\n", r.error.c_str());
        return 1;
    }
    return 0;
}

int CliLearn(CAppCore& app, const CliArgs& args) {
    for (const std::string& a : args)
        if (a == "--spam" || a == "--good") return CliLearnFolders(app, args);
    if (args.size() != 1 || args[0].rfind("--", 0) == 0) return CliUsage("learn", "FILE");
    if (!CliLoadMessages(app, args[0])) return 1;
    CTarnwick& twk = app.EnsureTarnwick();
    CLearnPass pass(twk);
    if (!pass.OnLearnFromMarks()) return 1;   // the reason went to stderr
    const SLearnOutcome& o = pass.Outcome();
    CliPrintLine("Learnt\t" + std::to_string(o.learnt));
    CliPrintLine("Moved\t" + std::to_string(o.moved));
    CliPrintLine("Unchanged\t" + std::to_string(o.unchanged));
    if (o.relearnt > 0) CliPrintLine("Relearnt\t" + std::to_string(o.relearnt));
    PrintCutoffs(*twk.Identifier().Learned());
    return 0;
}

int CliLearned(CAppCore& app, const CliArgs& args) {
    if (!args.empty()) return CliUsage("learned", "");
    SLearnedReport report;
    const std::string path = app.Context().folder.WorkingPath(CLearnedIdentifier::kFileName);
    // Nothing learnt yet: report that without making the file. A folder or
    // a pipe in its place is no store: opening it says so.
    if (FileProblem(path) != "does not exist") {
        CLearnedIdentifier learned;
        std::string error;
        if (!learned.Open(path, error)) {
            CliSay("quillmere-cli: %s could not be opened: %s\n",
                   CLearnedIdentifier::kFileName, error.c_str());
            return 1;
        }
        // What was learnt is gone from use: the counts of the new store
        // would say nothing was ever learnt.
        if (!learned.Store().Notice().empty()) {
            app.Ui().MessageBox(learned.Store().Notice(), EButtons::Ok, EIcon::Warning);
            return 1;
        }
        report = learned.Report();
    }
    CliPrintLine("Spam messages\t" + std::to_string(report.spamMessages));
    CliPrintLine("Good messages\t" + std::to_string(report.hamMessages));
    CliPrintLine("Strings\t" + std::to_string(report.tokens));
    PrintCutoffs(report.cutoffs);
    if (report.userSpamCutoff)
        CliPrintLine("Computed spam cut-off\t" + Number(report.computedCutoffs.spam));
    if (report.earlierTokenSet > 0)
        CliPrintLine("Learnt with earlier strings\t" + std::to_string(report.earlierTokenSet));
    // A folder still on the keyword table is told when the learned method
    // could take over.
    const EIdentifyMethod method =
        CIdentifyMethod::Read(app.Context().folder.WorkingPath(CIdentifyMethod::kFileName));
    if (CLearnedReady::Due(method, report.spamMessages, report.hamMessages))
        CliPrintLine(CLearnedReady::Line(report.spamMessages, report.hamMessages));
    return 0;
}

int CliMethod(CAppCore& app, const CliArgs& args) {
    static const char* const kSynopsis = "[keywords|learned]";
    const std::string path = app.Context().folder.WorkingPath(CIdentifyMethod::kFileName);
    if (args.empty()) {
        CliPrintLine(CIdentifyMethod::Name(CIdentifyMethod::Read(path)));
        return 0;
    }
    const std::optional<EIdentifyMethod> chosen =
        args.size() == 1 ? CIdentifyMethod::Parse(args[0]) : std::nullopt;
    if (!chosen) return CliUsage("method", kSynopsis);
    if (const int refused = CliTakeFolder(app)) return refused;
    std::string error;
    if (!CIdentifyMethod::Write(path, *chosen, &error)) {
        CliSay("quillmere-cli: %s could not be written: %s\n",
               CIdentifyMethod::kFileName, error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace quillmere::cli
