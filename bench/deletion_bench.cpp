// "Delete!" of the first messages of one account on a private Dovecot, through
// Quillmere's core: the header check of each marked message, the whole copies
// streamed into the deletion journal (or, without copies, none retrieved),
// the DELEs and a real QUIT that removes them. The mailbox is refilled and
// checked again, untimed, before each run. Beside it the yardstick
// (BM_DeletionReference): scripts/pop_reference.py logs in and sends RETR
// and DELE of every message all in one write, reads every reply and QUITs;
// its mailbox is refilled and listed once, untimed, before each run too, so
// that the server has indexed it as for the check. Run by
// scripts/bench-deletion:
//
//   QM_DOVECOT_PORT        the POP3 port (of the delay relay, or the server)
//   QM_BENCH_USER          the mailbox's user ...
//   QM_BENCH_PASSWORD      ... and password
//   QM_BENCH_MAILDIR       its Maildir, refilled before each run ...
//   QM_BENCH_MAILBOX       ... with this many messages (3000) ...
//   QM_BENCH_CORPUS        ... of this corpus folder (empty: generated ones)
//   QM_BENCH_COUNT         how many of them, the first, are deleted (1000)
//   QM_BENCH_REPETITIONS   runs of each benchmark (5)
// Each benchmark reports the messages deleted ("msgs") and the bytes
// retrieved whole ("retrieved_bytes") per run.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "accounts/account_columns.h"
#include "app/app_core.h"
#include "journal/deletion_journal.h"
#include "operations/mail_commands.h"
#include "quiet_ui.h"
#include "messages/message_row.h"

using namespace quillmere::app;

namespace {

// Empties the Maildir and fills it with QM_BENCH_MAILBOX messages again.
bool RefillMaildir(const std::string& maildir, const std::string& corpus) {
    const std::string count = BenchEnv("QM_BENCH_MAILBOX", "3000");
    std::error_code ec;
    for (const char* sub : {"/cur", "/new"})
        for (const auto& e : std::filesystem::directory_iterator(maildir + sub, ec))
            std::filesystem::remove(e.path(), ec);
    const std::string cmd = "python3 '" QM_SOURCE_DIR "/scripts/fill_maildir.py' --repeat '" + maildir +
                            "' " + count + (corpus.empty() ? "" : " '" + corpus + "'") +
                            " 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

void Deletion(benchmark::State& state, bool copies) {
    const std::string port = BenchEnv("QM_DOVECOT_PORT");
    const std::string user = BenchEnv("QM_BENCH_USER");
    const std::string password = BenchEnv("QM_BENCH_PASSWORD");
    const std::string maildir = BenchEnv("QM_BENCH_MAILDIR");
    const std::string count = BenchEnv("QM_BENCH_COUNT", "1000");
    const std::string corpus = BenchEnv("QM_BENCH_CORPUS");
    if (port.empty() || user.empty() || password.empty() || maildir.empty()) {
        state.SkipWithError("needs QM_DOVECOT_PORT, QM_BENCH_USER, QM_BENCH_PASSWORD and "
                            "QM_BENCH_MAILDIR (run scripts/bench-deletion)");
        return;
    }
    const std::filesystem::path previous = std::filesystem::current_path();
    double messages = 0;
    double retrieved = 0;
    for (auto _ : state) {
        state.PauseTiming();
        char tmpl[] = "/tmp/qm-delbench-XXXXXX";
        if (!mkdtemp(tmpl) || !RefillMaildir(maildir, corpus)) {
            state.SkipWithError("the mailbox could not be refilled");
            break;
        }
        const std::string dir = tmpl;
        bool ok = false;
        int marked = 0;
        {
            CBenchQuietUi ui;
            CAppCore app(ui);
            app.Start(dir);
            app.Settings().askBeforeDelete = false;
            CSheet& sheet = app.Accounts().sheet;
            sheet.ClearAll();
            sheet.SetCellText(1, AccountCol::Check, "check");
            sheet.SetCellText(1, AccountCol::Name, "Bench");
            sheet.SetCellText(1, AccountCol::Host, "127.0.0.1:" + port);
            app.Accounts().SetSecurity(1, ESecurity::None);
            sheet.SetCellText(1, AccountCol::User, user);
            sheet.SetCellText(1, AccountCol::Email, user + "@example.org");
            app.Accounts().SetPassword(1, password);
            app.Accounts().accountsChanged = false;
            ok = app.Mail().CheckMarkedAccounts().ok;
            // The rows keep the server's order: row r is message r.
            marked = std::min(std::atoi(count.c_str()), app.Headers().RowCount());
            for (int r = 1; ok && r <= marked; ++r) app.Headers().SetStatusWord(r, "SPAM");
            CDeletionJournal* journal = app.Journal();
            ok = ok && journal;
            // Without copies: every message counts as too large to copy, so
            // none is retrieved; the journal keeps the views as before.
            if (ok && !copies) journal->SetMessageCopyLimit(-1);
            state.ResumeTiming();

            const SMarkedDeletionResult result = ok ? app.Mail().DeleteMarkedMessages()
                                                    : SMarkedDeletionResult();

            state.PauseTiming();
            if (!ok || result.deleted != marked) {
                state.SkipWithError(("deletion failed: " + app.Headers().statusLine + " " + ui.lastBox).c_str());
            } else {
                messages += result.deleted;
                std::vector<SJournalEntry> entries;
                journal->Query(SJournalQuery{}, entries);
                for (const SJournalEntry& e : entries)
                    if (e.copy == EJournalCopy::Whole) retrieved += static_cast<double>(e.copyBytes);
            }
        }
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(dir);
        state.ResumeTiming();
        if (!ok) break;
    }
    state.counters["msgs"] = benchmark::Counter(messages, benchmark::Counter::kAvgIterations);
    state.counters["retrieved_bytes"] =
        benchmark::Counter(retrieved, benchmark::Counter::kAvgIterations);
}

void BM_DeletionReference(benchmark::State& state) {
    const std::string port = BenchEnv("QM_DOVECOT_PORT");
    const std::string user = BenchEnv("QM_BENCH_USER");
    const std::string password = BenchEnv("QM_BENCH_PASSWORD");
    const std::string maildir = BenchEnv("QM_BENCH_MAILDIR");
    const std::string count = BenchEnv("QM_BENCH_COUNT", "1000");
    const std::string corpus = BenchEnv("QM_BENCH_CORPUS");
    if (port.empty() || user.empty() || password.empty() || maildir.empty()) {
        state.SkipWithError("needs QM_DOVECOT_PORT, QM_BENCH_USER, QM_BENCH_PASSWORD and "
                            "QM_BENCH_MAILDIR (run scripts/bench-deletion)");
        return;
    }
    const std::string reference = "python3 '" QM_SOURCE_DIR "/scripts/pop_reference.py' --port " +
                                  port + " --user '" + user + "' --password '" + password +
                                  "' --pipelined --window 0";
    double messages = 0;
    for (auto _ : state) {
        // Refilled and listed: no time of the server's indexing is counted.
        if (!RefillMaildir(maildir, corpus) ||
            std::system((reference + " --dele 0 >/dev/null").c_str()) != 0) {
            state.SkipWithError("the mailbox could not be refilled");
            break;
        }
        FILE* p = popen((reference + " --retr-dele " + count).c_str(), "r");
        long n = 0;
        double seconds = 0;
        const int got = p ? std::fscanf(p, "%ld %lf", &n, &seconds) : 0;
        const int rc = p ? pclose(p) : -1;
        if (got != 2 || rc != 0) {
            state.SkipWithError("scripts/pop_reference.py failed");
            break;
        }
        messages += static_cast<double>(n);
        state.SetIterationTime(seconds);
    }
    state.counters["msgs"] = benchmark::Counter(messages, benchmark::Counter::kAvgIterations);
}

void BM_DeletionWithCopies(benchmark::State& state) { Deletion(state, true); }
void BM_DeletionWithoutCopies(benchmark::State& state) { Deletion(state, false); }

int DeletionBenchRepetitions() { return std::max(1, std::atoi(BenchEnv("QM_BENCH_REPETITIONS", "5").c_str())); }

}  // namespace

BENCHMARK(BM_DeletionWithCopies)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(DeletionBenchRepetitions());
BENCHMARK(BM_DeletionReference)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(DeletionBenchRepetitions());
BENCHMARK(BM_DeletionWithoutCopies)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(DeletionBenchRepetitions());

BENCHMARK_MAIN();
