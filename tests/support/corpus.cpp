/*
 * Finds the SpamAssassin corpus folder, loads its messages group by group, and rewrites a raw
 * message into the form retrieval stores. Dir and Available resolve the folder from the
 * environment each time they are called. Load reads one message per file stem, preferring the raw
 * .txt file and falling back to the "text" field of the JSON copy. AsRetrieved and
 * AsRetrievedOriginal share Retrieved, which differs only in lowering case and in the "+ok"/"+OK"
 * prefix.
 */
#include "support/corpus.h"

#include "support/json_reader.h"

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include "support/layers.h"

namespace {

bool IsDir(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Tries QM_CORPUS_DIR first, then XDG_CACHE_HOME, then HOME/.cache; an empty value counts as
// unset. With none of them set it returns "", which makes Available false.
std::string FindDir() {
    if (const char* d = std::getenv("QM_CORPUS_DIR"); d && *d) return d;
    // The cache folder scripts/test uses by default.
    std::string cache;
    if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) {
        cache = x;
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        cache = std::string(h) + "/.cache";
    } else {
        return "";
    }
    return cache + "/quillmere/corpus/package/data";
}

bool ReadFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A short or empty file still counts as read; only a stream error fails.
    return !in.bad();
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string CCorpus::Dir() { return FindDir(); }

bool CCorpus::Available() {
    std::string dir = Dir();
    // Only spam-1 and easy-ham-1 are checked; a missing other group shows up later as a failure in
    // Load.
    return !dir.empty() && IsDir(dir + "/spam-1") && IsDir(dir + "/easy-ham-1");
}

std::string CCorpus::UnavailableReason() {
    if (Available()) return "";
    return "no SpamAssassin corpus at '" + Dir() +
           "' (set QM_CORPUS_DIR; scripts/test fetches it)";
}

const std::vector<std::string>& CCorpus::Groups() {
    static const std::vector<std::string> groups = {"easy-ham-1", "easy-ham-2", "hard-ham-1",
                                                    "spam-1", "spam-2"};
    return groups;
}

std::vector<SCorpusMessage> CCorpus::Load(const std::string& group) {
    std::vector<SCorpusMessage> messages;
    const std::string dir = Dir();
    // An empty `group` means all five groups, in the order Groups gives.
    std::vector<std::string> groups = group.empty() ? Groups() : std::vector<std::string>{group};
    for (const std::string& g : groups) {
        DIR* d = ::opendir((dir + "/" + g).c_str());
        if (!d) {
            ADD_FAILURE() << "no corpus group folder " << dir << "/" << g;
            continue;
        }
        // One entry per message stem; the raw .txt wins over the .json copy.
        std::vector<std::string> stems;
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            // "." and ".." end in neither suffix and are skipped. For example, "00042.abc.txt" and
            // "00042.abc.json" both give the stem "00042.abc", and unique then keeps one.
            if (EndsWith(name, ".txt")) stems.push_back(name.substr(0, name.size() - 4));
            else if (EndsWith(name, ".json")) stems.push_back(name.substr(0, name.size() - 5));
        }
        ::closedir(d);
        std::sort(stems.begin(), stems.end());
        stems.erase(std::unique(stems.begin(), stems.end()), stems.end());
        for (const std::string& stem : stems) {
            SCorpusMessage m;
            m.group = g;
            // The id is the stem up to its first dot, so "00042.abc" gives "00042".
            m.id = stem.substr(0, stem.find('.'));
            // A prefix test: a group counts as spam only when its name starts with "spam".
            m.isSpam = g.rfind("spam", 0) == 0;
            const std::string base = dir + "/" + g + "/" + stem;
            if (ReadFile(base + ".txt", m.text)) {
                m.file = g + "/" + stem + ".txt";
            } else {
                std::string json, error;
                m.file = g + "/" + stem + ".json";
                if (!ReadFile(base + ".json", json) ||
                    !CJsonReader::TopLevelString(json, "text", m.text, &error)) {
                    ADD_FAILURE() << "cannot read the corpus message " << m.file << " " << error;
                    // An unreadable message fails the test but is left out, and loading goes on
                    // with the next stem.
                    continue;
                }
            }
            messages.push_back(std::move(m));
        }
    }
    return messages;
}

namespace {

std::string Retrieved(const std::string& raw, bool lowered) {
    std::string body;
    body.reserve(raw.size() + raw.size() / 32 + 2);
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        // A CR is added only before an LF that does not already have one, and a lone CR stays as
        // it is. For example, "A\nB" becomes "a\r\nb", and the ending CR LF added below makes 6
        // octets.
        if (c == '\n' && (i == 0 || raw[i - 1] != '\r')) body += '\r';
        // Only ASCII A-Z are lowered; bytes of 0x80 and above pass through unchanged.
        if (lowered && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        body += c;
    }
    // An empty message stays empty, giving "+ok 0 octets\r\n" alone.
    if (!body.empty() && !EndsWith(body, "\r\n")) body += "\r\n";
    return (lowered ? "+ok " : "+OK ") + std::to_string(body.size()) + " octets\r\n" + body;
}

}  // namespace

std::string CCorpus::AsRetrieved(const std::string& raw) { return Retrieved(raw, true); }

std::string CCorpus::AsRetrievedOriginal(const std::string& raw) { return Retrieved(raw, false); }
