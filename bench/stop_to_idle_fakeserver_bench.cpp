// How long Stop takes to end a check stalled in a TOP: from the moment Stop
// is pressed to the moment the job runner is idle again.
//
// The check runs against the scripted fake POP3 server on loopback
// (tests/support/fake_pop_server.h), which logs bob in, lists one message
// and then never answers its TOP; the reply time-out is 60 seconds, so only
// Stop ends the wait. A press is seen at the end of the wait slice it falls
// in (20 ms), so each run presses at another moment of the slice: 1 to 11 ms
// after the TOP reached the server.
//
//   BM_StopToIdleInline    the check on the bench's thread, as the CLI runs
//                          it, Stop pressed from another thread; idle when
//                          the job returns
//   BM_StopToIdleThreaded  the check on the runner's worker, Stop pressed
//                          from the bench's thread, which plays the window:
//                          idle once it ran the job's completion
//
// Built with the tests (it links their support library) and the benchmarks:
//
//   cmake -S . -B build -DQUILLMERE_BENCH=ON && cmake --build build --target stop_to_idle_fakeserver_bench
//   build/bench/stop_to_idle_fakeserver_bench
//
// QM_BENCH_REPETITIONS sets the runs of each (7). Each run is timed alone
// (the set-up and the wait for the TOP are not counted); the report gives
// the mean, median, min and max of the runs in milliseconds.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "accounts/account.h"
#include "app/app_core.h"
#include "jobs/job_runner.h"
#include "operations/mail_commands.h"
#include "quiet_ui.h"
#include "support/count_latch.h"
#include "support/fake_pop_server.h"
#include "support/stalled_check.h"
#include "support/window_serving.h"

using namespace quillmere::app;
using namespace std::chrono_literals;

namespace {

using StopBenchClock = std::chrono::steady_clock;
using StopBenchSrv = CFakePopServer;

// What a check that Stop ended leaves on the account status line.
const char* const kStopBenchStopped = "Stop button pressed.";

// Where in the wait slice run `run` presses Stop, counted from the TOP.
std::chrono::microseconds StopBenchPressOffset(int run) {
    return std::chrono::microseconds(1000 + 1700 * (run % 7));
}

// A core in a fresh working folder whose only account, row 1, is bob's on
// `host` in plain text, marked for checking.
class CStopBenchCore {
public:
    explicit CStopBenchCore(const std::string& host) {
        char tmpl[] = "/tmp/qm-stopbench-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir_ = tmpl;
        // The program makes its working folder current; the folder goes at
        // the end, and the current one must outlive it.
        previous_ = std::filesystem::current_path();
        app.Start(dir_);
        CAccountTable& accounts = app.Accounts();
        // The sample rows of a first start would be checked too.
        accounts.sheet.ClearAll();
        for (auto& p : accounts.passwords) p.clear();
        accounts.SetAccount(1, StalledCheckAccount(host));
        ready = accounts.SetSecurity(1, ESecurity::None) && accounts.SetPassword(1, "pw1");
        app.Mail().SetReplyTimeout(60s);
    }
    ~CStopBenchCore() {
        if (dir_.empty()) return;
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    CStopBenchCore(const CStopBenchCore&) = delete;
    CStopBenchCore& operator=(const CStopBenchCore&) = delete;

    bool Stopped() const { return app.Accounts().statusLine == kStopBenchStopped; }

    CBenchQuietUi ui;
    CAppCore app{ui};
    bool ready = false;

private:
    std::string dir_;
    std::filesystem::path previous_;
};

double StopBenchSeconds(StopBenchClock::time_point from, StopBenchClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

void BM_StopToIdleInline(benchmark::State& state) {
    // Counts over the repetitions, each of which calls this anew.
    static int run = 0;
    for (auto _ : state) {
        StopBenchSrv server(StalledAtTopScript(), 30s);
        CStopBenchCore core(server.HostCell());
        if (server.Port() == 0 || !core.ready) {
            state.SkipWithError("no fake server or no account to check");
            break;
        }
        const auto offset = StopBenchPressOffset(run++);
        std::atomic<StopBenchClock::rep> pressedAt = 0;
        std::thread user([&] {
            // Stop is pressed even when the TOP never came, so the check ends.
            if (WaitForStalledTop(server)) std::this_thread::sleep_for(offset);
            pressedAt = StopBenchClock::now().time_since_epoch().count();
            core.app.Runner().Stop();
        });
        const bool ran = core.app.RunJob([&] { core.app.Mail().CheckThisAccount(1, 1); });
        const auto idle = StopBenchClock::now();
        user.join();
        server.Finish();
        if (!ran || !core.Stopped() || core.app.Busy()) {
            state.SkipWithError("the check did not end as a stopped check");
            break;
        }
        const StopBenchClock::time_point pressed{StopBenchClock::duration(pressedAt.load())};
        state.SetIterationTime(StopBenchSeconds(pressed, idle));
    }
}

void BM_StopToIdleThreaded(benchmark::State& state) {
    static int run = 0;
    for (auto _ : state) {
        StopBenchSrv server(StalledAtTopScript(), 30s);
        CStopBenchCore core(server.HostCell());
        if (server.Port() == 0 || !core.ready) {
            state.SkipWithError("no fake server or no account to check");
            break;
        }
        CJobRunner& runner = core.app.Runner();
        SCountLatch wakes;
        runner.UseThreads([&wakes] { wakes.Add(); });
        if (!core.app.RunJob([&] { core.app.Mail().CheckThisAccount(1, 1); })) {
            state.SkipWithError("the check was refused");
            break;
        }
        const auto offset = StopBenchPressOffset(run++);
        if (WaitForStalledTop(server)) std::this_thread::sleep_for(offset);
        const auto pressed = StopBenchClock::now();
        runner.Stop();
        // The window's part: run what the worker hands over (the job's
        // completion last) until the runner is idle, asleep in between.
        ServeWindowUntilIdle(runner, wakes);
        const auto idle = StopBenchClock::now();
        server.Finish();
        if (!core.Stopped()) {
            state.SkipWithError("the check did not end as a stopped check");
            break;
        }
        state.SetIterationTime(StopBenchSeconds(pressed, idle));
    }
}

int StopBenchRepetitions() {
    const int n = std::atoi(BenchEnv("QM_BENCH_REPETITIONS", "7").c_str());
    return n > 0 ? n : 7;
}

double StopBenchMin(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double StopBenchMax(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

}  // namespace

// One stop per run: each run presses Stop at its own moment of the slice.
BENCHMARK(BM_StopToIdleInline)->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(StopBenchRepetitions())->UseManualTime()->ReportAggregatesOnly()
    ->ComputeStatistics("min", StopBenchMin)->ComputeStatistics("max", StopBenchMax);
BENCHMARK(BM_StopToIdleThreaded)->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(StopBenchRepetitions())->UseManualTime()->ReportAggregatesOnly()
    ->ComputeStatistics("min", StopBenchMin)->ComputeStatistics("max", StopBenchMax);

BENCHMARK_MAIN();
