// Replays stored inputs through the fuzz targets' entry points, without
// libFuzzer: every file that once crashed a target (fuzz/regressions/TARGET/)
// and its seed inputs (fuzz/corpus/TARGET/) run on every test run, under the
// test build's sanitizers, like the rows of a table.
//
//   fuzz_replay TARGET FOLDER_OR_FILE...
//
// A missing folder counts as empty. Exit status 0 when every input ran
// through, 2 on a usage error; a crash ends the program as it would end the
// fuzzer.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#define QM_FUZZ_TARGET(name) extern "C" int QmFuzz_##name(const std::uint8_t* data, std::size_t size);
#include "fuzz_targets.inc"
#undef QM_FUZZ_TARGET

namespace {

struct SReplayTarget {
    const char* name;
    int (*entry)(const std::uint8_t*, std::size_t);
};

const SReplayTarget kTargets[] = {
#define QM_FUZZ_TARGET(name) {#name, &QmFuzz_##name},
#include "fuzz_targets.inc"
#undef QM_FUZZ_TARGET
};

bool ReplayFile(const SReplayTarget& target, const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("%s: %s (%zu bytes)\n", target.name, path.filename().c_str(), bytes.size());
    std::fflush(stdout);
    target.entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_replay TARGET FOLDER_OR_FILE...\n");
        return 2;
    }
    const SReplayTarget* target = nullptr;
    for (const SReplayTarget& t : kTargets)
        if (std::strcmp(t.name, argv[1]) == 0) target = &t;
    if (!target) {
        std::fprintf(stderr, "unknown fuzz target '%s'\n", argv[1]);
        return 2;
    }
    int replayed = 0;
    bool ok = true;
    for (int i = 2; i < argc; ++i) {
        const std::filesystem::path where(argv[i]);
        std::error_code ec;
        if (std::filesystem::is_regular_file(where, ec)) {
            ok = ReplayFile(*target, where) && ok;
            ++replayed;
            continue;
        }
        if (!std::filesystem::is_directory(where, ec)) continue;
        // In name order, so that a failing run names the same input first.
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(where, ec))
            if (entry.is_regular_file()) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            ok = ReplayFile(*target, file) && ok;
            ++replayed;
        }
    }
    std::printf("%s: %d inputs replayed\n", target->name, replayed);
    return ok ? 0 : 1;
}
