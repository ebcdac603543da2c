// The multi-key search against the plain one-key-at-a-time search it
// replaces: every occurrence of every key, in order of end position, on key
// sets that exercise the automaton's fail links (keys inside keys, shared
// prefixes and suffixes, keys deeper than the table-driven levels, bytes
// above 127 and bytes in no key).

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "identifier/key_search.h"
#include "support/layers.h"

namespace {

using TOccurrence = std::pair<int, std::size_t>;   // key, start

std::vector<TOccurrence> Scanned(const CKeySearch& search, const std::string& text) {
    std::vector<TOccurrence> found;
    search.Scan(text, [&](int key, std::size_t start) {
        found.emplace_back(key, start);
        return true;
    });
    return found;
}

// Every occurrence by brute force, in the order the scan reports them: by
// end position, and at one end the longer key (met earlier on the fail
// chain) first. Equal keys are reported once, under the first of them; an
// empty key not at all.
std::vector<TOccurrence> Expected(const std::vector<std::string>& keys, const std::string& text) {
    std::vector<std::tuple<std::size_t, long, int>> all;   // end, -length, key
    for (std::size_t k = 0; k < keys.size(); ++k) {
        bool repeat = false;
        for (std::size_t j = 0; j < k; ++j) repeat = repeat || keys[j] == keys[k];
        if (repeat || keys[k].empty()) continue;
        for (std::size_t at = text.find(keys[k]); at != std::string::npos;
             at = text.find(keys[k], at + 1))
            all.emplace_back(at + keys[k].size(), -static_cast<long>(keys[k].size()),
                             static_cast<int>(k));
    }
    std::sort(all.begin(), all.end());
    std::vector<TOccurrence> out;
    for (const auto& [end, negLength, key] : all)
        out.emplace_back(key, end - static_cast<std::size_t>(-negLength));
    return out;
}

TEST(KeySearch, FindsEveryOccurrenceOfHandPickedKeys) {
    struct SCase {
        const char* name;
        std::vector<std::string> keys;
        std::string text;
    };
    const SCase cases[] = {
        {"nested keys", {"he", "she", "his", "hers"}, "ushers and his sheep"},
        {"key inside a deeper key", {"abcdefgh", "cde", "defg"}, "xxabcdefghxxcdefgabcdefgh"},
        {"fail link into a deep node", {"aaaab", "aaab"}, "aaaaaaab aaab aab"},
        {"overlapping repeats", {"aa", "aaa"}, "aaaaa"},
        {"same key twice", {"bob", "bob", "ob"}, "bobob"},
        {"bytes above 127 and in no key", {"\xc3\xa9t\xc3\xa9", "t\xc3\xa9"}, "\x01\xc3\xa9t\xc3\xa9\xff t\xc3\xa9"},
        {"key is the whole text", {"john smith <js@example.com>"}, "john smith <js@example.com>"},
        {"nothing found", {"viagra", "casino"}, "a perfectly ordinary letter"},
        {"an empty key is never reported", {"", "ab", ""}, "abab"},
    };
    for (const SCase& c : cases) {
        CKeySearch search;
        search.Build(c.keys);
        EXPECT_EQ(Scanned(search, c.text), Expected(c.keys, c.text)) << c.name;
    }
}

TEST(KeySearch, AgreesWithPlainSearchOnRandomKeysAndTexts) {
    // Small alphabets make keys run into one another, which is what the fail
    // links are for; lengths up to 9 reach well below the table-driven
    // levels.
    std::mt19937 rng(20261213);
    for (int round = 0; round < 300; ++round) {
        const std::string alphabet = round % 3 == 0 ? "ab" : round % 3 == 1 ? "abc" : "abcd \xe9";
        auto randomText = [&](std::size_t length) {
            std::string s;
            for (std::size_t i = 0; i < length; ++i) s += alphabet[rng() % alphabet.size()];
            return s;
        };
        std::vector<std::string> keys;
        const std::size_t keyCount = 1 + rng() % 12;
        for (std::size_t k = 0; k < keyCount; ++k) keys.push_back(randomText(1 + rng() % 9));
        CKeySearch search;
        search.Build(keys);
        const std::string text = randomText(rng() % 200) + "xyz" + randomText(rng() % 50);
        ASSERT_EQ(Scanned(search, text), Expected(keys, text)) << "round " << round;
    }
}

TEST(KeySearch, StopsWhenTheReceiverSaysSo) {
    CKeySearch search;
    search.Build({"ab", "b"});
    std::vector<TOccurrence> found;
    search.Scan("abab", [&](int key, std::size_t start) {
        found.emplace_back(key, start);
        return found.size() < 3;
    });
    EXPECT_EQ(found, (std::vector<TOccurrence>{{0, 0}, {1, 1}, {0, 2}}));
}

TEST(KeySearch, EmptySetFindsNothingAndCanBeRebuilt) {
    CKeySearch search;
    search.Build({});
    EXPECT_TRUE(search.Empty());
    EXPECT_TRUE(Scanned(search, "anything").empty());
    search.Build({"thing"});
    EXPECT_EQ(Scanned(search, "anything"), (std::vector<TOccurrence>{{0, 3}}));
    search.Build({"other"});
    EXPECT_TRUE(Scanned(search, "anything").empty());
}

}  // namespace
