// The Header window as the user sees it: loading a 3,000-message offline
// file into the shown window (rows appearing as they are filled), and a
// heading sort of 3,000 rows, both with the view painting. Run on the
// offscreen platform:
//   QT_QPA_PLATFORM=offscreen build/bench/header_window_gui_bench

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "gui/main_frame.h"
#include "gui/qt_user_interface.h"
#include "gui/qt_sheet_view.h"
#include "gui/view_header.h"
#include "messages/message_row.h"
#include "messages/offline_file.h"
#include "base/file_io.h"
#include "base/working_folder.h"

using namespace quillmere::gui;

namespace {

// Message boxes are answered No without being shown, and the help wizard shows nothing, so a run
// does not stop on a dialog.
class CQuietQtUi : public CQtUserInterface {
public:
    EAnswer MessageBox(const std::string&, EButtons, EIcon) override { return EAnswer::No; }
    void ShowHelpWizard(const std::string&) override {}
};

// Builds a deterministic stored TOP reply for message i. For example, i = 3 gives the subject
// "holiday meeting #3" (words[3] and words[21 % 10]) and a size of 1539 octets. The number keeps
// subjects distinct, so a sort moves the rows.
std::string StoredText(int i) {
    const char* words[] = {"offer", "meeting", "invoice", "holiday", "report", "pills",
                           "photos", "lunch", "prize", "update"};
    std::string subject = std::string(words[i % 10]) + " " + words[(i * 7) % 10] + " #" +
                          std::to_string(i);
    return "+ok " + std::to_string(1500 + i * 13) + " octets\r\nreturn-path: <s" +
           std::to_string(i) + "@example.org>\r\nfrom: \"sender " + std::to_string(i % 97) +
           "\" <s" + std::to_string(i) + "@example.org>\r\nto: you@example.com,\r\n cc" +
           std::to_string(i) + "@example.net\r\nsubject: " + subject +
           "\r\ndate: mon, 06 jan 2003 10:11:12 +0100\r\n\r\nline one of the body\r\nline two\r\n";
}

// The list sizes measured: a big mailbox, and the largest a check of one
// account is meant to list quickly.
constexpr int kSizes[] = {3000, 20000};

// Begins with a slash so it can be appended to the fixture folder. For example, 3000 gives
// "/list-3000.msg".
std::string ListFile(int rows) { return "/list-" + std::to_string(rows) + ".msg"; }

// Writes one offline file per size in kSizes. It then starts the core in that folder, links it to
// the UI, and shows the main frame before any benchmark runs.
struct SFixture {
    SFixture() {
        char tmpl[] = "/tmp/qm-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        for (int size : kSizes) {
            std::vector<SOfflineRecord> records;
            // UIDs run from 100001 upward, and every fifth row is marked SPAM.
            for (int i = 1; i <= size; ++i)
                records.push_back({i % 5 == 0 ? "SPAM" : "", "Name1", std::to_string(100000 + i),
                                   StoredText(i)});
            WriteFileAtomically(dir + ListFile(size), EncodeOfflineFile(records));
        }
        app.Start(dir);
        app.Settings().helpWizardEnabled = false;
        ui.SetCore(&app);
        frame = new CMainFrame(app, ui);
        ui.SetParentWindow(frame);
        frame->resize(1200, 800);
        frame->show();
        // Lets the first show and paint finish, so that cost falls outside every timed loop.
        QApplication::processEvents();
    }
    // The frame is deleted in the body, before the members app and ui are destroyed, so it never
    // outlives the core it was built on.
    ~SFixture() {
        delete frame;
        std::filesystem::remove_all(dir);
    }
    std::string dir;
    // Declared before app, so it is constructed first and app can take it by reference.
    CQuietQtUi ui;
    CAppCore app{ui};
    CMainFrame* frame = nullptr;
};

// A global because the benchmark functions take no fixture argument. main creates it once the
// QApplication exists.
SFixture* fixture = nullptr;

void BM_LoadOfflineFileIntoShownWindow(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::string error;
        bool ok = fixture->app.Headers().LoadOfflineFileFrom(fixture->dir + ListFile(rows), error);
        // Runs the queued events inside the timed loop, so the window's row updates and painting
        // are counted along with the load.
        QApplication::processEvents();
        if (!ok || fixture->app.Headers().RowCount() != rows) state.SkipWithError("load failed");
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_LoadOfflineFileIntoShownWindow)
    ->Arg(kSizes[0])->Arg(kSizes[1])->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HeadingSortOfShownWindow(benchmark::State& state) {
    std::string error;
    // Loading happens before the loop, so only the sort and its repaint are timed.
    fixture->app.Headers().LoadOfflineFileFrom(fixture->dir + ListFile(static_cast<int>(state.range(0))),
                                             error);
    QApplication::processEvents();
    CQtSheetView* grid = fixture->frame->HeaderPane()->Grid();
    for (auto _ : state) {
        // A click on the Subject heading, then the repaint the user waits for.
        emit grid->cellClicked(0, MessageCol::Subject);
        // Forces a synchronous paint, so the time includes drawing the sorted rows rather than
        // just scheduling it.
        grid->viewport()->repaint();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_HeadingSortOfShownWindow)
    ->Arg(kSizes[0])->Arg(kSizes[1])->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Keeps a platform the caller chose and falls back to offscreen. It must be set before
    // QApplication is constructed.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                     : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    // Runs after QApplication, which removes the Qt options it recognises from argc and argv.
    benchmark::Initialize(&argc, argv);
    fixture = new SFixture;
    benchmark::RunSpecifiedBenchmarks();
    delete fixture;
    benchmark::Shutdown();
    return 0;
}
