// The Header window's list at its full size: loading an offline file of
// 3,000 messages (every row rebuilt by FillMessageRow, with a change
// reported per row as the rows appear), saving it back, and sorting the 3,000
// rows by a heading click.
//
// The user interface here does nothing, so the figures are the core's own
// cost; the window throttles its real repaints on top.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "base/file_io.h"
#include "base/working_folder.h"
#include "messages/header_list.h"
#include "messages/offline_file.h"

using namespace quillmere::app;

namespace {

constexpr int kMessages = 3000;

class CSilentUi : public CCoreUserInterface {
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

std::string Word(std::mt19937& rng) {
    static const char* const words[] = {"offer", "meeting", "free", "update", "your", "account",
                                        "invoice", "hello", "weekend", "project", "limited",
                                        "time", "report", "cheap", "urgent", "lunch"};
    return words[rng() % std::size(words)];
}

std::string Address(std::mt19937& rng) {
    return "user" + std::to_string(rng() % 5000) + "@host" + std::to_string(rng() % 300) +
           ".example";
}

// A lowered TOP reply of the usual shape with ten body lines.
std::string StoredText(std::mt19937& rng) {
    std::string s = "+ok " + std::to_string(800 + rng() % 60000) + " octets\r\n";
    s += "return-path: <" + Address(rng) + ">\r\n";
    for (int i = 0; i < 3; ++i)
        s += "received: from mx" + std::to_string(i) + ".example by pop.example id " +
             std::to_string(rng()) + ";\r\n\tmon, 06 jan 2003 10:11:12 +0100\r\n";
    s += "from: \"" + Word(rng) + " " + Word(rng) + "\" <" + Address(rng) + ">\r\n";
    s += "to: " + Address(rng) + ",\r\n " + Address(rng) + "\r\n";
    s += "subject:";
    for (unsigned i = 0, n = 2 + rng() % 10; i < n; ++i) {
        s += ' ';
        s += Word(rng);
    }
    s += "\r\ndate: mon, 06 jan 2003 10:11:12 +0100\r\n\r\n";
    for (int i = 0; i < 10; ++i) {
        for (int w = 0; w < 10; ++w) {
            s += Word(rng);
            s += ' ';
        }
        s += "\r\n";
    }
    return s;
}

// A working folder with one offline file of kMessages messages.
struct SListFixture {
    SListFixture() {
        char tmpl[] = "/tmp/qm-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        app.Start(dir);
        app.Context().changed = [this](EModel) { ++changes; };
        std::mt19937 rng(20030106);
        std::vector<SOfflineRecord> records;
        static const char* const statuses[] = {"", "", "SPAM", "Keep", "SPAM*", "Deleted"};
        for (int i = 0; i < kMessages; ++i)
            records.push_back({statuses[rng() % std::size(statuses)],
                               "Name" + std::to_string(1 + rng() % 3), std::to_string(rng() % 100000),
                               StoredText(rng)});
        path = dir + "/list.msg";
        WriteFileAtomically(path, EncodeOfflineFile(records));
    }
    ~SListFixture() { std::filesystem::remove_all(dir); }

    CSilentUi ui;
    CAppCore app{ui};
    std::string dir, path;
    long changes = 0;
};

void BM_LoadOfflineFile3000(benchmark::State& state) {
    SListFixture f;
    std::string error;
    for (auto _ : state) {
        if (!f.app.Headers().LoadOfflineFileFrom(f.path, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(f.app.Headers().RowCount());
    }
    state.counters["rows"] = f.app.Headers().RowCount();
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_LoadOfflineFile3000)->Unit(benchmark::kMillisecond);

void BM_SaveOfflineFile3000(benchmark::State& state) {
    SListFixture f;
    std::string error;
    f.app.Headers().LoadOfflineFileFrom(f.path, error);
    const std::string out = f.dir + "/saved.msg";
    for (auto _ : state) {
        if (!f.app.Headers().SaveOfflineFileTo(out, error)) state.SkipWithError(error.c_str());
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_SaveOfflineFile3000)->Unit(benchmark::kMillisecond);

// One heading click sorts all rows; the direction alternates, so every
// iteration really moves the rows.
void BM_HeadingSort3000(benchmark::State& state) {
    SListFixture f;
    std::string error;
    f.app.Headers().LoadOfflineFileFrom(f.path, error);
    const int column = static_cast<int>(state.range(0));
    for (auto _ : state) f.app.Headers().OnCellClicked(0, column);
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_HeadingSort3000)
    ->Arg(MessageCol::Subject)
    ->Arg(MessageCol::For)   // with UID as the second key
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
