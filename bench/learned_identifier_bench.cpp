// The learned identification method on real mail, against bogofilter trained
// on the same messages in the same run.
//
// Needs the SpamAssassin corpus (QM_CORPUS_DIR names the folder holding its
// group folders; default: the cache folder scripts/test fills) and
// bogofilter on the PATH (its figures are left out when it is missing).
// Each message is identified as Quillmere sees it: the header and the first
// 10 body lines of a TOP reply, in its own case (bogofilter gets the same
// lines).
//
// By default, every split the three bands are measured on, each line
// one split: the learned method's spam caught as "SPAM*" and good messages
// marked so, its review band ("Unsure*": spam and good messages in it), the
// keyword method taught the same messages (Update, a new folder's settings)
// and bogofilter at its own cut-offs, then the figures over all splits:
//   easy N      500 spam + 500 easy ham learnt from marks, every other spam
//               and easy ham identified (shuffles 0 to 4, QM_LEARNED_SHUFFLES);
//   hard N      100 hard ham + 100 spam learnt from marks, the other 150
//               hard ham and 500 other spam identified (the same shuffles);
//   folders N   1,000 spam and 2,000 good messages (easy and hard ham)
//               learnt whole, as from mail folders, and the 10-line views
//               of all the others identified (bogofilter learns the whole
//               messages too); QM_LEARNED_WHOLE_SHUFFLES, default 4;
//   speed       3,000 messages learnt in one Learn, 3,000 others identified
//               (nine times; the median counts).
// The cut-offs are the ones the method chooses from what it learnt.
// QM_LEARNED_KEYWORDS=0 leaves the keyword method out.
//
// QM_LEARNED_SPEED_ONLY=1 and QM_LEARNED_ROUNDS=N are for profiling (see main).
// QM_LEARNED_PARAMS overrides the parameters, e.g. "s=1,x=0.5,min_dev=0.1,
// max_clues=150,header=0,body=1,links=1"; QM_LEARNED_SEED=N starts the
// shuffles elsewhere; QM_LEARNED_SHOW=1 lists the held-out good messages
// scoring 0.99 or more and how many messages lie above a few cut-offs.
// QM_LEARNED_SWEEP=1 runs the two accuracy runs of each shuffle for a few
// token sets and parameters instead (=grid: strengths, clue counts and
// minimum deviations of the decoded body and links), for choosing them;
// QM_LEARNED_DUMP=DIR writes each held-out score of the sweep to a file per
// split, for trying cut-off rules on them. QM_LEARNED_SWEEP=params runs the
// parameter sets of QM_LEARNED_VARIANTS instead ("s=1;max_clues=25": each in
// the form of QM_LEARNED_PARAMS, on top of it, separated by ';'). Each
// split's line of a sweep also gives the spam above its highest good score
// (what the best cut-off in hindsight would have caught: "sep") and the
// spam and good messages at fixed cut-offs (bogofilter's own is 0.99).
// QM_LEARNED_MISSED=N lists the clues of the first N spam not caught.
// QM_LEARNED_LINEAR="learner=lr,epochs=10;learner=pa,c=0.1;..." runs the
// discriminative learners of learned_linear.h over the same token sets on
// every split instead (keys: learner=lr|pa|nb|ens, epochs, rate, l2, norm,
// balance, c, folds, margin, nb, nbclamp, base=lr|pa, seed; "1" for the
// defaults): per
// split the spam caught and good marked at the cut-off chosen from the folds
// of the learnt messages, next to the counting method and bogofilter, "sep",
// and the same at several margins above the highest fold good score; then a
// table per learner. QM_LEARNED_LINEAR_WHOLE=N adds N shuffles of whole
// messages (QM_LEARNED_LINEAR_ONLY_WHOLE=1: only those),
// QM_LEARNED_LINEAR_VIEWS=1 scores the held-out folds of messages learnt
// whole by their 10-line views, QM_LEARNED_LINEAR_SPEED=1 times learning
// and scoring 3,000, and QM_LEARNED_LINEAR_DUMP=DIR writes every held-out
// score to a file per candidate and split.

#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "corpus_mail.h"
#include "learned_linear.h"
#include "quiet_ui.h"
#include "app/app_core.h"
#include "passes/folder_learning.h"
#include "passes/identify_pass.h"
#include "passes/tarnwick.h"
#include "passes/update_pass.h"
#include "messages/message_row.h"
#include "identifier/learned_identifier.h"
#include "messages/folder_message.h"

using namespace quillmere::app;

namespace {

using corpus_mail::AsStoredKeptCase;
using corpus_mail::CutToTop;

namespace fs = std::filesystem;

struct SLearnedMail {
    std::string raw;      // the whole message, as it came
    std::string top;      // header and the first body lines, as they came
    std::string stored;   // as retrieval stores the TOP reply
    std::string whole;    // as learning from a mail folder reads the whole message
    std::string id;       // group/file, unique
    bool spam = false;
};

std::string CorpusDir() {
    if (const char* d = std::getenv("QM_CORPUS_DIR"); d && *d) return d;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.cache/quillmere/corpus/package/data";
}

std::vector<SLearnedMail> LoadGroup(const std::string& group) {
    std::vector<SLearnedMail> mails;
    const std::string folder = CorpusDir() + "/" + group;
    std::vector<std::string> files;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0)
                files.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
        std::ifstream in(folder + "/" + f, std::ios::binary);
        std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SLearnedMail m;
        m.top = CutToTop(raw);
        m.stored = AsStoredKeptCase(m.top);
        std::string crlf;
        crlf.reserve(raw.size() + raw.size() / 32);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) crlf += '\r';
            crlf += raw[i];
        }
        m.whole = FolderMessageStoredText(crlf, INT_MAX, CFolderLearning::kWholeMessageCap);
        m.raw = std::move(raw);
        m.id = group + "/" + f;
        m.spam = group.rfind("spam", 0) == 0;
        mails.push_back(std::move(m));
    }
    return mails;
}

std::vector<SLearnedMail> Shuffled(std::vector<SLearnedMail> v, unsigned seed) {
    std::mt19937 rng(seed);
    std::shuffle(v.begin(), v.end(), rng);
    return v;
}

// CPU time of this thread: on a shared machine the wall clock measures the
// other programs as well.
double CpuNow() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct STally {
    int spam = 0, ham = 0;
    int caught = 0, hamMarked = 0, spamUnsure = 0, hamUnsure = 0;
    double worstHam = 0.0;   // highest ham score
};

struct SSplit {
    std::vector<const SLearnedMail*> learn, test;
    bool learnWhole = false;   // learn the whole messages (as from mail folders)
    // The account and keys the learnt messages go under ("bench" and their
    // ids when empty): they decide the folds.
    std::string account = "bench";
    std::vector<std::string> keys;
};

class CTempDir {
public:
    CTempDir() {
        char tmpl[] = "/tmp/qm-learned-bench-XXXXXX";
        path = ::mkdtemp(tmpl) ? tmpl : "";
    }
    ~CTempDir() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
    std::string path;
};

struct SRun {
    STally tally;
    SLearnedCutoffs cutoffs;
    SLearnedReport report;
    int at[3] = {0, 0, 0};   // held-out spam at or above 0.99, 0.995, 0.998
    double learnSeconds = 0, identifySeconds = 0;
    double learnCpu = 0, identifyCpu = 0;
    double identifyFastestCpu = 0;   // of the rounds
    std::vector<std::pair<double, bool>> scores;   // each held-out message's score, and whether spam
    std::vector<std::string> reasonings;           // and its reasoning
    // FNV-1a over every verdict's score and reasoning: a change that should
    // only make identifying faster must leave it as it was.
    std::uint64_t digest = 14695981039346656037ull;
    std::string error;
};

void Digest(std::uint64_t& h, std::string_view bytes) {
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
}

unsigned EnvMissed() {
    const char* v = std::getenv("QM_LEARNED_MISSED");
    return v && *v ? static_cast<unsigned>(std::atoi(v)) : 0;
}

SRun RunLearned(const SSplit& split, const SLearnedSettings& settings, int rounds = 1) {
    SRun run;
    CTempDir dir;
    CLearnedIdentifier id(settings);
    if (!id.Open(dir.path + "/" + CLearnedIdentifier::kFileName, run.error)) return run;
    std::vector<SLearnedMark> marks;
    for (const SLearnedMail* m : split.learn) {
        marks.push_back({"bench", "", m->id, split.learnWhole ? m->whole : m->stored, m->spam});
        // A message learnt whole keeps its view, as learning from a mail
        // folder does.
        if (split.learnWhole) marks.back().view = m->stored;
    }
    auto t0 = std::chrono::steady_clock::now();
    double c0 = CpuNow();
    SLearnOutcome learnt = id.Learn(marks);
    run.learnSeconds = Seconds(t0);
    run.learnCpu = CpuNow() - c0;
    if (!learnt.ok) {
        run.error = learnt.error;
        return run;
    }
    run.cutoffs = id.Store().Cutoffs();
    run.report = id.Report();
    // Identifying takes a tenth of a second, so one run of it is at the
    // mercy of whatever else the machine does: the median of `rounds`.
    std::vector<SLearnedVerdict> verdicts;
    std::vector<std::pair<double, double>> times;   // (CPU, wall)
    for (int round = 0; round < rounds; ++round) {
        verdicts.clear();
        verdicts.reserve(split.test.size());
        t0 = std::chrono::steady_clock::now();
        c0 = CpuNow();
        for (const SLearnedMail* m : split.test) verdicts.push_back(id.Identify(m->stored, ""));
        times.emplace_back(CpuNow() - c0, Seconds(t0));
    }
    std::sort(times.begin(), times.end());
    run.identifyCpu = times[times.size() / 2].first;
    run.identifyFastestCpu = times.front().first;
    run.identifySeconds = times[times.size() / 2].second;
    if (std::getenv("QM_LEARNED_SHOW")) {
        for (double cut : {0.9, 0.95, 0.98, 0.99, 0.995, 0.998, 0.999, 0.9995, 0.9999}) {
            int s = 0, h = 0;
            for (std::size_t i = 0; i < split.test.size(); ++i)
                (split.test[i]->spam ? s : h) += verdicts[i].score >= cut;
            std::printf("    at %.4f: spam %4d good %2d\n", cut, s, h);
        }
    }
    for (std::size_t i = 0; i < split.test.size(); ++i) {
        const SLearnedVerdict& v = verdicts[i];
        run.scores.emplace_back(v.score, split.test[i]->spam);
        run.reasonings.push_back(v.reasoning);
        char score[32];
        std::snprintf(score, sizeof score, "%.17g|", v.score);
        Digest(run.digest, score);
        Digest(run.digest, v.reasoning);
        if (split.test[i]->spam) {
            run.at[0] += v.score >= 0.99;
            run.at[1] += v.score >= 0.995;
            run.at[2] += v.score >= 0.998;
        }
        STally& t = run.tally;
        if (split.test[i]->spam) {
            ++t.spam;
            t.caught += v.verdict == ELearnedVerdict::Spam;
            t.spamUnsure += v.verdict == ELearnedVerdict::Unsure;
        } else {
            ++t.ham;
            t.hamMarked += v.verdict == ELearnedVerdict::Spam;
            t.hamUnsure += v.verdict == ELearnedVerdict::Unsure;
            t.worstHam = std::max(t.worstHam, v.score);
            if (v.score >= 0.99 && std::getenv("QM_LEARNED_SHOW"))
                std::printf("    ham marked: %s%s\n", split.test[i]->id.c_str(), v.reasoning.c_str());
        }
        // QM_LEARNED_MISSED=N: the clues of the first N spam not caught.
        if (split.test[i]->spam && v.verdict != ELearnedVerdict::Spam &&
            run.tally.spam - run.tally.caught <= static_cast<int>(EnvMissed()))
            std::printf("    spam missed: %s%s\n", split.test[i]->id.c_str(), v.reasoning.c_str());
    }
    return run;
}

// bogofilter trained with -s/-n on the learnt messages and asked with -T for
// the others; its own default cut-offs decide. false when it cannot be run.
bool RunBogofilter(const SSplit& split, STally& t, double& learnSeconds, double& identifySeconds) {
    if (std::system("command -v bogofilter >/dev/null 2>&1") != 0) return false;
    CTempDir dir;
    for (const char* sub : {"db", "learn-spam", "learn-ham", "test"}) fs::create_directories(dir.path + "/" + sub);
    std::map<std::string, const SLearnedMail*> byFile;
    int n = 0;
    for (const SLearnedMail* m : split.learn) {
        std::ofstream f(dir.path + (m->spam ? "/learn-spam/" : "/learn-ham/") + std::to_string(n++) + ".eml",
                        std::ios::binary);
        f << (split.learnWhole ? m->raw : m->top);
    }
    const std::string list = dir.path + "/test-list";
    {
        std::ofstream names(list);
        for (const SLearnedMail* m : split.test) {
            const std::string file = dir.path + "/test/" + std::to_string(n++) + ".eml";
            std::ofstream f(file, std::ios::binary);
            f << m->top;
            byFile[file] = m;
            names << file << "\n";
        }
    }
    const std::string db = dir.path + "/db";
    auto t0 = std::chrono::steady_clock::now();
    const std::string train = "bogofilter -d '" + db + "' -s -B '" + dir.path + "/learn-spam' && bogofilter -d '" +
                              db + "' -n -B '" + dir.path + "/learn-ham'";
    if (std::system(train.c_str()) != 0) return false;
    learnSeconds = Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    const std::string ask = "bogofilter -d '" + db + "' -T -b < '" + list + "'";
    FILE* p = ::popen(ask.c_str(), "r");
    if (!p) return false;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string file, verdict;
        double score = 0;
        in >> file >> verdict >> score;
        auto it = byFile.find(file);
        if (it == byFile.end()) continue;
        if (it->second->spam) {
            ++t.spam;
            t.caught += verdict == "S";
            t.spamUnsure += verdict == "U";
        } else {
            ++t.ham;
            t.hamMarked += verdict == "S";
            t.hamUnsure += verdict == "U";
            t.worstHam = std::max(t.worstHam, score);
        }
    }
    ::pclose(p);
    identifySeconds = Seconds(t0);
    return true;
}

SSplit RealMail(const std::vector<SLearnedMail>& ham, const std::vector<SLearnedMail>& spam) {
    SSplit s;
    for (std::size_t i = 0; i < ham.size(); ++i) (i < 500 ? s.learn : s.test).push_back(&ham[i]);
    for (std::size_t i = 0; i < spam.size(); ++i) (i < 500 ? s.learn : s.test).push_back(&spam[i]);
    return s;
}

SSplit HardHam(const std::vector<SLearnedMail>& hard, const std::vector<SLearnedMail>& spam) {
    SSplit s;
    for (std::size_t i = 0; i < hard.size(); ++i) (i < 100 ? s.learn : s.test).push_back(&hard[i]);
    // Spam from the end of the shuffled list, so a different 600 than the
    // real-mail run's learnt ones.
    for (std::size_t i = 0; i < 600 && i < spam.size(); ++i)
        (i < 100 ? s.learn : s.test).push_back(&spam[spam.size() - 1 - i]);
    return s;
}

bool ParseParams(const char* text, SLearnedSettings& s) {
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        const auto eq = item.find('=');
        if (eq == std::string::npos) return false;
        const std::string k = item.substr(0, eq);
        const double v = std::atof(item.c_str() + eq + 1);
        if (k == "s") s.strength = v;
        else if (k == "x") s.neutral = v;
        else if (k == "min_dev") s.minDeviation = v;
        else if (k == "max_clues") s.maxClues = static_cast<std::size_t>(v);
        else if (k == "header") s.headerWords = v != 0;
        else if (k == "body") s.bodyText = v != 0;
        else if (k == "links") s.linkHosts = v != 0;
        else return false;
    }
    return true;
}

std::string Describe(const SLearnedSettings& s) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "s=%g x=%g min_dev=%g max_clues=%zu header_words=%d body_text=%d link_hosts=%d",
                  s.strength, s.neutral, s.minDeviation, s.maxClues, s.headerWords ? 1 : 0,
                  s.bodyText ? 1 : 0, s.linkHosts ? 1 : 0);
    return buf;
}

// 1,000 spam and 2,000 good messages (easy and hard ham together) learnt
// whole, as from the user's mail folders; the 10-line views of all the others
// identified.
SSplit WholeMessages(const std::vector<SLearnedMail>& good, const std::vector<SLearnedMail>& spam) {
    SSplit s;
    s.learnWhole = true;
    for (std::size_t i = 0; i < good.size(); ++i) (i < 2000 ? s.learn : s.test).push_back(&good[i]);
    for (std::size_t i = 0; i < spam.size(); ++i) (i < 1000 ? s.learn : s.test).push_back(&spam[i]);
    return s;
}

// The messages of one shuffle.
struct SShuffle {
    std::vector<SLearnedMail> easy, hard, spam, good;   // good: easy and hard together
};

SShuffle Shuffle(const std::vector<SLearnedMail>& easy, const std::vector<SLearnedMail>& hard,
                 const std::vector<SLearnedMail>& spam, unsigned seed) {
    SShuffle s;
    s.easy = Shuffled(easy, 20030106 + seed);
    s.hard = Shuffled(hard, 20030107 + seed);
    s.spam = Shuffled(spam, 20030108 + seed);
    std::vector<SLearnedMail> good = easy;
    good.insert(good.end(), hard.begin(), hard.end());
    s.good = Shuffled(std::move(good), 20030110 + seed);
    return s;
}

unsigned EnvNumber(const char* name, unsigned fallback) {
    const char* v = std::getenv(name);
    return v && *v ? static_cast<unsigned>(std::atoi(v)) : fallback;
}

// One split's result for one discriminative candidate.
struct SLinearRow {
    unsigned shuffle = 0;
    std::string split;
    int bogoCaught = 0, bogoMarked = 0, todayCaught = 0, todayMarked = 0;
    int caught = 0, marked = 0, spam = 0, sep = 0;
    double cut = 0, foldGood = 0, worstGood = 0;
    std::vector<std::pair<int, int>> atMargin;   // spam caught, good marked
};

constexpr double kLinearMargins[] = {0, 0.5, 1, 2, 3, 5};

// QM_LEARNED_LINEAR: the discriminative candidates of learned_linear.h on
// every split, next to the counting method and bogofilter (see main).
int LinearSweep(const std::vector<SLearnedMail>& easy, const std::vector<SLearnedMail>& hard,
                const std::vector<SLearnedMail>& spam, const SLearnedSettings& settings, unsigned firstSeed,
                unsigned shuffles) {
    std::vector<learned_linear::SLinearSettings> variants;
    {
        std::stringstream in(std::getenv("QM_LEARNED_LINEAR"));
        std::string item;
        while (std::getline(in, item, ';')) {
            learned_linear::SLinearSettings v;
            if (item != "1" && !item.empty() && !learned_linear::ParseLinear(item, v)) {
                std::fprintf(stderr, "QM_LEARNED_LINEAR: cannot read %s\n", item.c_str());
                return 2;
            }
            variants.push_back(v);
        }
    }
    const unsigned whole = EnvNumber("QM_LEARNED_LINEAR_WHOLE", 0);
    const bool onlyWhole = EnvNumber("QM_LEARNED_LINEAR_ONLY_WHOLE", 0) != 0;
    std::vector<std::vector<SLinearRow>> rows(variants.size());
    CLearnedIdentifier tokenizer(settings);
    auto runSplit = [&](const SSplit& split, unsigned sd, const char* name) {
        std::unordered_map<std::string, std::uint32_t> vocab;
        auto encode = [&](const std::string& text, bool isSpam, bool learnt) {
            learned_linear::SExample e;
            e.spam = isSpam;
            for (const std::string& t : tokenizer.Tokens(text, "")) {
                auto it = vocab.find(t);
                if (it == vocab.end()) {
                    if (!learnt) {
                        // Never learnt: no weight and no counts, but it still
                        // counts in the message's length.
                        e.tokens.push_back(UINT32_MAX);
                        continue;
                    }
                    it = vocab.emplace(t, static_cast<std::uint32_t>(vocab.size())).first;
                }
                e.tokens.push_back(it->second);
            }
            return e;
        };
        std::vector<learned_linear::SExample> learn, test;
        for (const SLearnedMail* m : split.learn)
            learn.push_back(encode(split.learnWhole ? m->whole : m->stored, m->spam, true));
        for (const SLearnedMail* m : split.test) test.push_back(encode(m->stored, m->spam, false));
        std::vector<const learned_linear::SExample*> learnPtrs;
        for (const auto& e : learn) learnPtrs.push_back(&e);
        // QM_LEARNED_LINEAR_VIEWS=1: messages learnt whole are scored by
        // their 10-line views when the cut-off is chosen.
        std::vector<learned_linear::SExample> views;
        std::vector<const learned_linear::SExample*> viewPtrs;
        const bool byViews = split.learnWhole && EnvNumber("QM_LEARNED_LINEAR_VIEWS", 0) != 0;
        if (byViews) {
            for (const SLearnedMail* m : split.learn) views.push_back(encode(m->stored, m->spam, false));
            for (const auto& e : views) viewPtrs.push_back(&e);
        }

        const SRun today = RunLearned(split, settings);
        STally bogo;
        double bl = 0, bi = 0;
        RunBogofilter(split, bogo, bl, bi);
        // The counting method recomputed here must give the product's scores.
        {
            const auto counts = learned_linear::TrainCounts(learnPtrs, vocab.size(), settings, 1e9);
            int differ = 0;
            for (std::size_t i = 0; i < test.size() && i < today.scores.size(); ++i) {
                const double p = learned_linear::Sigmoid(counts.Z(test[i]));
                differ += std::fabs(p - today.scores[i].first) > 1e-9;
            }
            std::printf("shuffle %u %s: bogofilter %d/%d, today %d/%d (cut-off %.6f); counting recomputed: %d of %zu differ\n",
                        sd, name, bogo.caught, bogo.hamMarked, today.tally.caught, today.tally.hamMarked,
                        today.cutoffs.spam, differ, test.size());
        }
        for (std::size_t vi = 0; vi < variants.size(); ++vi) {
            const auto& v = variants[vi];
            const double c0 = CpuNow();
            const learned_linear::CScorer scorer(learnPtrs, vocab.size(), v, settings);
            const double foldGood = learned_linear::HighestFoldGoodZ(learnPtrs, vocab.size(), v, settings,
                                                                         byViews ? &viewPtrs : nullptr);
            const double learnCpu = CpuNow() - c0;
            SLinearRow row;
            row.shuffle = sd;
            row.split = name;
            row.bogoCaught = bogo.caught;
            row.bogoMarked = bogo.hamMarked;
            row.todayCaught = today.tally.caught;
            row.todayMarked = today.tally.hamMarked;
            row.foldGood = foldGood;
            row.cut = foldGood + v.margin;
            row.worstGood = -HUGE_VAL;
            std::vector<std::pair<double, bool>> z;
            for (const auto& e : test) z.emplace_back(scorer.Z(e), e.spam);
            for (const auto& [score, isSpam] : z) {
                row.spam += isSpam;
                if (!isSpam) row.worstGood = std::max(row.worstGood, score);
                (isSpam ? row.caught : row.marked) += score >= row.cut;
            }
            for (const auto& [score, isSpam] : z) row.sep += isSpam && score > row.worstGood;
            // QM_LEARNED_LINEAR_DUMP=DIR: the scores of each candidate and
            // split into a file of their own, for trying cut-off rules on.
            if (const char* dump = std::getenv("QM_LEARNED_LINEAR_DUMP"); dump && *dump) {
                std::ofstream out(std::string(dump) + "/v" + std::to_string(vi) + "-seed" + std::to_string(sd) + "-" +
                                  name + ".txt");
                char line[64];
                out << "# " << learned_linear::DescribeLinear(v) << "\n";
                std::snprintf(line, sizeof line, "fold %.17g bogofilter %d %d\n", foldGood, bogo.caught, bogo.hamMarked);
                out << line;
                for (std::size_t i = 0; i < z.size(); ++i) {
                    std::snprintf(line, sizeof line, "%.17g %d ", z[i].first, z[i].second ? 1 : 0);
                    out << line << split.test[i]->id << "\n";
                }
            }
            for (double m : kLinearMargins) {
                std::pair<int, int> at{0, 0};
                for (const auto& [score, isSpam] : z) (isSpam ? at.first : at.second) += score >= foldGood + m;
                row.atMargin.push_back(at);
            }
            std::printf("  %-60s caught %4d of %4d marked %d cut %.3f (fold good %.3f) highest good %.3f sep %4d; learnt in CPU %.3f s\n",
                        learned_linear::DescribeLinear(v).c_str(), row.caught, row.spam, row.marked, row.cut,
                        row.foldGood, row.worstGood, row.sep, learnCpu);
            std::fflush(stdout);
            rows[vi].push_back(std::move(row));
        }
    };
    for (unsigned sd = firstSeed; sd < firstSeed + shuffles && !onlyWhole; ++sd) {
        const SShuffle sh = Shuffle(easy, hard, spam, sd);
        runSplit(RealMail(sh.easy, sh.spam), sd, "easy");
        runSplit(HardHam(sh.hard, sh.spam), sd, "hard");
    }
    for (unsigned sd = firstSeed; sd < firstSeed + whole; ++sd) {
        const SShuffle sh = Shuffle(easy, hard, spam, sd);
        runSplit(WholeMessages(sh.good, sh.spam), sd, "whole");
    }
    // Per candidate, a table of every split and the summary.
    for (std::size_t vi = 0; vi < variants.size(); ++vi) {
        std::printf("\n**%s**\n\n", learned_linear::DescribeLinear(variants[vi]).c_str());
        std::printf("| shuffle | split | bogofilter caught/marked | today caught/marked | candidate caught/marked | cut-off | highest fold good | highest good | sep |");
        for (double m : kLinearMargins) std::printf(" +%g |", m);
        std::printf("\n|---|---|---|---|---|---|---|---|---|");
        for (std::size_t i = 0; i < std::size(kLinearMargins); ++i) std::printf("---|");
        std::printf("\n");
        double minRatio = 1e9, sumRatio = 0, minToday = 1e9, sumToday = 0, minSep = 1e9, sumSep = 0;
        int splits = 0, marked = 0, beats = 0;
        for (const SLinearRow& r : rows[vi]) {
            std::printf("| %u | %s | %d/%d | %d/%d | %d/%d | %.3f | %.3f | %.3f | %d |", r.shuffle, r.split.c_str(),
                        r.bogoCaught, r.bogoMarked, r.todayCaught, r.todayMarked, r.caught, r.marked, r.cut,
                        r.foldGood, r.worstGood, r.sep);
            for (const auto& [c, m] : r.atMargin) std::printf(" %d/%d |", c, m);
            std::printf("\n");
            if (r.split == "whole") continue;
            const double ratio = static_cast<double>(r.caught) / std::max(1, r.bogoCaught);
            const double sepRatio = static_cast<double>(r.sep) / std::max(1, r.bogoCaught);
            minRatio = std::min(minRatio, ratio);
            sumRatio += ratio;
            minSep = std::min(minSep, sepRatio);
            sumSep += sepRatio;
            const double toToday = static_cast<double>(r.caught) / std::max(1, r.todayCaught);
            minToday = std::min(minToday, toToday);
            sumToday += toToday;
            marked += r.marked;
            beats += r.caught >= r.bogoCaught && r.marked == 0;
            ++splits;
        }
        if (splits > 0)
            std::printf("\nover %d splits: candidate/bogofilter lowest %.3f mean %.3f; best in hindsight (sep) lowest %.3f mean %.3f; candidate/today lowest %.3f mean %.3f; good marked %d; splits with >= bogofilter and none marked: %d\n",
                        splits, minRatio, sumRatio / splits, minSep, sumSep / splits, minToday, sumToday / splits,
                        marked, beats);
    }
    // Learning and identifying 3,000, as the speed run of main does: the
    // model and its folds learnt from the tokens, the others' log-odds from
    // theirs (making the tokens costs what it costs the counting method).
    if (EnvNumber("QM_LEARNED_LINEAR_SPEED", 0)) {
        std::vector<const SLearnedMail*> all;
        for (const auto* v : {&easy, &hard, &spam})
            for (const SLearnedMail& m : *v) all.push_back(&m);
        std::mt19937 rng(20030109);
        std::shuffle(all.begin(), all.end(), rng);
        std::unordered_map<std::string, std::uint32_t> vocab;
        std::vector<learned_linear::SExample> learn, test;
        for (std::size_t i = 0; i < 6000 && i < all.size(); ++i) {
            learned_linear::SExample e;
            e.spam = all[i]->spam;
            for (const std::string& t : tokenizer.Tokens(all[i]->stored, "")) {
                auto it = vocab.find(t);
                if (it == vocab.end()) it = vocab.emplace(t, static_cast<std::uint32_t>(vocab.size())).first;
                e.tokens.push_back(it->second);
            }
            (i < 3000 ? learn : test).push_back(std::move(e));
        }
        std::vector<const learned_linear::SExample*> learnPtrs;
        for (const auto& e : learn) learnPtrs.push_back(&e);
        for (const auto& v : variants) {
            const double c0 = CpuNow();
            const learned_linear::CScorer scorer(learnPtrs, vocab.size(), v, settings);
            const double fold = learned_linear::HighestFoldGoodZ(learnPtrs, vocab.size(), v, settings);
            const double c1 = CpuNow();
            double sum = 0;
            for (const auto& e : test) sum += scorer.Z(e);
            const double c2 = CpuNow();
            std::printf("speed %-60s learn 3000 (model and folds) CPU %.3f s; score 3000 CPU %.4f s (fold good %.2f, %g)\n",
                        learned_linear::DescribeLinear(v).c_str(), c1 - c0, c2 - c1, fold, sum);
        }
    }
    return 0;
}

// The keyword method on a split: a program in a folder of its own learns
// the messages with Update (spam marked "SPAM", good "Keep") as a new
// folder's settings have it, then identifies the others; how many of each
// kind it marked.
struct SKeywordRun {
    int caught = 0, marked = 0;
    bool ok = false;
};

SKeywordRun RunKeywords(const SSplit& split) {
    SKeywordRun out;
    CTempDir dir;
    // The program works in its folder; this one goes at the end.
    struct SBack {
        std::string cwd = fs::current_path().string();
        ~SBack() {
            std::error_code ec;
            fs::current_path(cwd, ec);
        }
    } back;
    CBenchQuietUi ui;
    CAppCore app(ui);
    app.Start(dir.path);
    app.Settings().helpWizardEnabled = false;
    // A new folder's settings: at most 500 messages learnt, Learn New Only
    // (the marked ones), Keyword threshold 0.1, Spam threshold 1.0.
    CTarnwick& twk = app.EnsureTarnwick();
    auto list = [&](const std::vector<const SLearnedMail*>& mails, bool marked, bool whole) {
        app.Headers().sheet.ClearAll();
        app.Headers().messages.Clear();
        for (std::size_t i = 0; i < mails.size(); ++i) {
            const SLearnedMail& m = *mails[i];
            const long n = app.Headers().AddRetrievedMessage("Name1", std::to_string(i), whole ? m.whole : m.stored);
            app.Headers().sheet.SetCellText(static_cast<int>(n), MessageCol::Status,
                                            marked ? (m.spam ? "SPAM" : "Keep") : "");
        }
    };
    list(split.learn, true, split.learnWhole);
    if (CUpdatePass(twk).OnUpdateKeywords().kind != EPassResult::Ok) return out;
    list(split.test, false, false);
    app.Headers().sheet.SelectRange(1, 1, 1, 1);
    CIdentifyPass pass(twk);
    pass.sortBySubject = false;
    pass.OnIdentify();
    const CSheet& rows = app.Headers().sheet;
    for (int r = 1; r <= rows.LastUsedRow(); ++r) {
        const std::size_t i = std::stoul(rows.CellText(r, MessageCol::Uid));
        if (IsSpamStatus(rows.CellText(r, MessageCol::Status))) (split.test[i]->spam ? out.caught : out.marked) += 1;
    }
    out.ok = true;
    return out;
}

// Every split, one line each: the learned method's three bands (spam caught
// as "SPAM*", good messages marked so, and the review band's spam and good
// messages), the keyword method's marks, and bogofilter's at its own
// cut-offs (its unsure band beside). Then the figures over all of them.
bool SplitReport(const std::vector<SLearnedMail>& easy, const std::vector<SLearnedMail>& hard,
                 const std::vector<SLearnedMail>& spam, const SLearnedSettings& settings, unsigned firstSeed,
                 unsigned shuffles, unsigned wholeShuffles) {
    struct SCase {
        std::string name;
        SSplit split;
    };
    // The splits point into their shuffles, which stay for the report.
    std::map<unsigned, SShuffle> shuffled;
    auto shuffle = [&](unsigned sd) -> const SShuffle& {
        auto it = shuffled.find(sd);
        if (it == shuffled.end()) it = shuffled.emplace(sd, Shuffle(easy, hard, spam, sd)).first;
        return it->second;
    };
    std::vector<SCase> cases;
    for (unsigned sd = firstSeed; sd < firstSeed + shuffles; ++sd)
        cases.push_back({"easy " + std::to_string(sd), RealMail(shuffle(sd).easy, shuffle(sd).spam)});
    for (unsigned sd = firstSeed; sd < firstSeed + shuffles; ++sd)
        cases.push_back({"hard " + std::to_string(sd), HardHam(shuffle(sd).hard, shuffle(sd).spam)});
    for (unsigned sd = firstSeed; sd < firstSeed + wholeShuffles; ++sd)
        cases.push_back({"folders " + std::to_string(sd), WholeMessages(shuffle(sd).good, shuffle(sd).spam)});
    const bool keywords = EnvNumber("QM_LEARNED_KEYWORDS", 1) != 0;
    std::printf("splits: easy N = 500 spam + 500 easy ham learnt from marks, the other 1396 spam and 3400 easy ham identified;\n"
                "        hard N = 100 spam + 100 hard ham learnt from marks, 500 other spam and the other 150 hard ham identified;\n"
                "        folders N = 1000 spam + 2000 good (easy and hard ham) learnt whole, as from mail folders, the 10-line views of the other 896 spam and 2150 good identified\n");
    std::printf("%-10s | %-30s | %-21s | %-18s | %-24s | %s\n", "split", "learned: SPAM* spam/good", "review spam/good",
                "keywords spam/good", "bogofilter spam/good", "cut-offs (spam / review)");
    double sumRatio = 0, minRatio = 1e9, minShare = 1e9;
    int n = 0, goodMarked = 0, reviewGood = 0, goodTotal = 0, below = 0, bogoMarked = 0;
    for (const SCase& c : cases) {
        const SRun run = RunLearned(c.split, settings);
        if (!run.error.empty()) {
            std::fprintf(stderr, "learned method failed: %s\n", run.error.c_str());
            return false;
        }
        STally bogo;
        double bl = 0, bi = 0;
        const bool bogoRan = RunBogofilter(c.split, bogo, bl, bi);
        const SKeywordRun kw = keywords ? RunKeywords(c.split) : SKeywordRun{};
        const STally& t = run.tally;
        const int left = t.spam - t.caught;
        const double share = left > 0 ? static_cast<double>(t.spamUnsure) / left : 1.0;
        char learned[64], review[64], kwText[32], bogoText[64];
        std::snprintf(learned, sizeof learned, "%4d of %4d (%4.1f%%) / %d", t.caught, t.spam,
                      100.0 * t.caught / std::max(1, t.spam), t.hamMarked);
        std::snprintf(review, sizeof review, "%4d (%3.0f%%) / %3d", t.spamUnsure, 100.0 * share, t.hamUnsure);
        std::snprintf(kwText, sizeof kwText, keywords && kw.ok ? "%4d / %d" : "-", kw.caught, kw.marked);
        if (bogoRan)
            std::snprintf(bogoText, sizeof bogoText, "%4d / %d (unsure %d/%d)", bogo.caught, bogo.hamMarked,
                          bogo.spamUnsure, bogo.hamUnsure);
        else
            std::snprintf(bogoText, sizeof bogoText, "not run");
        char ratio[32] = "";
        if (bogoRan) std::snprintf(ratio, sizeof ratio, " x%.3f", static_cast<double>(t.caught) / std::max(1, bogo.caught));
        std::printf("%-10s | %-30s | %-21s | %-18s | %-24s | %.6g / %.4g%s\n", c.name.c_str(), learned, review, kwText,
                    bogoText, run.cutoffs.spam, run.cutoffs.ham, ratio);
        std::fflush(stdout);
        goodMarked += t.hamMarked;
        reviewGood += t.hamUnsure;
        goodTotal += t.ham;
        minShare = std::min(minShare, share);
        if (bogoRan) {
            const double r = static_cast<double>(t.caught) / std::max(1, bogo.caught);
            sumRatio += r;
            minRatio = std::min(minRatio, r);
            below += t.caught < bogo.caught;
            bogoMarked += bogo.hamMarked;
            ++n;
        }
    }
    std::printf("over %zu splits: good messages marked SPAM* %d (bogofilter: %d marked spam)", cases.size(), goodMarked, bogoMarked);
    if (n > 0)
        std::printf("; SPAM* caught / bogofilter's catch: lowest %.3f, mean %.3f, below it on %d splits", minRatio,
                    sumRatio / n, below);
    std::printf("; the review band held at least %.0f%% of the spam SPAM* left on every split, and %d of %d good messages (%.2f%%)\n",
                100.0 * minShare, reviewGood, goodTotal, 100.0 * reviewGood / std::max(1, goodTotal));
    std::printf("targets: no good message marked; at least bogofilter's catch on every split, 1.1 times on average; "
                "the review band 80%% of the spam left, at most 5%% of the good messages\n");
    return true;
}

// 3,000 messages of every group, shuffled, learnt; 3,000 others identified.
SSplit SpeedSplit(const std::vector<SLearnedMail>& easy, const std::vector<SLearnedMail>& hard,
                  const std::vector<SLearnedMail>& spam) {
    std::vector<const SLearnedMail*> all;
    for (const auto* v : {&easy, &hard, &spam})
        for (const SLearnedMail& m : *v) all.push_back(&m);
    std::mt19937 rng(20030109);
    std::shuffle(all.begin(), all.end(), rng);
    SSplit speed;
    for (std::size_t i = 0; i < 6000 && i < all.size(); ++i) (i < 3000 ? speed.learn : speed.test).push_back(all[i]);
    return speed;
}

// QM_LEARNED_CUTOFF_DUMP=DIR: for each split, the scores a cut-off rule
// could be chosen from (every learnt message scored with its own counts
// left out, and by k-fold cross-validation for k = 5 and 10; for messages
// learnt whole also their 10-line views scored so), the held-out messages'
// scores, and bogofilter's catch, into a file per split.
int CutoffDump(const std::vector<SLearnedMail>& easy, const std::vector<SLearnedMail>& hard,
               const std::vector<SLearnedMail>& spam, const SLearnedSettings& settings, unsigned firstSeed,
               unsigned shuffles, const std::string& dir) {
    CLearnedIdentifier tokenizer(settings);
    auto sortedTokens = [&](const std::string& text) {
        std::vector<std::string> t = tokenizer.Tokens(text, "");
        std::sort(t.begin(), t.end());
        t.erase(std::unique(t.begin(), t.end()), t.end());
        return t;
    };
    auto dumpSplit = [&](const SSplit& split, const std::string& name) {
        const SRun run = RunLearned(split, settings);
        STally bogo;
        double bl = 0, bi = 0;
        RunBogofilter(split, bogo, bl, bi);
        std::vector<std::vector<std::string>> learnt, views;
        std::unordered_map<std::string, STokenCounts> total;
        long spamTotal = 0, hamTotal = 0;
        for (const SLearnedMail* m : split.learn) {
            learnt.push_back(sortedTokens(split.learnWhole ? m->whole : m->stored));
            views.push_back(sortedTokens(m->stored));
            for (const std::string& t : learnt.back()) (m->spam ? total[t].spam : total[t].ham) += 1;
            (m->spam ? spamTotal : hamTotal) += 1;
        }
        const std::size_t n = split.learn.size();
        // The folds the product makes (by account and key), or, with
        // QM_LEARNED_DUMP_FOLDS=index, by place in the shuffled list: a rule
        // should not hang on which messages share a fold.
        const bool byIndex = std::getenv("QM_LEARNED_DUMP_FOLDS") &&
                             std::string(std::getenv("QM_LEARNED_DUMP_FOLDS")) == "index";
        auto groupOf = [&](std::size_t i, std::size_t groups, int k) {
            if (k == 0 || byIndex) return i % groups;
            return static_cast<std::size_t>(CLearnedIdentifier::FoldOf("bench", split.learn[i]->id) % groups);
        };
        // score[k][i]: message i scored without the fold holding it (k = 0: itself alone).
        std::vector<std::vector<double>> score(3, std::vector<double>(n)), viewScore(3, std::vector<double>(n));
        const int folds[3] = {0, 5, 10};
        for (int fi = 0; fi < 3; ++fi) {
            const int k = folds[fi];
            const std::size_t groups = k == 0 ? n : static_cast<std::size_t>(k);
            std::vector<std::unordered_map<std::string, STokenCounts>> out(groups);
            std::vector<long> outSpam(groups, 0), outHam(groups, 0);
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t g = groupOf(i, groups, k);
                const bool isSpam = split.learn[i]->spam;
                (isSpam ? outSpam[g] : outHam[g]) += 1;
                if (k == 0) continue;
                for (const std::string& t : learnt[i]) (isSpam ? out[g][t].spam : out[g][t].ham) += 1;
            }
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t g = groupOf(i, groups, k);
                const bool isSpam = split.learn[i]->spam;
                auto countsOf = [&](const std::vector<std::string>& tokens) {
                    std::vector<STokenCounts> c;
                    std::vector<std::string_view> texts;
                    for (const std::string& t : tokens) {
                        auto it = total.find(t);
                        STokenCounts v = it == total.end() ? STokenCounts{} : it->second;
                        if (k == 0) {
                            // Only its own tokens of the whole message count as its own.
                            if (std::binary_search(learnt[i].begin(), learnt[i].end(), t)) (isSpam ? v.spam : v.ham) -= 1;
                        } else if (auto o = out[g].find(t); o != out[g].end()) {
                            v.spam -= o->second.spam;
                            v.ham -= o->second.ham;
                        }
                        c.push_back(v);
                        texts.push_back(t);
                    }
                    return ScoreTokenCounts(c, spamTotal - outSpam[g], hamTotal - outHam[g], settings, texts).score;
                };
                score[fi][i] = countsOf(learnt[i]);
                viewScore[fi][i] = countsOf(views[i]);
            }
        }
        std::ofstream f(dir + "/" + name + ".txt");
        char line[200];
        std::snprintf(line, sizeof line, "bogofilter %d %d %d %d cutoff %.17g\n", bogo.caught, bogo.hamMarked, bogo.spam,
                      bogo.ham, run.cutoffs.spam);
        f << line;
        for (std::size_t i = 0; i < n; ++i) {
            std::snprintf(line, sizeof line, "learn %d %.17g %.17g %.17g %.17g %.17g %.17g\n", split.learn[i]->spam ? 1 : 0,
                          score[0][i], score[1][i], score[2][i], viewScore[0][i], viewScore[1][i], viewScore[2][i]);
            f << line;
        }
        for (std::size_t i = 0; i < run.scores.size(); ++i) {
            const auto& [sc, isSpam] = run.scores[i];
            std::snprintf(line, sizeof line, "test %d %.17g %s", isSpam ? 1 : 0, sc, split.test[i]->id.c_str());
            f << line << (!isSpam && sc > 0.9 ? run.reasonings[i] : std::string()) << "\n";
        }
        std::printf("%s: learned %d/%d, bogofilter %d/%d\n", name.c_str(), run.tally.caught, run.tally.hamMarked,
                    bogo.caught, bogo.hamMarked);
        std::fflush(stdout);
    };
    for (unsigned sd = firstSeed; sd < firstSeed + shuffles; ++sd) {
        const SShuffle sh = Shuffle(easy, hard, spam, sd);
        dumpSplit(RealMail(sh.easy, sh.spam), "easy-" + std::to_string(sd));
        dumpSplit(HardHam(sh.hard, sh.spam), "hard-" + std::to_string(sd));
    }
    for (unsigned sd = firstSeed; sd < firstSeed + EnvNumber("QM_LEARNED_WHOLE_SHUFFLES", 4); ++sd) {
        const SShuffle sh = Shuffle(easy, hard, spam, sd);
        dumpSplit(WholeMessages(sh.good, sh.spam), "whole-" + std::to_string(sd));
    }
    if (EnvNumber("QM_LEARNED_DUMP_MIXED", 0)) dumpSplit(SpeedSplit(easy, hard, spam), "mixed");
    // QM_LEARNED_DUMP_PROGRAM=1: the split of identifier_bench.cpp (every
    // group in order, shuffled by its seed, 3,000 learnt from marks and the
    // next 3,000 identified, stored lowered as an older retrieval kept them).
    if (EnvNumber("QM_LEARNED_DUMP_PROGRAM", 0)) {
        std::vector<SLearnedMail> all;
        for (const auto* group : {&easy, &hard, &spam})
            for (const SLearnedMail& m : *group) all.push_back(m);
        // identifier_bench loads easy-ham-1, easy-ham-2, hard-ham-1, spam-1, spam-2.
        std::sort(all.begin(), all.end(), [](const SLearnedMail& a, const SLearnedMail& b) { return a.id < b.id; });
        for (SLearnedMail& m : all) m.stored = corpus_mail::AsStored(m.top);
        std::mt19937 rng(20030106);
        std::shuffle(all.begin(), all.end(), rng);
        SSplit program;
        for (std::size_t i = 0; i < 6000 && i < all.size(); ++i) (i < 3000 ? program.learn : program.test).push_back(&all[i]);
        dumpSplit(program, "program");
    }
    return 0;
}


// The header and the first `lines` body lines of a whole stored text (one
// that starts with the reply's status line).
std::string CutStoredToLines(const std::string& whole, int lines) {
    std::size_t pos = whole.find("\r\n");
    if (pos == std::string::npos) return whole;
    std::size_t end = whole.find("\r\n\r\n", pos);
    if (end == std::string::npos) return whole;
    end += 4;
    for (int i = 0; i < lines && end < whole.size(); ++i) {
        const std::size_t eol = whole.find("\r\n", end);
        end = eol == std::string::npos ? whole.size() : eol + 2;
    }
    return whole.substr(0, end);
}

// One variant of the fast sweep: the parameters, and how the messages of a
// split learnt whole are taken.
struct SFastVariant {
    std::string text;
    SLearnedSettings settings;
    int learnLines = -1;     // messages learnt whole: cut to this many body lines (-1: whole)
    bool cvViews = false;    // the cut-off from the learnt messages' 10-line views
    int cvCap = static_cast<int>(CLearnedIdentifier::kCutoffBodyWords);   // the cut-off from each learnt message's header tokens and at most this many body words (0: all)
    int fieldCap = 0;        // at most this many clues of each header's words (0: all)
    bool rcvdHosts = false;  // only the words of Received lines that hold a dot
    double spamScale = 0;    // the spam cut-off's factor on the spam quantile's log-odds (0: the product's)
    double goodQuantile = 0; // the good quantile the spam cut-off stays above (0: the product's)
};

// ScoreTokenCounts with the fast sweep's variations.
double FastScore(const std::vector<STokenCounts>& counts, const std::vector<std::string_view>& texts, long spamTotal,
                 long hamTotal, const SFastVariant& v) {
    if (v.fieldCap <= 0 && !v.rcvdHosts) return ScoreTokenCounts(counts, spamTotal, hamTotal, v.settings, texts, 0).score;
    struct SClue {
        double f, d;
        std::string_view field;
    };
    std::vector<SClue> clues;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const std::string_view t = texts[i];
        const std::size_t colon = t.find(':');
        const std::string_view field = colon != std::string_view::npos && t.front() != '[' && t.compare(0, 4, "url:") != 0
                                           ? t.substr(0, colon) : std::string_view();
        if (v.rcvdHosts && field == "received" && t.find('.', colon) == std::string_view::npos) continue;
        const double f = TokenSpamProbability(counts[i], spamTotal, hamTotal, v.settings);
        if (std::fabs(f - 0.5) >= v.settings.minDeviation) clues.push_back({f, std::fabs(f - 0.5), field});
    }
    std::vector<double> f;
    if (v.fieldCap > 0) {
        std::sort(clues.begin(), clues.end(), [](const SClue& a, const SClue& b) { return a.d > b.d; });
        std::map<std::string_view, int> used;
        for (const SClue& c : clues)
            if (c.field.empty() || ++used[c.field] <= v.fieldCap) f.push_back(c.f);
    } else {
        for (const SClue& c : clues) f.push_back(c.f);
    }
    return CombineFisher(f);
}

// QM_LEARNED_FAST="variant;variant;...": every split of the report for each
// variant, in memory (no store, no keyword method): the spam caught and good
// marked at the cut-offs the product's rule chooses, the best cut-off in
// hindsight ("sep"), and bogofilter's catch (kept in QM_LEARNED_BOGO_CACHE,
// a folder, between runs). A variant is QM_LEARNED_PARAMS' form plus
// lines=N (messages learnt whole cut to N body lines), cv_views=1 (messages
// learnt whole scored for the cut-offs by their views, as the product does;
// without it by their whole tokens, as before), cv_cap=N, spam_scale=F and
// good_q=Q (the spam cut-off's factor and good quantile in place of the
// product's).
int FastSweep(const std::vector<SLearnedMail>& easy, const std::vector<SLearnedMail>& hard,
              const std::vector<SLearnedMail>& spam, const SLearnedSettings& base, unsigned firstSeed,
              unsigned shuffles, unsigned wholeShuffles) {
    std::vector<SFastVariant> variants;
    {
        std::stringstream in(std::getenv("QM_LEARNED_FAST"));
        std::string item;
        while (std::getline(in, item, ';')) {
            SFastVariant v;
            v.text = item;
            v.settings = base;
            std::stringstream parts(item);
            std::string kv, rest;
            while (std::getline(parts, kv, ',')) {
                if (kv.rfind("lines=", 0) == 0) v.learnLines = std::atoi(kv.c_str() + 6);
                else if (kv.rfind("cv_views=", 0) == 0) v.cvViews = std::atoi(kv.c_str() + 9) != 0;
                else if (kv.rfind("cv_cap=", 0) == 0) v.cvCap = std::atoi(kv.c_str() + 7);
                else if (kv.rfind("field_cap=", 0) == 0) v.fieldCap = std::atoi(kv.c_str() + 10);
                else if (kv.rfind("rcvd_hosts=", 0) == 0) v.rcvdHosts = std::atoi(kv.c_str() + 11) != 0;
                else if (kv.rfind("spam_scale=", 0) == 0) v.spamScale = std::atof(kv.c_str() + 11);
                else if (kv.rfind("good_q=", 0) == 0) v.goodQuantile = std::atof(kv.c_str() + 7);
                else if (!kv.empty()) {
                    if (!rest.empty()) rest += ',';
                    rest += kv;
                }
            }
            if (!rest.empty() && !ParseParams(rest.c_str(), v.settings)) {
                std::fprintf(stderr, "QM_LEARNED_FAST: cannot read %s\n", item.c_str());
                return 2;
            }
            variants.push_back(v);
        }
    }
    std::map<unsigned, SShuffle> shuffled;
    auto shuffle = [&](unsigned sd) -> const SShuffle& {
        auto it = shuffled.find(sd);
        if (it == shuffled.end()) it = shuffled.emplace(sd, Shuffle(easy, hard, spam, sd)).first;
        return it->second;
    };
    struct SCase {
        std::string name;
        SSplit split;
    };
    std::vector<SCase> cases;
    const char* only = std::getenv("QM_LEARNED_ONLY");   // "easy", "hard" or "folders"
    auto wanted = [&](const char* kind) { return !only || !*only || std::string(only) == kind; };
    for (unsigned sd = firstSeed; sd < firstSeed + shuffles && wanted("easy"); ++sd)
        cases.push_back({"easy " + std::to_string(sd), RealMail(shuffle(sd).easy, shuffle(sd).spam)});
    for (unsigned sd = firstSeed; sd < firstSeed + shuffles && wanted("hard"); ++sd)
        cases.push_back({"hard " + std::to_string(sd), HardHam(shuffle(sd).hard, shuffle(sd).spam)});
    for (unsigned sd = firstSeed; sd < firstSeed + wholeShuffles && wanted("folders"); ++sd)
        cases.push_back({"folders " + std::to_string(sd), WholeMessages(shuffle(sd).good, shuffle(sd).spam)});
    if (EnvNumber("QM_LEARNED_FAST_MIXED", 0)) cases.push_back({"mixed", SpeedSplit(easy, hard, spam)});
    // QM_LEARNED_FAST_DEMO=1: the split of scripts/demo: the first 60
    // messages of each group in the mailbox, identified as a check stores
    // them; up to 3,000 of the others of each group learnt from the
    // offline file make_training_file.py writes (lowered, keys t1, t2, ...).
    std::vector<SLearnedMail> demoLearnt;
    if (EnvNumber("QM_LEARNED_FAST_DEMO", 0)) {
        std::map<std::string, std::vector<const SLearnedMail*>> groups;
        for (const auto* v : {&easy, &hard, &spam})
            for (const SLearnedMail& m : *v) groups[m.id.substr(0, m.id.find('/'))].push_back(&m);
        SSplit demo;
        demo.account = "Demo";
        for (auto& [name, mails] : groups) {
            std::sort(mails.begin(), mails.end(), [](const SLearnedMail* a, const SLearnedMail* b) { return a->id < b->id; });
            for (std::size_t i = 0; i < mails.size() && i < 60; ++i) demo.test.push_back(mails[i]);
        }
        demoLearnt.reserve(20000);
        for (auto& [name, mails] : groups) {
            const std::size_t from = std::max<std::size_t>(60, mails.size() > 3000 ? mails.size() - 3000 : 0);
            for (std::size_t i = from; i < mails.size(); ++i) {
                SLearnedMail m = *mails[i];
                m.stored = corpus_mail::AsStored(m.top);
                demoLearnt.push_back(std::move(m));
            }
        }
        for (const SLearnedMail& m : demoLearnt) {
            demo.learn.push_back(&m);
            demo.keys.push_back("t" + std::to_string(demo.keys.size() + 1));
        }
        cases.push_back({"demo", demo});
    }
    // QM_LEARNED_FAST_PROGRAM=1: the split of identifier_bench.cpp (see
    // QM_LEARNED_DUMP_PROGRAM).
    std::vector<SLearnedMail> program;
    if (EnvNumber("QM_LEARNED_FAST_PROGRAM", 0)) {
        for (const auto* group : {&easy, &hard, &spam})
            for (const SLearnedMail& m : *group) program.push_back(m);
        std::sort(program.begin(), program.end(), [](const SLearnedMail& a, const SLearnedMail& b) { return a.id < b.id; });
        for (SLearnedMail& m : program) m.stored = corpus_mail::AsStored(m.top);
        std::mt19937 rng(20030106);
        std::shuffle(program.begin(), program.end(), rng);
        SSplit split;
        for (std::size_t i = 0; i < 6000 && i < program.size(); ++i) (i < 3000 ? split.learn : split.test).push_back(&program[i]);
        cases.push_back({"program", split});
    }
    const char* cacheDir = std::getenv("QM_LEARNED_BOGO_CACHE");
    std::vector<STally> bogo(cases.size());
    for (std::size_t ci = 0; ci < cases.size(); ++ci) {
        std::string file = cacheDir && *cacheDir ? std::string(cacheDir) + "/" + cases[ci].name + ".txt" : "";
        if (!file.empty()) {
            std::ifstream in(file);
            if (in >> bogo[ci].caught >> bogo[ci].hamMarked >> bogo[ci].spam >> bogo[ci].ham) continue;
        }
        double bl = 0, bi = 0;
        RunBogofilter(cases[ci].split, bogo[ci], bl, bi);
        if (!file.empty()) {
            std::ofstream out(file);
            out << bogo[ci].caught << " " << bogo[ci].hamMarked << " " << bogo[ci].spam << " " << bogo[ci].ham << "\n";
        }
    }
    const int show = static_cast<int>(EnvNumber("QM_LEARNED_FAST_SHOW", 0));
    for (const SFastVariant& v : variants) {
        std::printf("== %s  (%s)\n", v.text.c_str(), Describe(v.settings).c_str());
        CLearnedIdentifier tokenizer(v.settings);
        auto sortedTokens = [&](const std::string& text) {
            std::vector<std::string> t = tokenizer.Tokens(text, "");
            std::sort(t.begin(), t.end());
            return t;
        };
        double sumRatio = 0, minRatio = 1e9, sumSep = 0, minSep = 1e9;
        int marked = 0, n = 0, reviewGood = 0, goodTotal = 0;
        double minShare = 1e9;
        for (std::size_t ci = 0; ci < cases.size(); ++ci) {
            const SSplit& split = cases[ci].split;
            std::vector<std::vector<std::string>> learnt, views;
            std::unordered_map<std::string, STokenCounts> total;
            long spamTotal = 0, hamTotal = 0;
            for (const SLearnedMail* m : split.learn) {
                std::string text = m->stored;
                if (split.learnWhole) text = v.learnLines < 0 ? m->whole : CutStoredToLines(m->whole, v.learnLines);
                learnt.push_back(sortedTokens(text));
                if (v.cvViews && split.learnWhole) views.push_back(sortedTokens(m->stored));
                for (const std::string& t : learnt.back()) (m->spam ? total[t].spam : total[t].ham) += 1;
                (m->spam ? spamTotal : hamTotal) += 1;
            }
            // The product's folds and cross-validated scores.
            const unsigned k = CLearnedIdentifier::kFolds;
            std::vector<std::unordered_map<std::string, STokenCounts>> in(k);
            std::vector<long> inSpam(k, 0), inHam(k, 0);
            std::vector<unsigned> fold(split.learn.size());
            for (std::size_t i = 0; i < split.learn.size(); ++i) {
                const SLearnedMail* m = split.learn[i];
                fold[i] = CLearnedIdentifier::FoldOf(split.account, split.keys.empty() ? m->id : split.keys[i]);
                (m->spam ? inSpam : inHam)[fold[i]] += 1;
                for (const std::string& t : learnt[i]) (m->spam ? in[fold[i]][t].spam : in[fold[i]][t].ham) += 1;
            }
            std::vector<double> goodCv, spamCv;
            std::vector<STokenCounts> counts;
            std::vector<std::string_view> texts;
            for (std::size_t i = 0; i < split.learn.size(); ++i) {
                std::vector<std::string> capped;
                if (v.cvCap > 0) {
                    std::vector<std::pair<std::uint64_t, const std::string*>> body;
                    for (const std::string& t : views.empty() ? learnt[i] : views[i]) {
                        if (t.find(':') != std::string::npos || (!t.empty() && t[0] == '[')) {
                            capped.push_back(t);
                            continue;
                        }
                        std::uint64_t h = 14695981039346656037ull;
                        for (unsigned char c : t) { h ^= c; h *= 1099511628211ull; }
                        body.emplace_back(h, &t);
                    }
                    if (body.size() > static_cast<std::size_t>(v.cvCap)) {
                        std::nth_element(body.begin(), body.begin() + v.cvCap, body.end());
                        body.resize(static_cast<std::size_t>(v.cvCap));
                    }
                    for (const auto& b : body) capped.push_back(*b.second);
                }
                const auto& tokens = v.cvCap > 0 ? capped : views.empty() ? learnt[i] : views[i];
                counts.clear();
                texts.clear();
                for (const std::string& t : tokens) {
                    auto it = total.find(t);
                    STokenCounts c = it == total.end() ? STokenCounts{} : it->second;
                    if (auto o = in[fold[i]].find(t); o != in[fold[i]].end()) {
                        c.spam -= o->second.spam;
                        c.ham -= o->second.ham;
                    }
                    counts.push_back(c);
                    texts.push_back(t);
                }
                const double sc = FastScore(counts, texts, spamTotal - inSpam[fold[i]], hamTotal - inHam[fold[i]], v);
                (split.learn[i]->spam ? spamCv : goodCv).push_back(sc);
            }
            SLearnedCutoffs cut = CLearnedIdentifier::ChooseCutoffs(goodCv, spamCv, views.empty() ? 0.0 : 1.0);
            if (v.spamScale > 0 || v.goodQuantile > 0) {
                auto logit = [](double p) { p = std::clamp(p, 1e-300, 1.0 - 1e-16); return std::log(p) - std::log1p(-p); };
                auto quantile = [](std::vector<double> x, double q) {
                    std::sort(x.begin(), x.end());
                    return x[std::min(x.size() - 1, static_cast<std::size_t>(q * x.size()))];
                };
                const double scale = v.spamScale > 0 ? v.spamScale
                                     : views.empty() ? CLearnedIdentifier::kSpamScale : CLearnedIdentifier::kViewSpamScale;
                const double gq = v.goodQuantile > 0 ? v.goodQuantile : CLearnedIdentifier::kGoodQuantile;
                double z = std::max(scale * logit(quantile(spamCv, CLearnedIdentifier::kSpamQuantile)), logit(quantile(goodCv, gq)));
                z = std::clamp(z, logit(CLearnedIdentifier::kLowestSpamCutoff), logit(CLearnedIdentifier::kHighestSpamCutoff));
                cut.spam = 1.0 / (1.0 + std::exp(-z));
                cut.ham = std::min(cut.ham, cut.spam);
            }
            STally t;
            std::vector<std::tuple<double, bool, const SLearnedMail*>> scores;
            for (const SLearnedMail* m : split.test) {
                const std::vector<std::string> tokens = sortedTokens(m->stored);
                counts.clear();
                texts.clear();
                for (const std::string& tok : tokens) {
                    auto it = total.find(tok);
                    counts.push_back(it == total.end() ? STokenCounts{} : it->second);
                    texts.push_back(tok);
                }
                const double sc = FastScore(counts, texts, spamTotal, hamTotal, v);
                scores.emplace_back(sc, m->spam, m);
                const ELearnedVerdict verdict = CLearnedIdentifier::BandOf(sc, cut);
                if (m->spam) {
                    ++t.spam;
                    t.caught += verdict == ELearnedVerdict::Spam;
                    t.spamUnsure += verdict == ELearnedVerdict::Unsure;
                } else {
                    ++t.ham;
                    t.hamMarked += verdict == ELearnedVerdict::Spam;
                    t.hamUnsure += verdict == ELearnedVerdict::Unsure;
                    t.worstHam = std::max(t.worstHam, sc);
                }
            }
            int sep = 0;
            for (const auto& [sc, isSpam, m] : scores) sep += isSpam && sc > t.worstHam;
            const STally& b = bogo[ci];
            const double ratio = static_cast<double>(t.caught) / std::max(1, b.caught);
            const double sepRatio = static_cast<double>(sep) / std::max(1, b.caught);
            const int left = t.spam - t.caught;
            const double share = left > 0 ? static_cast<double>(t.spamUnsure) / left : 1.0;
            std::printf("  %-10s caught %4d of %4d marked %d review %4d (%3.0f%%) / %3d | sep %4d | bogofilter %4d / %d | x%.3f sep x%.3f | cut %.6g / %.4g\n",
                        cases[ci].name.c_str(), t.caught, t.spam, t.hamMarked, t.spamUnsure, 100 * share, t.hamUnsure,
                        sep, b.caught, b.hamMarked, ratio, sepRatio, cut.spam, cut.ham);
            if (show > 0) {
                std::sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
                int shown = 0;
                for (const auto& [sc, isSpam, m] : scores) {
                    if (isSpam) continue;
                    if (shown++ >= show) break;
                    const std::vector<std::string> tokens = tokenizer.Tokens(m->stored, "");
                    std::printf("    good %.6f %s %s\n", sc, m->id.c_str(),
                                [&] {
                                    std::vector<STokenCounts> c;
                                    for (const std::string& tok : tokens) {
                                        auto it = total.find(tok);
                                        c.push_back(it == total.end() ? STokenCounts{} : it->second);
                                    }
                                    std::vector<std::string_view> tx(tokens.begin(), tokens.end());
                                    const SLearnedScore s = ScoreTokenCounts(c, spamTotal, hamTotal, v.settings, tx, 12);
                                    std::string out;
                                    for (std::size_t i = 0; i < s.clues.size() && i < 12; ++i) {
                                        char buf[96];
                                        std::snprintf(buf, sizeof buf, "%s %.2f(%ld/%ld), ", std::string(tx[s.clues[i].token]).c_str(),
                                                      s.clues[i].f, c[s.clues[i].token].spam, c[s.clues[i].token].ham);
                                        out += buf;
                                    }
                                    char nb[48];
                                    std::snprintf(nb, sizeof nb, "[%zu clues]", s.clues.size());
                                    return out + nb;
                                }().c_str());
                }
            }
            std::fflush(stdout);
            if (cases[ci].name == "mixed" || cases[ci].name == "demo" || cases[ci].name == "program") continue;
            sumRatio += ratio;
            minRatio = std::min(minRatio, ratio);
            sumSep += sepRatio;
            minSep = std::min(minSep, sepRatio);
            marked += t.hamMarked;
            reviewGood += t.hamUnsure;
            goodTotal += t.ham;
            minShare = std::min(minShare, share);
            ++n;
        }
        std::printf("== over %d: x lowest %.3f mean %.3f; sep lowest %.3f mean %.3f; good marked %d; review >= %.0f%% of spam left, %d of %d good\n",
                    n, minRatio, sumRatio / std::max(1, n), minSep, sumSep / std::max(1, n), marked, 100 * minShare,
                    reviewGood, goodTotal);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main() {
    std::vector<SLearnedMail> easy, hard, spam;
    for (const char* g : {"easy-ham-1", "easy-ham-2"})
        for (SLearnedMail& m : LoadGroup(g)) easy.push_back(std::move(m));
    hard = LoadGroup("hard-ham-1");
    for (const char* g : {"spam-1", "spam-2"})
        for (SLearnedMail& m : LoadGroup(g)) spam.push_back(std::move(m));
    if (easy.size() < 3000 || hard.size() < 200 || spam.size() < 1200) {
        std::fprintf(stderr, "no SpamAssassin corpus at %s (set QM_CORPUS_DIR)\n", CorpusDir().c_str());
        return 2;
    }
    // QM_LEARNED_SEED picks the first shuffle, QM_LEARNED_SHUFFLES how many
    // are run (each split of each shuffle is its own held-out test).
    const unsigned firstSeed = EnvNumber("QM_LEARNED_SEED", 0);
    const unsigned shuffles = std::max(1u, EnvNumber("QM_LEARNED_SHUFFLES", 5));

    SLearnedSettings settings = CLearnedIdentifier::DefaultSettings();
    if (const char* p = std::getenv("QM_LEARNED_PARAMS"); p && *p && !ParseParams(p, settings)) {
        std::fprintf(stderr, "QM_LEARNED_PARAMS: expected s=,x=,min_dev=,max_clues=,header=,body=,links=\n");
        return 2;
    }

    if (std::getenv("QM_LEARNED_FAST"))
        return FastSweep(easy, hard, spam, settings, firstSeed, shuffles, EnvNumber("QM_LEARNED_WHOLE_SHUFFLES", 4));
    if (std::getenv("QM_LEARNED_LINEAR")) return LinearSweep(easy, hard, spam, settings, firstSeed, shuffles);
    if (const char* dump = std::getenv("QM_LEARNED_CUTOFF_DUMP"); dump && *dump)
        return CutoffDump(easy, hard, spam, settings, firstSeed, shuffles, dump);

    if (std::getenv("QM_LEARNED_SWEEP")) {
        // Repeated held-out tests of each token set and parameter choice:
        // per shuffle and split the spam caught at the cut-off chosen, the
        // good messages marked and the highest good score; then, over all
        // of them, the lowest and mean ratio to bogofilter's spam caught.
        struct SVariant {
            const char* name;
            bool body, links;
            double s;
            std::size_t clues;
            double minDev = 0.1;
        };
        std::vector<SVariant> variants = {
            {"header+extraction", false, false, 2.0, 15}, {"+links", false, true, 2.0, 15},
            {"decoded body", true, false, 2.0, 15},       {"decoded body+links", true, true, 2.0, 15},
            {"decoded body+links", true, true, 2.0, 25},  {"decoded body+links", true, true, 3.0, 15},
            {"decoded body+links", true, true, 1.0, 15},  {"decoded body+links", true, true, 2.0, 40},
        };
        // QM_LEARNED_SWEEP=grid: the decoded body and links over a grid of
        // strengths, clue counts and minimum deviations instead.
        if (std::string(std::getenv("QM_LEARNED_SWEEP")) == "grid") {
            variants.clear();
            for (double sv : {1.0, 1.5, 2.0})
                for (std::size_t clues : {10, 15, 20})
                    for (double dev : {0.1, 0.25}) variants.push_back({"grid", true, true, sv, clues, dev});
        }
        // QM_LEARNED_DUMP=DIR: each split's held-out scores into a file of
        // its own, for trying cut-off rules without running again.
        const char* dump = std::getenv("QM_LEARNED_DUMP");
        std::map<std::pair<unsigned, int>, STally> bogoCache;
        // QM_LEARNED_SWEEP=params: the parameter sets of QM_LEARNED_VARIANTS,
        // separated by ';', each in the form of QM_LEARNED_PARAMS and on top
        // of it.
        std::vector<SLearnedSettings> custom;
        if (std::string(std::getenv("QM_LEARNED_SWEEP")) == "params") {
            variants.clear();
            const char* list = std::getenv("QM_LEARNED_VARIANTS");
            std::stringstream in(list ? list : "");
            std::string item;
            while (std::getline(in, item, ';')) {
                SLearnedSettings t = settings;
                if (!item.empty() && !ParseParams(item.c_str(), t)) {
                    std::fprintf(stderr, "QM_LEARNED_VARIANTS: cannot read %s\n", item.c_str());
                    return 2;
                }
                custom.push_back(t);
                variants.push_back({"params", t.bodyText, t.linkHosts, t.strength, t.maxClues, t.minDeviation});
            }
        }
        for (std::size_t vi = 0; vi < variants.size(); ++vi) {
            const SVariant& v = variants[vi];
            SLearnedSettings t = settings;
            t.bodyText = v.body;
            t.linkHosts = v.links;
            t.strength = v.s;
            t.maxClues = v.clues;
            t.minDeviation = v.minDev;
            if (!custom.empty()) {
                t = custom[vi];
                std::printf("== variant: %s\n", Describe(t).c_str());
            }
            double minRatio = 1e9, sumRatio = 0, worst = 0;
            int splits = 0, marked = 0;
            for (unsigned sd = firstSeed; sd < firstSeed + shuffles; ++sd) {
                const SShuffle sh = Shuffle(easy, hard, spam, sd);
                const SSplit both[] = {RealMail(sh.easy, sh.spam), HardHam(sh.hard, sh.spam)};
                for (int k = 0; k < 2; ++k) {
                    const SRun r = RunLearned(both[k], t);
                    auto it = bogoCache.find({sd, k});
                    if (it == bogoCache.end()) {
                        STally b;
                        double bl = 0, bi = 0;
                        RunBogofilter(both[k], b, bl, bi);
                        it = bogoCache.emplace(std::make_pair(sd, k), b).first;
                    }
                    const double ratio = static_cast<double>(r.tally.caught) / std::max(1, it->second.caught);
                    minRatio = std::min(minRatio, ratio);
                    sumRatio += ratio;
                    ++splits;
                    marked += r.tally.hamMarked;
                    worst = std::max(worst, r.tally.worstHam);
                    if (dump && *dump) {
                        char name[256];
                        std::snprintf(name, sizeof name, "%s/%s-s%g-c%zu-d%g-seed%u-%s.txt", dump, v.name, v.s,
                                      v.clues, v.minDev, sd, k == 0 ? "real" : "hard");
                        std::ofstream out(name);
                        out << "loo " << r.report.highestGoodScore << " bogofilter " << it->second.caught << "\n";
                        char line[64];
                        for (const auto& [score, isSpam] : r.scores) {
                            std::snprintf(line, sizeof line, "%.17g %d\n", score, isSpam ? 1 : 0);
                            out << line;
                        }
                    }
                    std::printf("%-20s s=%g clues=%-3zu seed %u %s: cut %.6f caught %4d of %4d (bogofilter %4d) marked %d worst %.6f loo-worst %.6f;",
                                v.name, v.s, v.clues, sd, k == 0 ? "real" : "hard", r.cutoffs.spam,
                                r.tally.caught, r.tally.spam, it->second.caught, r.tally.hamMarked,
                                r.tally.worstHam, r.report.highestGoodScore);
                    // The spam caught and good marked with the cut-off at K
                    // times the odds of the highest good score the learnt
                    // messages had with their own counts left out.
                    const double h = std::min(r.report.highestGoodScore, 1 - 1e-15);
                    for (double k : {1.0, 3.0, 10.0, 30.0, 100.0, 1000.0}) {
                        const double odds = k * h / (1 - h);
                        const double cut = std::max(0.6, odds / (1 + odds));
                        int caught = 0, marked = 0;
                        for (const auto& [score, isSpam] : r.scores) (isSpam ? caught : marked) += score >= cut;
                        std::printf(" K%g %d/%d", k, caught, marked);
                    }
                    // Spam above the highest held-out good score: what the
                    // best cut-off of this split would have caught.
                    {
                        int above = 0;
                        for (const auto& [score, isSpam] : r.scores) above += isSpam && score > r.tally.worstHam;
                        std::printf(" sep %d", above);
                    }
                    // At fixed cut-offs (bogofilter's own is 0.99).
                    for (double cut : {0.99, 0.995, 0.999}) {
                        int caught = 0, marked = 0;
                        for (const auto& [score, isSpam] : r.scores) (isSpam ? caught : marked) += score >= cut;
                        std::printf(" @%g %d/%d", cut, caught, marked);
                    }
                    std::printf("\n");
                    std::fflush(stdout);
                }
            }
            std::printf("== %-20s s=%g clues=%-3zu min_dev=%g: ratio to bogofilter lowest %.3f mean %.3f; good marked %d; highest good %.6f\n",
                        v.name, v.s, v.clues, v.minDev, minRatio, sumRatio / std::max(1, splits), marked, worst);
            std::fflush(stdout);
        }
        return 0;
    }

    // QM_LEARNED_SPEED_ONLY=1 runs only the speed run, without bogofilter,
    // and QM_LEARNED_ROUNDS=N identifies N times instead of 9: so that a
    // profile of it shows identifying and little else.
    const bool speedOnly = std::getenv("QM_LEARNED_SPEED_ONLY") != nullptr;
    int rounds = 9;
    if (const char* r = std::getenv("QM_LEARNED_ROUNDS"); r && std::atoi(r) > 0) rounds = std::atoi(r);

    std::printf("learned method: %s\n", Describe(settings).c_str());
    if (!speedOnly) {
        const unsigned wholeShuffles = EnvNumber("QM_LEARNED_WHOLE_SHUFFLES", 4);
        if (!SplitReport(easy, hard, spam, settings, firstSeed, shuffles, wholeShuffles)) return 1;
    }

    // Speed: 3,000 learnt in one Learn, 3,000 others identified.
    const SSplit speed = SpeedSplit(easy, hard, spam);
    const SRun run = RunLearned(speed, settings, rounds);
    if (!run.error.empty()) {
        std::fprintf(stderr, "learned method failed: %s\n", run.error.c_str());
        return 1;
    }
    STally bogo;
    double bl = 0, bi = 0;
    const bool bogoRan = !speedOnly && RunBogofilter(speed, bogo, bl, bi);
    std::printf("speed (3000 learnt in one Learn, 3000 others identified; identify: median of %d; targets: 1 s and 0.1 s):\n", rounds);
    std::printf("  learned     learn %.3f s (CPU %.3f s)   identify %.3f s (CPU %.3f s, fastest %.3f s)   (spam caught %d of %d, good marked %d of %d; verdicts digest %016llx)\n",
                run.learnSeconds, run.learnCpu, run.identifySeconds, run.identifyCpu,
                run.identifyFastestCpu, run.tally.caught,
                run.tally.spam, run.tally.hamMarked, run.tally.ham,
                static_cast<unsigned long long>(run.digest));
    if (bogoRan)
        std::printf("  bogofilter  learn %.3f s   identify %.3f s   (spam caught %d of %d, good marked %d of %d)\n",
                    bl, bi, bogo.caught, bogo.spam, bogo.hamMarked, bogo.ham);
    return 0;
}
