// The learned method's tokens of a message's body: the words of every text
// part decoded (quoted-printable, base64, charsets, HTML), the hosts of its
// links, and the rule that lets a whole message teach what its first lines
// are identified by: the tokens of a message's view (its header and first
// body lines, as a check stores it) are tokens of the whole message too.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>
#include <string>
#include <vector>

#include "identifier/learned_identifier.h"
#include "identifier/learned_tokens.h"
#include "messages/folder_message.h"
#include "support/corpus.h"
#include "support/layers.h"

namespace {

SLearnedSettings BodyTokenKinds() {
    SLearnedSettings s;
    s.headerWords = true;
    s.bodyText = true;
    s.linkHosts = true;
    return s;
}

// A message as a mail folder holds it (CR LF lines), behind the status line
// a stored text has.
std::string BodyTokensCrlf(const std::string& lf) {
    std::string out;
    for (char c : lf) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

std::string BodyTokensWhole(const std::string& message) {
    return FolderMessageStoredText(BodyTokensCrlf(message), INT_MAX, 1 << 20);
}

std::string BodyTokensView(const std::string& message, int lines) {
    return FolderMessageStoredText(BodyTokensCrlf(message), lines, 1 << 16);
}

std::set<std::string> BodyTokensOf(const std::string& stored) {
    CLearnedTokens tokens(BodyTokenKinds(), "");
    const std::vector<std::string> v = tokens.Of(stored, "me@example.org");
    return {v.begin(), v.end()};
}

const char* const kHeader =
    "From: Deals <deals@shop.example>\nTo: me@example.org\nSubject: Offer\n"
    "Message-ID: <m1@shop.example>\nMIME-Version: 1.0\n";

// "<html><body><p>Cheap <b>Watches</b> at <a href=\"http://www.Rolex-Deals.example/x\">
// our shop</a></p><script>hiddenscript()</script></body></html>\n"
const char* const kHtmlBase64 =
    "PGh0bWw+PGJvZHk+PHA+Q2hlYXAgPGI+V2F0Y2hlczwvYj4gYXQgPGEgaHJlZj0iaHR0cDovL3d3\n"
    "dy5Sb2xleC1EZWFscy5leGFtcGxlL3giPm91ciBzaG9wPC9hPjwvcD48c2NyaXB0PmhpZGRlbnNj\n"
    "cmlwdCgpPC9zY3JpcHQ+PC9ib2R5PjwvaHRtbD4K\n";

TEST(LearnedBodyTokens, AreTheWordsAndLinksOfEveryDecodedTextPart) {
    struct SCase {
        const char* name;
        std::string body;   // after the common header lines
        std::vector<std::string> present, absent;
    } cases[] = {
        {"base64 HTML: the text, not the markup or the script; the link's host and domain",
         std::string("Content-Type: text/html; charset=us-ascii\nContent-Transfer-Encoding: base64\n\n") +
             kHtmlBase64,
         {"cheap", "watches", "our", "shop", "url:www.rolex-deals.example", "url:rolex-deals.example"},
         {"href", "hiddenscript", "PGh0bWw", "pgh0bwW", "p>cheap"}},
        {"quoted-printable: escapes, soft line breaks and the charset decoded",
         "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
         "Gr=FC=DFe aus M=FCn=\nchen, sehr g=\n=FCnstig!\n\n",
         {"gr\xC3\xBC\xC3\x9F" "e", "m\xC3\xBCnchen", "g\xC3\xBCnstig!"},
         {"gr", "fc", "m", "chen", "=fc=dfe"}},
        {"multipart: every text part, nested ones too; attachments and images left out",
         "Content-Type: multipart/mixed; boundary=\"outer\"\n\npreamble words\n--outer\n"
         "Content-Type: multipart/alternative; boundary=inner\n\n--inner\n"
         "Content-Type: text/plain\n\nplainpart words\n--inner\nContent-Type: text/html\n\n"
         "<p>htmlpart <i>words</i></p>\n--inner--\n--outer\n"
         "Content-Type: text/plain\nContent-Disposition: attachment; filename=a.txt\n\nattachedtext\n"
         "--outer\nContent-Type: image/gif\nContent-Transfer-Encoding: base64\n\nR0lGODlhAQABAAAAACw=\n"
         "--outer\nContent-Type: text/plain\n\nlastpart words\n--outer--\n",
         {"plainpart", "htmlpart", "words", "lastpart"},
         {"preamble", "attachedtext", "r0lgodlhaqabaaaaacw"}},
        {"links: schemes, www names, a user name before the host, an address",
         "Content-Type: text/plain\n\nsee https://Login.Bank.example.co.uk/x and www.promo.example, "
         "http://trusted.example@evil.example/ and ftp://192.0.2.7/file, not mailto://x.example\n\n",
         {"url:login.bank.example.co.uk", "url:example.co.uk", "url:www.promo.example",
          "url:promo.example", "url:evil.example", "url:192.0.2.7"},
         {"url:trusted.example", "url:co.uk", "url:bank.example.co.uk", "url:x.example", "url:0.2.7"}},
        {"no MIME at all: the body is plain text; its header fields stay header words",
         "\nhello there, plain words\n\n",
         {"hello", "there", "plain", "words", "subject:offer", "from:shop.example"},
         {"[Body: Empty]"}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::set<std::string> t = BodyTokensOf(BodyTokensWhole(kHeader + c.body));
        for (const std::string& p : c.present) EXPECT_TRUE(t.count(p)) << "missing " << p;
        for (const std::string& a : c.absent) EXPECT_FALSE(t.count(a)) << "unexpected " << a;
    }
}

TEST(LearnedBodyTokens, AStoredTextInItsOwnCaseAndLoweredGiveTheSameWords) {
    // Only base64 depends on case: a lowered text's base64 says nothing.
    const std::string message = BodyTokensWhole(std::string(kHeader) +
                                                "Content-Type: text/plain\n\nMixed CASE Words, "
                                                "https://WWW.Example.ORG/Path\n\n");
    std::string lowered = message;
    for (char& ch : lowered) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    EXPECT_EQ(BodyTokensOf(message), BodyTokensOf(lowered));

    const std::string base64 = BodyTokensWhole(
        std::string(kHeader) + "Content-Type: text/html\nContent-Transfer-Encoding: base64\n\n" + kHtmlBase64);
    std::string base64Lowered = base64;
    for (char& ch : base64Lowered) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    const std::set<std::string> fromLowered = BodyTokensOf(base64Lowered);
    EXPECT_TRUE(BodyTokensOf(base64).count("watches"));
    EXPECT_FALSE(fromLowered.count("watches"));
    // Nothing of the noise a lowered base64 would decode to.
    const std::set<std::string> headerOnly = BodyTokensOf(BodyTokensWhole(std::string(kHeader) +
                                                           "Content-Type: text/html\n\n"));
    EXPECT_EQ(fromLowered, headerOnly);
}

// Every token of every view of `message` (1 to `maxLines` body lines, and
// the 10 a check takes) is a token of the whole message.
void ExpectViewsInWhole(const std::string& message, int maxLines, const std::string& name) {
    const std::set<std::string> whole = BodyTokensOf(BodyTokensWhole(message));
    for (int lines = 0; lines <= maxLines; ++lines) {
        const std::set<std::string> view = BodyTokensOf(BodyTokensView(message, lines));
        for (const std::string& t : view)
            EXPECT_TRUE(whole.count(t)) << name << ": the view of " << lines << " lines holds \"" << t
                                        << "\", the whole message does not";
    }
}

TEST(LearnedBodyTokens, TheTokensOfAViewAreTokensOfTheWholeMessage) {
    struct SCase {
        const char* name;
        std::string body;
    } cases[] = {
        // Every cut lies inside something: a base64 group, a word, a tag, a
        // link, a soft line break, an entity, a multibyte character.
        {"base64 HTML cut anywhere", std::string("Content-Type: text/html\nContent-Transfer-Encoding: base64\n\n") +
                                         kHtmlBase64},
        {"quoted-printable words over soft line breaks",
         "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
         "caf=C3=\n=A9 wonder=\nful offer=\nings http://www.lo=\nng-link.example/ here\n"
         "more words &amp; x\n"},
        {"HTML over lines, a tag and an entity cut",
         "Content-Type: text/html\n\n<p>first<b\n>bold</b>text &nb\nsp; <a href=\"http://short.example\n"
         "/page\">go</a> www.split\n.example done\n<style>\nhidden { }\n</style>after style\n"},
        {"a later part, and a From: line the header lacks",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nfirst part\n"
         "--b\nContent-Type: message/rfc822\n\nFrom: someone@forwarded.example\nSubject: inner\n\n"
         "inner words\n--b\nContent-Type: text/plain\n\nthird part words\n--b--\n"},
    };
    // The header lacks a Date and a Cc: a whole message's body must not lend
    // them (the forwarded message's "From:" above shows it for the sender).
    const std::string header = "To: me@example.org\nSubject: Offer\nMIME-Version: 1.0\n";
    for (const SCase& c : cases) ExpectViewsInWhole(header + c.body, 14, c.name);
    ExpectViewsInWhole("Subject: no sender\nContent-Type: text/plain\n\nbody\nFrom: a@b.example\nthe end\n", 4,
                       "a body line that looks like a header");
}

TEST(LearnedBodyTokens, TheTokensOfEveryCorpusViewAreTokensOfTheWholeMessage) {
    if (!CCorpus::Available()) GTEST_SKIP() << CCorpus::UnavailableReason();
    // Every tenth message of each group keeps the test short; they have
    // every kind of MIME layout, charset and HTML the corpus holds.
    int checked = 0, failed = 0;
    for (const std::string& group : CCorpus::Groups()) {
        const std::vector<SCorpusMessage> messages = CCorpus::Load(group);
        for (std::size_t i = 0; i < messages.size(); i += 10) {
            const std::string crlf = BodyTokensCrlf(messages[i].text);
            const std::set<std::string> whole =
                BodyTokensOf(FolderMessageStoredText(crlf, INT_MAX, 512 * 1024));
            const std::set<std::string> view = BodyTokensOf(FolderMessageStoredText(crlf, 10, 1 << 16));
            ++checked;
            for (const std::string& t : view) {
                if (whole.count(t)) continue;
                if (++failed <= 5)
                    ADD_FAILURE() << messages[i].file << ": its view holds \"" << t << "\", the whole does not";
                break;
            }
        }
    }
    EXPECT_GT(checked, 500);
    EXPECT_EQ(failed, 0);
}

}  // namespace
