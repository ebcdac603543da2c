#pragma once
// The tokens of one message for the learned identification method: the
// strings extraction offers for it in the identifying pass (patterns such
// as "[From: Not In ReturnPath]" and keywords), optionally with the words of
// chosen header lines prefixed by the header's name ("subject:free",
// "from:example.com"). Every token counts once per message, so the result
// holds no repeats (in the order the tokens were first met).
//
// Works from the stored text alone (plus the address of the account the
// message came from), so the same tokens come from a listed row, an offline
// file or a corpus message.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sheet/sheet.h"
#include "identifier/extraction.h"

class CLearnedTokens {
public:
    // `ignoredText` is the ignored-words text the keyword method filters with;
    // the same strings are left out here.
    explicit CLearnedTokens(bool headerWords, const std::string& ignoredText = "");
    CLearnedTokens(const CLearnedTokens&) = delete;
    CLearnedTokens& operator=(const CLearnedTokens&) = delete;

    // `stored` is the stored text (the lowered TOP reply); `accountAddress`
    // the account's address, lower case, or "" when unknown.
    std::vector<std::string> Of(const std::string& stored, const std::string& accountAddress);
    // The same tokens as they are met, repeats included, without making a
    // string of each: `visit` gets a view that is valid during the call.
    // Of() is this plus dropping the repeats.
    using FVisit = std::function<void(std::string_view)>;
    void ForEach(const std::string& stored, const std::string& accountAddress, const FVisit& visit);

    // The header lines whose words are taken (by lower-case name).
    static const std::vector<std::string>& HeaderNames();
    // The words of the header section of `stored`, as "name:word".
    static void AddHeaderWords(const std::string& stored, std::vector<std::string>& out);
    static void ForEachHeaderWord(const std::string& stored, const FVisit& visit);

private:
    std::string AccountName(const std::string& accountAddress);

    bool headerWords_;
    // One row per account address met: extraction looks the account up by
    // name, and the name used here is the address itself.
    CSheet accounts_;
    std::unordered_map<std::string, int> accountRows_;
    CExtraction extraction_;
    const FVisit* visit_ = nullptr;
    std::unordered_set<std::string_view> seen_;   // kept for its buckets
    std::vector<bool> repeat_;
};
