// How long the header parser takes over a whole message list: a check of
// several accounts or a loaded offline file runs it once per message, 3,000
// messages being a full list.
//
// The texts are synthesised (TOP replies of a realistic shape and spread of
// sizes); when QM_CORPUS_DIR names the SpamAssassin corpus folder, a second
// benchmark parses the first 3,000 real messages stored as retrieval stores
// them.

#include "messages/header_parser.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using namespace quillmere::messages;

namespace {

constexpr int kParserMessages = 3000;
const std::string kOwnAddress = "me@home.example";

std::string ParserWord(std::mt19937& rng) {
    static const char* const words[] = {"offer", "meeting", "re:", "free", "update", "your",
                                        "account", "invoice", "hello", "weekend", "project",
                                        "=?utf-8?q?caf=c3=a9?=", "limited", "time", "report"};
    return words[rng() % std::size(words)];
}

std::string ParserAddress(std::mt19937& rng) {
    return "user" + std::to_string(rng() % 5000) + "@host" + std::to_string(rng() % 300) +
           ".example";
}

// One TOP reply: "+ok" line, a few Received lines, the usual headers with a
// folded recipient list, and ten body lines of a plain or multipart body.
std::string SyntheticStoredText(std::mt19937& rng) {
    std::string s = "+ok " + std::to_string(800 + rng() % 60000) + " octets\r\n";
    s += "return-path: <" + ParserAddress(rng) + ">\r\n";
    for (unsigned i = 0, n = 2 + rng() % 5; i < n; ++i)
        s += "received: from mx" + std::to_string(i) + ".example (mx.example [10.0.0." +
             std::to_string(i) + "])\r\n\tby pop.example with esmtp id " +
             std::to_string(rng()) + ";\r\n\tmon, 06 jan 2003 10:11:12 +0100\r\n";
    s += "from: \"" + ParserWord(rng) + " " + ParserWord(rng) + "\" <" + ParserAddress(rng) + ">\r\n";
    s += "to: " + ParserAddress(rng);
    for (unsigned i = 0, n = rng() % 8; i < n; ++i)
        s += (i % 3 == 2 ? ",\r\n\t" : ", ") + (i == 4 ? kOwnAddress : ParserAddress(rng));
    s += "\r\n";
    if (rng() % 3 == 0) s += "cc: " + ParserAddress(rng) + ", " + ParserAddress(rng) + "\r\n";
    if (rng() % 4 == 0) s += "reply-to: <" + ParserAddress(rng) + ">\r\n";
    s += "subject:";
    for (unsigned i = 0, n = 1 + rng() % 25; i < n; ++i) s += " " + ParserWord(rng);
    s += "\r\ndate: mon, 06 jan 2003 10:11:12 +0100\r\nmessage-id: <" + std::to_string(rng()) +
         "@example>\r\nmime-version: 1.0\r\n";
    if (rng() % 2 == 0) {
        s += "content-type: multipart/alternative; boundary=\"b1\"\r\n\r\n--b1\r\n"
             "content-type: text/plain\r\n\r\n";
    } else {
        s += "content-type: text/plain; charset=us-ascii\r\n\r\n";
    }
    for (int line = 0; line < 10; ++line) {
        for (unsigned i = 0, n = 5 + rng() % 12; i < n; ++i) s += ParserWord(rng) + " ";
        s += "\r\n";
    }
    s += ".\r\n";
    return s;
}

const std::vector<std::string>& SyntheticTexts() {
    static const std::vector<std::string> texts = [] {
        std::mt19937 rng(2003);
        std::vector<std::string> v;
        v.reserve(kParserMessages);
        for (int i = 0; i < kParserMessages; ++i) v.push_back(SyntheticStoredText(rng));
        return v;
    }();
    return texts;
}

// A corpus message as retrieval stores it: lower case, CR LF line ends,
// after the "+ok N octets" line.
std::string AsStored(const std::string& raw) {
    std::string body;
    body.reserve(raw.size() + raw.size() / 32);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\n' && (i == 0 || raw[i - 1] != '\r')) body += '\r';
        body += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (body.size() < 2 || body.compare(body.size() - 2, 2, "\r\n") != 0) body += "\r\n";
    return "+ok " + std::to_string(body.size()) + " octets\r\n" + body;
}

std::vector<std::string> CorpusTexts() {
    namespace fs = std::filesystem;
    std::vector<std::string> texts;
    const char* dir = std::getenv("QM_CORPUS_DIR");
    if (!dir || !*dir) return texts;
    std::vector<fs::path> files;
    std::error_code ec;
    for (const char* group : {"easy-ham-1", "spam-1", "spam-2", "easy-ham-2", "hard-ham-1"})
        for (const auto& e : fs::directory_iterator(fs::path(dir) / group, ec))
            if (e.path().extension() == ".txt") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        if (texts.size() == kParserMessages) break;
        std::ifstream in(f, std::ios::binary);
        texts.push_back(AsStored({std::istreambuf_iterator<char>(in), {}}));
    }
    return texts;
}

void ParseAll(benchmark::State& state, const std::vector<std::string>& texts) {
    if (texts.empty()) {
        state.SkipWithError("no corpus: set QM_CORPUS_DIR to the corpus folder");
        return;
    }
    std::size_t bytes = 0;
    for (const auto& t : texts) bytes += t.size();
    for (auto _ : state) {
        for (const auto& t : texts) {
            SParsedHeader h = ParseStoredText(t, kOwnAddress);
            benchmark::DoNotOptimize(h);
            std::string body = MessageBody(t, false);
            benchmark::DoNotOptimize(body);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["messages"] = static_cast<double>(texts.size());
}

void BM_ParseList_Synthetic(benchmark::State& state) { ParseAll(state, SyntheticTexts()); }
BENCHMARK(BM_ParseList_Synthetic)->Unit(benchmark::kMillisecond);

void BM_ParseList_Corpus(benchmark::State& state) {
    static const std::vector<std::string> texts = CorpusTexts();
    ParseAll(state, texts);
}
BENCHMARK(BM_ParseList_Corpus)->Unit(benchmark::kMillisecond);

// The worst shapes in one 64 KiB text: a recipient list folded over
// thousands of lines with the own address everywhere, and hundreds of
// content parts. Time must grow with the length, not its square.
void BM_ParseLongText(benchmark::State& state) {
    const std::size_t length = static_cast<std::size_t>(state.range(0));
    std::string t = "+ok 65536 octets\r\nreturn-path: <a@b.example>\r\nto: first@x.example,\r\n ";
    while (t.size() < length / 2) t += kOwnAddress + ",\r\n jo" + kOwnAddress + ",\r\n ";
    t += "last@x.example\r\n";
    while (t.size() < length) t += "\ncontent-type: text/plain\r\n\r\nx";
    for (auto _ : state) {
        SParsedHeader h = ParseStoredText(t, kOwnAddress);
        benchmark::DoNotOptimize(h);
        std::string body = MessageBody(t, false);
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_ParseLongText)->RangeMultiplier(4)->Range(4096, 65536)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
