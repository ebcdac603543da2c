// The spam identifier on real mail: Update over 3,000 messages, and
// identification of 3,000 other messages against a table grown toward
// 16,000 rows, with the accuracy on those held-out messages; then the same
// identification with the method learnt from the 3,000 messages' marks.
//
// Needs the SpamAssassin corpus: QM_CORPUS_DIR names the folder holding its
// group folders (scripts/bench-identifier sets it). The messages are shuffled
// with a fixed seed; the first 3,000 are learnt (spam marked "SPAM", ham
// "Keep"), the next 3,000 are identified. Each message is seen as retrieval
// stores it: the TOP reply with the header and 10 body lines, lower-cased.
//
// When QM_BENCH_SPLIT_DIR is set, the same messages (header and 10 body
// lines, as they came) are written there as learn-spam/, learn-ham/,
// test-spam/ and test-ham/, so that another filter can be timed on exactly
// the same mail.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "corpus_mail.h"
#include "app/app_core.h"
#include "passes/identify_pass.h"
#include "passes/learn_pass.h"
#include "passes/update_pass.h"
#include "passes/tarnwick.h"
#include "messages/message_row.h"

using namespace quillmere::app;

namespace {

using corpus_mail::AsStored;
using corpus_mail::CutToTop;

constexpr std::size_t kLearn = 3000;
constexpr std::size_t kTest = 3000;
constexpr std::size_t kBatch = 100;   // messages per Update while the table grows

class CNullUi : public CCoreUserInterface {
public:
    EAnswer MessageBox(const std::string&, EButtons b, EIcon) override {
        return b == EButtons::Ok ? EAnswer::Ok : EAnswer::No;
    }
    bool ChooseFile(const SFileDialog&, std::string&) override { return false; }
    void ShowHelpWizard(const std::string&) override {}
    void Beep() override {}
    void WaitCursor(bool) override {}
    bool OpenHelpPage(const std::string&) override { return false; }
};

struct SMail {
    std::string top;      // header and the first body lines, line ends as they came
    std::string stored;   // as retrieval stores it
    bool spam = false;
};

std::vector<SMail> LoadCorpus(std::string& error) {
    std::vector<SMail> mails;
    const char* dir = std::getenv("QM_CORPUS_DIR");
    if (!dir || !*dir) {
        error = "QM_CORPUS_DIR is not set";
        return mails;
    }
    for (const char* group : {"easy-ham-1", "easy-ham-2", "hard-ham-1", "spam-1", "spam-2"}) {
        const std::string folder = std::string(dir) + "/" + group;
        std::vector<std::string> files;
        if (DIR* d = ::opendir(folder.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string name = e->d_name;
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0)
                    files.push_back(folder + "/" + name);
            }
            ::closedir(d);
        }
        std::sort(files.begin(), files.end());
        for (const std::string& f : files) {
            std::ifstream in(f, std::ios::binary);
            std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            SMail m;
            m.top = CutToTop(raw);
            m.stored = AsStored(m.top);
            m.spam = group[0] == 's';
            mails.push_back(std::move(m));
        }
    }
    if (mails.size() < kLearn + kTest) {
        error = "the corpus at QM_CORPUS_DIR has too few messages";
        mails.clear();
        return mails;
    }
    std::mt19937 rng(20030106);
    std::shuffle(mails.begin(), mails.end(), rng);
    mails.resize(kLearn + kTest);
    return mails;
}

void WriteSplit(const std::vector<SMail>& mails) {
    const char* out = std::getenv("QM_BENCH_SPLIT_DIR");
    if (!out || !*out) return;
    namespace fs = std::filesystem;
    for (const char* sub : {"learn-spam", "learn-ham", "test-spam", "test-ham"}) {
        fs::remove_all(fs::path(out) / sub);
        fs::create_directories(fs::path(out) / sub);
    }
    for (std::size_t i = 0; i < mails.size(); ++i) {
        const std::string sub = std::string(i < kLearn ? "learn-" : "test-") +
                                (mails[i].spam ? "spam" : "ham");
        std::ofstream f(fs::path(out) / sub / (std::to_string(i) + ".eml"), std::ios::binary);
        f << mails[i].top;
    }
}

const std::vector<SMail>& Corpus(std::string& error) {
    static std::string loadError;
    static const std::vector<SMail> mails = [] {
        std::vector<SMail> m = LoadCorpus(loadError);
        if (!m.empty()) WriteSplit(m);
        return m;
    }();
    error = loadError;
    return mails;
}

// FNV-1a (32 bits, so that a counter holds it exactly) over every row's
// status and reasoning: a change meant only to make identifying faster must
// leave it as it was.
double VerdictsDigest(const CHeaderList& headers) {
    std::uint32_t h = 2166136261u;
    auto add = [&h](const std::string& s) {
        for (unsigned char c : s) {
            h ^= c;
            h *= 16777619u;
        }
        h ^= 0xff;   // between fields
        h *= 16777619u;
    };
    const CSheet& rows = headers.sheet;
    for (int r = 1; r <= rows.LastUsedRow(); ++r) {
        add(rows.CellText(r, MessageCol::Uid));
        add(rows.CellText(r, MessageCol::Status));
        add(headers.messages.Reasoning(headers.MessageNumberOfRow(r)));
    }
    return static_cast<double>(h);
}

// A program core in a temporary working folder.
struct SProgram {
    SProgram() {
        char tmpl[] = "/tmp/qm-bench-XXXXXX";
        dir = ::mkdtemp(tmpl) ? tmpl : "/tmp";
        app.Start(dir);
    }
    ~SProgram() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void List(const std::vector<SMail>& mails, std::size_t first, std::size_t count, bool marked) {
        app.Headers().sheet.ClearAll();
        app.Headers().messages.Clear();
        for (std::size_t i = first; i < first + count; ++i) {
            const long n = app.Headers().AddRetrievedMessage("Name1", std::to_string(i), mails[i].stored);
            app.Headers().sheet.SetCellText(static_cast<int>(n), MessageCol::Status,
                                          marked ? (mails[i].spam ? "SPAM" : "Keep") : "");
        }
    }
    CNullUi ui;
    CAppCore app{ui};
    std::string dir;
};

void BM_UpdateFromEmptyTable(benchmark::State& state) {
    std::string error;
    const std::vector<SMail>& mails = Corpus(error);
    if (mails.empty()) return state.SkipWithError(error.c_str());
    SProgram p;
    p.List(mails, 0, kLearn, true);
    int rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        p.app.DestroyTarnwick();
        CTarnwick& twk = p.app.EnsureTarnwick();
        state.ResumeTiming();
        CUpdatePass(twk).OnUpdateKeywords();
        rows = twk.Identifier().keywords.LastUsedRow();
    }
    state.counters["keyword_rows"] = rows;
    state.counters["msgs"] = static_cast<double>(kLearn);
}
BENCHMARK(BM_UpdateFromEmptyTable)->Unit(benchmark::kMillisecond)->Iterations(3);

// Learns the 3,000 messages batch by batch, so the table grows toward its
// limit, and keeps that table for the identification benchmark.
struct SGrownTable {
    CSheet table;
    double learnSeconds = 0;
    int updates = 0;
};

const SGrownTable& GrownTable(const std::vector<SMail>& mails) {
    static const SGrownTable grown = [&] {
        SGrownTable g;
        SProgram p;
        CTarnwick& twk = p.app.EnsureTarnwick();
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t first = 0; first < kLearn; first += kBatch) {
            p.List(mails, first, kBatch, true);
            CUpdatePass(twk).OnUpdateKeywords();
            ++g.updates;
        }
        g.learnSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        g.table.Deserialize(twk.Identifier().keywords.Serialize());
        return g;
    }();
    return grown;
}

void BM_UpdateOnGrownTable(benchmark::State& state) {
    std::string error;
    const std::vector<SMail>& mails = Corpus(error);
    if (mails.empty()) return state.SkipWithError(error.c_str());
    const SGrownTable& grown = GrownTable(mails);
    SProgram p;
    p.List(mails, 0, kLearn, true);
    CTarnwick& twk = p.app.EnsureTarnwick();
    CSheet& keywords = twk.Identifier().keywords;
    for (auto _ : state) {
        state.PauseTiming();
        keywords.Deserialize(grown.table.Serialize());
        state.ResumeTiming();
        CUpdatePass(twk).OnUpdateKeywords();
    }
    state.counters["keyword_rows_before"] = grown.table.LastUsedRow();
    state.counters["msgs"] = static_cast<double>(kLearn);
    state.counters["batched_learning_s"] = grown.learnSeconds;
}
BENCHMARK(BM_UpdateOnGrownTable)->Unit(benchmark::kMillisecond)->Iterations(3);

// The timed part of both identification benchmarks: a pass over the 3,000
// held-out messages, listed afresh (and the table sorted again) each time.
void TimeIdentifyPasses(benchmark::State& state, SProgram& p, CTarnwick& twk,
                        const std::vector<SMail>& mails) {
    for (auto _ : state) {
        state.PauseTiming();
        p.List(mails, kLearn, kTest, false);
        twk.Identifier().sortedFlag = false;
        state.ResumeTiming();
        CIdentifyPass(twk).OnIdentify();
    }
}

void BM_Identify(benchmark::State& state) {
    std::string error;
    const std::vector<SMail>& mails = Corpus(error);
    if (mails.empty()) return state.SkipWithError(error.c_str());
    const SGrownTable& grown = GrownTable(mails);
    SProgram p;
    p.app.Settings().helpWizardEnabled = false;
    CTarnwick& twk = p.app.EnsureTarnwick();
    CKeywordIdentifier& id = twk.Identifier();
    id.keywords.Deserialize(grown.table.Serialize());
    id.keywordCount = id.keywords.LastUsedRow();
    twk.WriteFields();   // default thresholds: Keyword 0.1, Spam 1.0
    TimeIdentifyPasses(state, p, twk, mails);
    // Accuracy on the held-out messages, from the last run.
    const CSheet& rows = p.app.Headers().sheet;
    int spam = 0, ham = 0, caught = 0, wrong = 0, kept = 0;
    for (int r = 1; r <= rows.LastUsedRow(); ++r) {
        const std::size_t i = std::stoul(rows.CellText(r, MessageCol::Uid));
        const bool marked = IsSpamStatus(rows.CellText(r, MessageCol::Status));
        kept += IsKeepStatus(rows.CellText(r, MessageCol::Status));
        if (mails[i].spam) {
            ++spam;
            caught += marked;
        } else {
            ++ham;
            wrong += marked;
        }
    }
    state.counters["msgs"] = static_cast<double>(kTest);
    state.counters["keyword_rows"] = id.keywords.LastUsedRow();
    state.counters["test_spam"] = spam;
    state.counters["test_ham"] = ham;
    state.counters["spam_caught"] = caught;
    state.counters["ham_marked"] = wrong;
    state.counters["kept_marks"] = kept;
    state.counters["verdicts_digest"] = VerdictsDigest(p.app.Headers());
}
BENCHMARK(BM_Identify)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same identification with the learned method: the 3,000 messages
// learnt from their marks in one learn, then the whole identify pass over
// the 3,000 others, as Identify runs it in the window. The keyword table's
// "Keep" and "SPAM" rows are still checked first. With argument 0 the table
// is empty (someone who chose the learned method from the start: every
// message goes to the statistics); with 1 it is the table Update grew, whose
// 1,800 kept senders decide most messages before the statistics are asked.
void BM_IdentifyLearned(benchmark::State& state) {
    std::string error;
    const std::vector<SMail>& mails = Corpus(error);
    if (mails.empty()) return state.SkipWithError(error.c_str());
    SProgram p;
    p.app.Settings().helpWizardEnabled = false;
    CTarnwick& twk = p.app.EnsureTarnwick();
    CKeywordIdentifier& id = twk.Identifier();
    if (state.range(0) == 1) {
        const SGrownTable& grown = GrownTable(mails);
        id.keywords.Deserialize(grown.table.Serialize());
    }
    id.keywordCount = id.keywords.LastUsedRow();
    twk.WriteFields();
    id.method = EIdentifyMethod::Learned;
    p.List(mails, 0, kLearn, true);
    if (!CLearnPass(twk).OnLearnFromMarks()) return state.SkipWithError("learning failed");
    TimeIdentifyPasses(state, p, twk, mails);
    const CSheet& rows = p.app.Headers().sheet;
    int caught = 0, wrong = 0, unsure = 0;
    for (int r = 1; r <= rows.LastUsedRow(); ++r) {
        const std::size_t i = std::stoul(rows.CellText(r, MessageCol::Uid));
        const bool marked = IsSpamStatus(rows.CellText(r, MessageCol::Status));
        (mails[i].spam ? caught : wrong) += marked;
        unsure += rows.CellText(r, MessageCol::Status).empty();
    }
    state.counters["msgs"] = static_cast<double>(kTest);
    state.counters["spam_caught"] = caught;
    state.counters["ham_marked"] = wrong;
    state.counters["unmarked"] = unsure;
    state.counters["verdicts_digest"] = VerdictsDigest(p.app.Headers());
}
BENCHMARK(BM_IdentifyLearned)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
