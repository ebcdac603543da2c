#pragma once
// The tokens of one message for the learned identification method:
//   - the strings extraction offers for its header in the identifying pass
//     (patterns such as "[From: Not In ReturnPath]", the subject's words);
//   - optionally the words of chosen header lines prefixed by the header's
//     name ("subject:free", "from:example.com");
//   - the body: either the extraction's words of it (the last MIME part,
//     from its last tag on), or, with bodyText, the words of every text part
//     decoded (quoted-printable and base64 undone, the charset turned into
//     UTF-8, HTML turned into its text), and with linkHosts "url:" and the
//     host name of every link ("url:www.example.com" and the domain it
//     belongs to, "url:example.com").
// Every token counts once per message, so the result holds no repeats (in
// the order the tokens were first met). Words are ASCII lower case, so a
// text stored in its own case and one stored lowered give the same tokens
// (except base64 parts, which a lowered text has lost).
//
// With bodyText the tokens of a message cut short (the header and its first
// lines, as a check stores it) are tokens of the whole message too: the body
// is read part by part from the start, and a word or a link running into the
// end of a part's text is left out, since it may be cut. So a message learnt
// whole counts every token its first lines will be identified by.
//
// Works from the stored text alone (plus the address of the account the
// message came from), so the same tokens come from a listed row, an offline
// file, a mail folder or a corpus message.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sheet/sheet.h"
#include "identifier/extraction.h"
#include "identifier/learned_scoring.h"
#include "identifier/layer.h"

namespace quillmere::identifier {

class CLearnedTokens {
public:
    // `ignoredText` is the ignored-words text the keyword method filters with;
    // the same strings are left out here (header words aside).
    explicit CLearnedTokens(bool headerWords, const std::string& ignoredText = "");
    // The token kinds the settings name (headerWords, bodyText, linkHosts).
    CLearnedTokens(const SLearnedSettings& kinds, const std::string& ignoredText);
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
    // The "url:" tokens of the links in `text` (plain or HTML): the host
    // of every http, https or ftp address and of every "www." name, lower
    // case, and the domain it belongs to (its last two labels, or three
    // where the second last is short, as in "example.co.uk"). A name that
    // runs into the end of `text` is left out unless `text` is `complete`
    // (not cut short).
    static void ForEachLinkHost(std::string_view text, const FVisit& visit, bool complete = false);

private:
    void ForEachBodyToken(const std::string& stored);

    bool headerWords_;
    bool bodyText_ = false;
    bool linkHosts_ = false;
    std::string word_;     // the body word being offered
    std::string header_;   // the lowered header section of the message
    // Extraction looks the account up by the row's For name; the name given
    // here is the account's address itself, so the look-up is that name.
    CExtraction extraction_;
    const FVisit* visit_ = nullptr;
    std::unordered_set<std::string_view> seen_;   // kept for its buckets
    std::vector<bool> repeat_;
};

}  // namespace quillmere::identifier
