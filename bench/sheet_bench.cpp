// How fast the sheet handles Header-window-sized lists: a heading click sorts
// every message row by one text column, and a check appends one row per
// message.

#include "sheet/sheet.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace quillmere::sheet;

namespace {

// One message row as the Header window fills it: Status, From, Subject,
// Size, Date, "To, Cc", Return-Path, For, UID, nROW.
void FillMessageLikeRow(CSheet& s, int row) {
    static const char* const kStatus[] = {"", "SPAM*", "Keep", "", "SPAM", ""};
    static const char* const kWords[] = {"cheap", "meeting", "invoice", "re:", "offer",
                                         "your", "account", "lunch", "urgent", "report"};
    // Unsigned multiplication wraps, so each row gets a fixed pseudo-random h that is the same on
    // every run; row 1 gives h = 2654435761, and h % 6 = 1 picks "SPAM*".
    unsigned h = static_cast<unsigned>(row) * 2654435761u;
    std::string subject;
    for (int w = 0; w < 5; ++w) {
        // Words w = 0..4 read h shifted by 0, 3, 6, 9 and 12 bits, so neighbouring rows get
        // different subjects and the sort has real work.
        subject += kWords[(h >> (w * 3)) % 10];
        subject += ' ';
    }
    subject += std::to_string(h % 9973);
    std::string from = "user" + std::to_string(h % 977) + "@example.org";
    // Three of the six statuses are empty.
    s.SetCellText(row, 1, kStatus[h % 6]);
    s.SetCellText(row, 2, from);
    s.SetCellText(row, 3, subject);
    // Sizes fall between 1000 and 50999.
    s.SetCellNumber(row, 4, 1000 + h % 50000);
    // Days stay in 1..28, so every date is one a parser accepts.
    s.SetCellText(row, 5, "mon, " + std::to_string(1 + h % 28) + " jun 2004 10:11:12 +0200");
    s.SetCellText(row, 6, "me@example.org");
    s.SetCellText(row, 7, "<" + from + ">");
    s.SetCellText(row, 8, "me@example.org");
    // Distinct rows give distinct h, and the row number ends the UID too, so UIDs never repeat.
    s.SetCellText(row, 9, std::to_string(h) + "abcdef" + std::to_string(row));
    // nROW keeps each row's first position.
    s.SetCellNumber(row, 10, row);
}

CSheet MessageSheet(int rows) {
    CSheet s;
    for (int r = 1; r <= rows; ++r) FillMessageLikeRow(s, r);
    return s;
}

void BM_SortBySubject(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    // Built once; the per-iteration copy is made with timing paused, so only the sort is measured.
    const CSheet original = MessageSheet(rows);
    for (auto _ : state) {
        state.PauseTiming();
        CSheet s = original;
        state.ResumeTiming();
        // Column 3 holds the Subject that FillMessageLikeRow writes.
        s.Sort(1, 1, rows, CSheet::kMaxCols, 3);
        benchmark::DoNotOptimize(s.LastUsedRow());
    }
    // Counting rows per iteration makes the report a rate of rows per second.
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_SortBySubject)->Arg(3000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Two keys, the second breaking ties, as a click on "UID" sorts.
void BM_SortByStatusThenSubject(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const CSheet original = MessageSheet(rows);
    for (auto _ : state) {
        state.PauseTiming();
        CSheet s = original;
        state.ResumeTiming();
        s.Sort(1, 1, rows, CSheet::kMaxCols, -1, 3);
        benchmark::DoNotOptimize(s.LastUsedRow());
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_SortByStatusThenSubject)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_AppendRows(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // A fresh sheet each iteration times growth from empty, its construction included.
        CSheet s;
        for (int r = 1; r <= rows; ++r) FillMessageLikeRow(s, r);
        benchmark::DoNotOptimize(s.LastUsedRow());
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_AppendRows)->Arg(16000)->Unit(benchmark::kMillisecond);

void BM_WriteAndReadBack(benchmark::State& state) {
    const CSheet original = MessageSheet(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CSheet s;
        // Both Serialize and Deserialize are timed; no item count is set, so only time is
        // reported.
        bool ok = s.Deserialize(original.Serialize());
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_WriteAndReadBack)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
