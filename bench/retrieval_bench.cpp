// Header retrieval from a real POP3 server: a whole check of one account
// (log-in, UIDL, STAT, one TOP per message, every message parsed into its
// row) through the core as the CLI runs it, beside the same conversation
// held by a plain Python client (scripts/pop_reference.py) as the yardstick:
// poplib, one command at a time, a pipelining client with up to 200
// commands in flight, and one with every TOP in flight at once. And a check
// of several accounts (BM_CheckAccounts) beside a client that checks them
// all at once, each over its own connection (BM_AccountsReference).
//
// scripts/bench-retrieval fills a mailbox of a private Dovecot and runs
// this program with:
//   QM_DOVECOT_PORT        the server's port on 127.0.0.1
//   QM_DOVECOT_TLS_PORT    its POP3-over-TLS port, for the check over TLS
//                          (BM_CheckRetrievalTls; SSL_CERT_FILE names the
//                          authority its certificate verifies with)
//   QM_BENCH_USER          the mailbox's user ...
//   QM_BENCH_PASSWORD      ... and password
//   QM_BENCH_LINES         body lines per TOP (10)
//   QM_BENCH_REPETITIONS   runs of each benchmark (9); fewer where each run
//                          is long, as through a relay with a delay
//   QM_BENCH_IMAP_PORT     the server's IMAP port (plain), for the same check
//                          of an IMAP account (BM_ImapCheckRetrieval) beside
//                          Python's imaplib with one UID FETCH
//                          (scripts/imap_reference.py, BM_ImaplibReference)
//   QM_BENCH_ACCOUNTS      "user:password,user:password,...": the accounts
//                          of BM_CheckAccounts and BM_AccountsReference, on
//                          QM_DOVECOT_PORT. BM_CheckAccounts names each
//                          account's server by a name of its own (all of
//                          them reach 127.0.0.1), as accounts at different
//                          providers are, so that the two connections
//                          allowed to one server do not bound it
//   QM_BENCH_PARALLEL      the accounts checked at once (the program's
//                          setting, 8, unless given; 1: one after the other)
// Each benchmark reports messages per second ("msgs/s").

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/app_core.h"
#include "accounts/account_columns.h"
#include "operations/mail_commands.h"
#include "imap/session.h"
#include "mailbox/imap_mailbox.h"
#include "net/socket_transport.h"
#include "quiet_ui.h"

using namespace quillmere::app;

namespace {

struct SServer {
    std::string port, user, password;
    int lines = 10;
    bool Known() const { return !port.empty() && !user.empty() && !password.empty(); }
};

SServer Server() {
    SServer s{BenchEnv("QM_DOVECOT_PORT"), BenchEnv("QM_BENCH_USER"), BenchEnv("QM_BENCH_PASSWORD"),
              std::atoi(BenchEnv("QM_BENCH_LINES", "10").c_str())};
    return s;
}

const char* const kWhy =
    "needs QM_DOVECOT_PORT, QM_BENCH_USER and QM_BENCH_PASSWORD (run scripts/bench-retrieval)";

using SLogIns = std::vector<std::pair<std::string, std::string>>;

// The accounts of QM_BENCH_ACCOUNTS.
SLogIns BenchAccounts() {
    SLogIns out;
    std::istringstream in(BenchEnv("QM_BENCH_ACCOUNTS"));
    std::string item;
    while (std::getline(in, item, ',')) {
        const auto colon = item.find(':');
        if (colon != std::string::npos) out.emplace_back(item.substr(0, colon), item.substr(colon + 1));
    }
    return out;
}

// A socket that reaches 127.0.0.1 whatever server it is asked for.
class CLoopbackSocket : public CSocketTransport {
public:
    bool Connect(const std::string&, int port) override { return CSocketTransport::Connect("127.0.0.1", port); }
};

// A whole check of the accounts `logIns` at 127.0.0.1:`port` (rows 1, 2,
// ..., every one marked), connected as `security` says, speaking
// `protocol`; with `ownServers` each account's server has a name of its own.
void CheckRetrieval(benchmark::State& state, const std::string& port, ESecurity security,
                    const char* protocol, const SLogIns& logIns, bool ownServers = false) {
    const SServer server = Server();
    if (logIns.empty() || port.empty()) {
        state.SkipWithError(kWhy);
        return;
    }
    char tmpl[] = "/tmp/qm-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string dir = tmpl;
    // The program makes its working folder current; the folder goes at the
    // end, and the current one must outlive it.
    const std::filesystem::path previous = std::filesystem::current_path();
    long messages = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CBenchQuietUi ui;
        CAppCore app(ui);
        app.Start(dir);
        app.Context().topLineCount = server.lines;
        CSheet& sheet = app.Accounts().sheet;
        sheet.ClearAll();
        for (std::size_t i = 0; i < logIns.size(); ++i) {
            const int row = static_cast<int>(i) + 1;
            const auto& [user, password] = logIns[i];
            sheet.SetCellText(row, AccountCol::Check, "check");
            sheet.SetCellText(row, AccountCol::Name, "Bench " + std::to_string(row));
            sheet.SetCellText(row, AccountCol::Host,
                              (ownServers ? "bench" + std::to_string(row) + ".invalid" : std::string("127.0.0.1")) +
                                  ":" + port);
            app.Accounts().SetSecurity(row, security);
            sheet.SetCellText(row, AccountCol::Protocol, protocol);
            sheet.SetCellText(row, AccountCol::User, user);
            sheet.SetCellText(row, AccountCol::Email, user + "@example.org");
            app.Accounts().SetPassword(row, password);
        }
        // Measured is the conversation, not the account file that a new
        // password makes the check write first.
        app.Accounts().accountsChanged = false;
        if (ownServers) app.Mail().SetTransportFactory([] { return std::make_unique<CLoopbackSocket>(); });
        if (!BenchEnv("QM_BENCH_PARALLEL").empty())
            app.Mail().SetParallel(std::atoi(BenchEnv("QM_BENCH_PARALLEL").c_str()));
        state.ResumeTiming();

        const bool ok = app.Mail().CheckMarkedAccounts().ok;

        state.PauseTiming();
        if (!ok) {
            state.SkipWithError(("check failed: " + sheet.CellText(1, AccountCol::Info) + " " +
                                 ui.lastBox).c_str());
            break;
        }
        messages += app.Headers().RowCount();
        state.ResumeTiming();
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
    state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(messages),
                                                  benchmark::Counter::kIsRate);
    state.counters["msgs"] = benchmark::Counter(static_cast<double>(messages),
                                                benchmark::Counter::kAvgIterations);
}

SLogIns OneAccount() {
    const SServer server = Server();
    if (!server.Known()) return {};
    return {{server.user, server.password}};
}

void BM_CheckRetrieval(benchmark::State& state) {
    CheckRetrieval(state, Server().port, ESecurity::None, "POP3", OneAccount());
}

// The same check over TLS from the first byte: what encryption costs.
void BM_CheckRetrievalTls(benchmark::State& state) {
    CheckRetrieval(state, BenchEnv("QM_DOVECOT_TLS_PORT"), ESecurity::Tls, "POP3", OneAccount());
}

// The same check of an IMAP account: EXAMINE, the UID listing, and the views
// in chunks.
void BM_ImapCheckRetrieval(benchmark::State& state) {
    CheckRetrieval(state, BenchEnv("QM_BENCH_IMAP_PORT"), ESecurity::None, "IMAP", OneAccount());
}

// One check of every account of QM_BENCH_ACCOUNTS, as "Check!" with all of
// them marked.
void BM_CheckAccounts(benchmark::State& state) {
    CheckRetrieval(state, Server().port, ESecurity::None, "POP3", BenchAccounts(), true);
}

// The reference in a child process; its own clock (reported on its
// standard output as "messages seconds") is the time of the iteration, so
// that the interpreter's start-up is not counted against it.
// `mode`: the reference's options after its port and log-in.
void RunReference(benchmark::State& state, const std::string& mode, bool imap = false,
                  bool accounts = false) {
    const SServer server = Server();
    const std::string port = imap ? BenchEnv("QM_BENCH_IMAP_PORT") : server.port;
    const std::string logIn = accounts ? " --accounts '" + BenchEnv("QM_BENCH_ACCOUNTS") + "'"
                                       : " --user '" + server.user + "' --password '" +
                                             server.password + "'";
    if ((accounts ? BenchAccounts().empty() : !server.Known()) || port.empty()) {
        state.SkipWithError(kWhy);
        return;
    }
    const std::string cmd =
        imap ? "python3 '" QM_SOURCE_DIR "/scripts/imap_reference.py' --port " + port + logIn + mode
             : "python3 '" QM_SOURCE_DIR "/scripts/pop_reference.py' --port " + port + logIn +
                   " --lines " + std::to_string(server.lines) + mode;
    long messages = 0;
    for (auto _ : state) {
        FILE* p = popen(cmd.c_str(), "r");
        long n = 0;
        double seconds = 0;
        const int got = p ? std::fscanf(p, "%ld %lf", &n, &seconds) : 0;
        const int rc = p ? pclose(p) : -1;
        if (got != 2 || rc != 0) {
            state.SkipWithError("scripts/pop_reference.py failed");
            break;
        }
        messages += n;
        state.SetIterationTime(seconds);
    }
    state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(messages),
                                                  benchmark::Counter::kIsRate);
    state.counters["msgs"] = benchmark::Counter(static_cast<double>(messages),
                                                benchmark::Counter::kAvgIterations);
}

void BM_PoplibReference(benchmark::State& state) { RunReference(state, ""); }

void BM_PipelinedReference(benchmark::State& state) {
    RunReference(state, " --pipelined --window 200");
}

// Every TOP in one write, as a client that trusts the server with the
// whole mailbox.
void BM_AllInFlightReference(benchmark::State& state) {
    RunReference(state, " --pipelined --window 0");
}

// The accounts of BM_CheckAccounts, all at once, every TOP of each in
// flight.
void BM_AccountsReference(benchmark::State& state) {
    RunReference(state, " --pipelined --window 0", false, true);
}

// One UID FETCH of every message asking for the items and as much of each
// body as the core's check of an IMAP folder does for these lines
// (CImapMailbox::PartialBytes).
void BM_ImaplibReference(benchmark::State& state) {
    const std::size_t bytes = quillmere::mailbox::CImapMailbox::PartialBytes(Server().lines);
    RunReference(state, " --bytes " + std::to_string(bytes), true);
}

int Repetitions() {
    const int n = std::atoi(BenchEnv("QM_BENCH_REPETITIONS", "9").c_str());
    return n > 0 ? n : 9;
}

}  // namespace

// One whole check per run, repeated: scripts/bench-retrieval interleaves the
// runs at random, so that the load of a shared machine falls on all alike,
// and compares their medians.
BENCHMARK(BM_CheckRetrieval)->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(Repetitions())->UseRealTime();
BENCHMARK(BM_CheckRetrievalTls)->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(Repetitions())->UseRealTime();
BENCHMARK(BM_PoplibReference)->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(Repetitions())->UseManualTime();
BENCHMARK(BM_PipelinedReference)->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(Repetitions())->UseManualTime();
BENCHMARK(BM_AllInFlightReference)->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(Repetitions())->UseManualTime();
BENCHMARK(BM_CheckAccounts)->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(Repetitions())->UseRealTime();
BENCHMARK(BM_AccountsReference)->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(Repetitions())->UseManualTime();
BENCHMARK(BM_ImapCheckRetrieval)->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(Repetitions())->UseRealTime();
BENCHMARK(BM_ImaplibReference)->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(Repetitions())->UseManualTime();

BENCHMARK_MAIN();
