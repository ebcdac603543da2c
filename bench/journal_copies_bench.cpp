// What whole copies cost the deletion journal before the first DELE: real
// messages of the SpamAssassin corpus (QM_CORPUS_DIR names the folder with
// its groups; default ~/.cache/quillmere/corpus/package/data), written as
// pending entries in one transaction, with and without their whole copies,
// streamed in 64 KiB pieces as they would come off the connection. Each
// repetition starts from a new journal file. Counters: the messages' bytes
// and what the copies take on disk.
//
//   build/bench/journal_copies_bench --benchmark_repetitions=5

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "journal/deletion_journal.h"
#include "journal/layer.h"

using namespace quillmere::journal;

namespace {

constexpr std::size_t kJournalMessages = 1000;
constexpr std::size_t kPiece = 64 * 1024;

std::string JournalBenchCorpusDir() {
    if (const char* d = std::getenv("QM_CORPUS_DIR"); d && *d) return d;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.cache/quillmere/corpus/package/data";
}

// The first kJournalMessages messages of the spam and good groups, CR LF line ends
// (as a server sends them).
const std::vector<std::string>& JournalBenchMessages() {
    static const std::vector<std::string> messages = [] {
        std::vector<std::string> out;
        for (const char* group : {"spam-1", "easy-ham-1", "spam-2", "easy-ham-2"}) {
            const std::string folder = JournalBenchCorpusDir() + "/" + group;
            std::vector<std::string> files;
            if (DIR* d = ::opendir(folder.c_str())) {
                while (dirent* e = ::readdir(d)) {
                    const std::string name = e->d_name;
                    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) files.push_back(name);
                }
                ::closedir(d);
            }
            std::sort(files.begin(), files.end());
            for (const std::string& f : files) {
                if (out.size() >= kJournalMessages) break;
                std::ifstream in(folder + "/" + f, std::ios::binary);
                const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                std::string crlf;
                crlf.reserve(raw.size() + raw.size() / 32);
                for (std::size_t i = 0; i < raw.size(); ++i) {
                    if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) crlf += '\r';
                    crlf += raw[i];
                }
                out.push_back(std::move(crlf));
            }
        }
        return out;
    }();
    return messages;
}

void BM_PendingEntries(benchmark::State& state) {
    const bool copies = state.range(0) != 0;
    const std::vector<std::string>& messages = JournalBenchMessages();
    if (messages.size() < kJournalMessages) {
        state.SkipWithError("no SpamAssassin corpus (set QM_CORPUS_DIR)");
        return;
    }
    std::int64_t bytes = 0, stored = 0;
    for (auto _ : state) {
        state.PauseTiming();
        char tmpl[] = "/tmp/qm-journal-bench-XXXXXX";
        if (!::mkdtemp(tmpl)) {
            state.SkipWithError("no temporary folder");
            return;
        }
        auto* journal = new CDeletionJournal;
        journal->Open(tmpl);
        state.ResumeTiming();

        auto batch = journal->BeginPending();
        bytes = 0;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            SJournalEntry e;
            e.account = "Bench";
            e.uid = std::to_string(i);
            e.status = "SPAM";
            // The view a check stored: the first 2 kB stand in for it.
            e.storedText = messages[i].substr(0, 2048);
            std::int64_t id = 0;
            batch->Add(e, id);
            if (!copies) continue;
            batch->StartCopy(id);
            for (std::size_t at = 0; at < messages[i].size(); at += kPiece)
                batch->AppendCopy(std::string_view(messages[i]).substr(at, kPiece));
            batch->FinishCopy();
            bytes += static_cast<std::int64_t>(messages[i].size());
        }
        if (!batch->Commit()) state.SkipWithError(batch->Error().c_str());
        batch.reset();

        state.PauseTiming();
        stored = journal->CopyBytes();
        delete journal;
        std::filesystem::remove_all(tmpl);
        state.ResumeTiming();
    }
    state.counters["message_bytes"] = static_cast<double>(bytes);
    state.counters["copy_bytes_on_disk"] = static_cast<double>(stored);
}
BENCHMARK(BM_PendingEntries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
