// The SASL pieces of the POP3 log-in, against vectors worked out
// independently (Python's base64 module) and the examples of the RFCs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/sasl.h"
#include "support/layers.h"

namespace {

// Covers every padding case: inputs of 0 to 6 bytes give 0, 2 or 1 "=" signs. The five-byte entry
// adds NUL and high bytes, which must survive the round trip.
TEST(Sasl, Base64RoundTripsKnownVectors) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xFF\xFE\x01\x80", 5), "AP/+AYA="},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(CSasl::Base64Encode(bytes), text);
        // Starting from "stale" shows that a successful decode replaces the output rather than
        // appending to it.
        std::string back = "stale";
        ASSERT_TRUE(CSasl::Base64Decode(text, back)) << text;
        EXPECT_EQ(back, bytes) << text;
    }
}

TEST(Sasl, Base64DecodeRefusesMalformedText) {
    // The decoder is strict: length must be a multiple of four, "=" may appear only as final
    // padding, and no blanks or line ends are allowed. The URL-safe letters "-" and "_" and bytes
    // above 0x7F are refused, as is a second block after padding.
    for (const char* bad : {"Zg=", "Zg", "Z===", "=Zg=", "Zg=a", "Zm9v Yg==", " Zm9v", "Zm9v\n", "Zm9-", "Zm9_",
                            "Zg==Zg==", "Zm9v\x80\x80\x80\x80"}) {
        std::string out = "stale";
        EXPECT_FALSE(CSasl::Base64Decode(bad, out)) << bad;
        // A failed decode leaves the output empty, never a partial result.
        EXPECT_TRUE(out.empty()) << bad;
    }
}

TEST(Sasl, PlainResponse) {
    std::string r;
    // SASL PLAIN separates its fields with NUL bytes, so user names and passwords with "@", blanks
    // and other punctuation must pass unchanged.
    ASSERT_TRUE(CSasl::PlainResponse("jsmith@example.com", "p@ss w0rd", r));
    EXPECT_EQ(r, "AGpzbWl0aEBleGFtcGxlLmNvbQBwQHNzIHcwcmQ=");
    // Multi-byte UTF-8 in both the user and the password is encoded byte for byte.
    ASSERT_TRUE(CSasl::PlainResponse("j\xC3\xB6rg", "Gr\xC3\xBC\xC3\x9F" "e \xE5\xAF\x86", r));
    EXPECT_EQ(r, "AGrDtnJnAEdyw7zDn2Ug5a+G");
    // A NUL inside the user or password would shift the PLAIN field boundaries, so such a call
    // fails.
    EXPECT_FALSE(CSasl::PlainResponse(std::string("a\0b", 3), "pw", r));
    EXPECT_FALSE(CSasl::PlainResponse("user", std::string("p\0w", 3), r));
    // A failure also clears the response left over from the earlier successful call.
    EXPECT_TRUE(r.empty());
}

TEST(Sasl, XOAuth2Response) {
    std::string r;
    ASSERT_TRUE(CSasl::XOAuth2Response("someuser@example.com", "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg", r));
    EXPECT_EQ(r,
              "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNrQmhkSFJoZG1se"
              "mRHRXVZMjl0Q2cBAQ==");
    // The 0x01 byte separates the XOAUTH2 fields. One inside the user or token, or a NUL in the
    // token, makes the call fail and empties the response.
    EXPECT_FALSE(CSasl::XOAuth2Response("user\x01", "token", r));
    EXPECT_FALSE(CSasl::XOAuth2Response("user", "tok\x01" "en", r));
    EXPECT_FALSE(CSasl::XOAuth2Response("user", std::string("t\0", 2), r));
    EXPECT_TRUE(r.empty());
}

TEST(Sasl, OAuthBearerResponse) {
    std::string r;
    // OAUTHBEARER carries the host and port as well as the user and token.
    ASSERT_TRUE(CSasl::OAuthBearerResponse("user@example.com", "server.example.com", 995,
                                           "vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg==", r));
    EXPECT_EQ(r,
              "bixhPXVzZXJAZXhhbXBsZS5jb20sAWhvc3Q9c2VydmVyLmV4YW1wbGUuY29tAXBvcnQ9OTk1AWF1dGg9QmVhcmVyIHZGOWRmdD"
              "RxbVRjMk52YjNSbGNrQmhkSFJoZG1semRHRXVZMjl0Q2c9PQEB");
    // "=" and "," in the user name are escaped in the GS2 header.
    ASSERT_TRUE(CSasl::OAuthBearerResponse("a=b,c", "pop.example.com", 110, "t", r));
    // A "=" in the user name becomes "=3D" and a "," becomes "=2C", so the GS2 header cannot be
    // split at the wrong place.
    EXPECT_EQ(r, "bixhPWE9M0RiPTJDYywBaG9zdD1wb3AuZXhhbXBsZS5jb20BcG9ydD0xMTABYXV0aD1CZWFyZXIgdAEB");
    // Only ports 1 to 65535 are accepted; 0, a negative value and 65536 are refused.
    for (int port : {0, -1, 65536}) EXPECT_FALSE(CSasl::OAuthBearerResponse("u", "h", port, "t", r)) << port;
    // The same separator byte is refused in the host, and a NUL is refused in the token.
    EXPECT_FALSE(CSasl::OAuthBearerResponse("u", "h\x01", 110, "t", r));
    EXPECT_FALSE(CSasl::OAuthBearerResponse("u", "h", 110, std::string("t\0", 2), r));
    EXPECT_TRUE(r.empty());
}

// POP3 limits an AUTH line to 255 bytes including CRLF, and AuthLines decides from that whether
// the initial response can ride on the command.
TEST(Sasl, AuthLinesKeepTheCommandWithin255Bytes) {
    // "AUTH PLAIN " is 11 bytes and CRLF 2, so 242 response bytes still fit.
    const std::string fits(242, 'A');
    SSaslAuthLines lines = CSasl::AuthLines("PLAIN", fits);
    EXPECT_EQ(lines.command, "AUTH PLAIN " + fits);
    // 11 + 242 + 2 = 255, so a response that fits exactly stays on the command line.
    EXPECT_EQ(lines.command.size() + 2, CSasl::kMaxAuthLine);
    EXPECT_TRUE(lines.response.empty());

    // One byte more and the command goes out bare, with the response held back to be sent as a
    // separate line.
    lines = CSasl::AuthLines("PLAIN", fits + "A");
    EXPECT_EQ(lines.command, "AUTH PLAIN");
    EXPECT_EQ(lines.response, fits + "A");

    lines = CSasl::AuthLines("XOAUTH2", "");
    // An empty initial response is sent as "=", which SASL uses to tell it apart from no response
    // at all.
    EXPECT_EQ(lines.command, "AUTH XOAUTH2 =");
    EXPECT_TRUE(lines.response.empty());
}

// The mechanism list is upper-cased and deduplicated without regard to case, keeping first-seen
// order. Tabs, runs of blanks and a trailing CRLF are tolerated. Names with characters outside the
// allowed set, or longer than 20 characters, are dropped silently. The keyword must be exactly
// SASL, in any case, as the first word.
TEST(Sasl, ParseSaslCapability) {
    struct SCase {
        const char* line;
        bool isSasl;
        std::vector<std::string> mechanisms;
    };
    const std::vector<SCase> cases = {
        {"SASL PLAIN XOAUTH2 OAUTHBEARER", true, {"PLAIN", "XOAUTH2", "OAUTHBEARER"}},
        {"sasl  plain\tScram-SHA-256\r\n", true, {"PLAIN", "SCRAM-SHA-256"}},
        {"SASL PLAIN plain LOGIN PLAIN", true, {"PLAIN", "LOGIN"}},
        {"SASL", true, {}},
        {"SASL PL@IN THIS-NAME-IS-LONGER-THAN-20 CRAM-MD5", true, {"CRAM-MD5"}},
        {"SASLX PLAIN", false, {}},
        {"USER", false, {}},
        {" ", false, {}},
        {"IMPLEMENTATION SASL PLAIN", false, {}},
    };
    for (const SCase& c : cases) {
        // Starting from "stale" shows that the list is replaced in every case, including those
        // where the line is not a SASL line.
        std::vector<std::string> m = {"stale"};
        EXPECT_EQ(CSasl::ParseSaslCapability(c.line, m), c.isSasl) << c.line;
        EXPECT_EQ(m, c.mechanisms) << c.line;
    }
    const std::vector<std::string> offered = {"PLAIN", "XOAUTH2"};
    // HasMechanism compares whole names without regard to case, so a prefix such as "PLAI" does
    // not match.
    EXPECT_TRUE(CSasl::HasMechanism(offered, "xoauth2"));
    EXPECT_FALSE(CSasl::HasMechanism(offered, "OAUTHBEARER"));
    EXPECT_FALSE(CSasl::HasMechanism(offered, "PLAI"));
}

// A challenge is "+" with an optional blank and base64, with the trailing CRLF stripped before
// decoding.
TEST(Sasl, DecodeChallenge) {
    const std::string json = R"({"status":"401","schemes":"bearer","scope":"https://mail.google.com/"})";
    std::string d;
    ASSERT_TRUE(CSasl::DecodeChallenge(
        "+ eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIiwic2NvcGUiOiJodHRwczovL21haWwuZ29vZ2xlLmNvbS8ifQ==\r\n", d));
    EXPECT_EQ(d, json);
    // Readable ASCII passes through ChallengeText untouched.
    EXPECT_EQ(CSasl::ChallengeText(d), json);

    // A bare "+", with or without a blank or a CRLF, is a valid empty challenge: the result is
    // true and the output is empty.
    for (const char* empty : {"+", "+ ", "+ \r\n"}) {
        d = "stale";
        EXPECT_TRUE(CSasl::DecodeChallenge(empty, d)) << empty;
        EXPECT_TRUE(d.empty());
    }
    // Rejected inputs are: no line, a "-ERR", "+OK" with no blank, text that is not base64, and
    // malformed padding. Each one clears the output.
    for (const char* bad : {"", "-ERR no", "+OK", "+ not base64!", "+ Zg="}) {
        d = "stale";
        EXPECT_FALSE(CSasl::DecodeChallenge(bad, d)) << bad;
        EXPECT_TRUE(d.empty());
    }
}

TEST(Sasl, ChallengeTextIsSafeToShow) {
    // Tab, CR, LF and NUL each become a blank, and each byte of the two-byte UTF-8 sequence
    // becomes "?". The 9 input bytes therefore give 9 output characters.
    EXPECT_EQ(CSasl::ChallengeText(std::string("a\tb\r\n\0c\xC3\xA9", 9)), "a b   c??");
    const std::string longText(400, 'x');
    // Text longer than 300 characters is cut to 300 and "..." is appended, so 400 characters show
    // as 303.
    EXPECT_EQ(CSasl::ChallengeText(longText), std::string(300, 'x') + "...");
}

}  // namespace
