// How an account row's Host, Security and Certificate cells turn into the
// connection the session makes.

#include "accounts/connection_settings.h"

#include <gtest/gtest.h>
#include "support/layers.h"

namespace {

// A pin in its stored form: 'sha256:' followed by 64 hex digits. The pin test refuses 63 digits or
// a digit that is not hex.
const std::string kSettingsPin = "sha256:" + std::string(64, 'a');

}  // namespace

// Each case gives the Host and Security cells and the host, port and security the resolver must
// return.
TEST(ConnectionSettingsTest, PortAndSecurityFollowTheDefaultsTable) {
    const struct {
        const char* host;
        const char* security;
        const char* wantHost;
        int port;
        ESecurity want;
    } cases[] = {
        // No setting chosen: the port decides, and only 110 is not TLS.
        {"pop.example.org", "", "pop.example.org", 995, ESecurity::Tls},
        {"pop.example.org:995", "", "pop.example.org", 995, ESecurity::Tls},
        {"pop.example.org:110", "", "pop.example.org", 110, ESecurity::StartTls},
        {"pop.example.org:143", "", "pop.example.org", 143, ESecurity::Tls},
        // A chosen setting without a port takes its own port.
        {"pop.example.org", "TLS", "pop.example.org", 995, ESecurity::Tls},
        {"pop.example.org", "STARTTLS", "pop.example.org", 110, ESecurity::StartTls},
        {"pop.example.org", "None (plain text)", "pop.example.org", 110, ESecurity::None},
        // A port in the Host cell always wins over the setting's own.
        {"pop.example.org:143", "TLS", "pop.example.org", 143, ESecurity::Tls},
        {"pop.example.org:143", "STARTTLS", "pop.example.org", 143, ESecurity::StartTls},
        {"pop.example.org:143", "None (plain text)", "pop.example.org", 143, ESecurity::None},
        {"pop.example.org:110", "TLS", "pop.example.org", 110, ESecurity::Tls},
        {"pop.example.org:995", "None (plain text)", "pop.example.org", 995, ESecurity::None},
        // Cells typed by hand: any case, blanks around.
        {"h", " starttls ", "h", 110, ESecurity::StartTls},
        {"h", "none", "h", 110, ESecurity::None},
        {"h", "NONE (PLAIN TEXT)", "h", 110, ESecurity::None},
        // Anything else is no reason to send a password readable.
        {"h", "plain", "h", 995, ESecurity::Tls},
        {"h", "ssl", "h", 995, ESecurity::Tls},
        // IPv6 literals, bare or bracketed.
        {"::1", "", "::1", 995, ESecurity::Tls},
        {"[::1]", "", "::1", 995, ESecurity::Tls},
        {"[::1]:110", "", "::1", 110, ESecurity::StartTls},
        {"[fe80::1]:1995", "None (plain text)", "fe80::1", 1995, ESecurity::None},
    };
    for (const auto& c : cases) {
        // An empty Certificate cell, so only host and security are under test.
        const auto s = ResolveConnection(c.host, c.security, "");
        ASSERT_TRUE(s) << c.host << " / " << c.security;
        EXPECT_EQ(s->host, c.wantHost) << c.host;
        EXPECT_EQ(s->port, c.port) << c.host << " / " << c.security;
        EXPECT_EQ(s->security, c.want) << c.host << " / " << c.security;
        // Encrypted is true for TLS and STARTTLS alike and false only for None.
        EXPECT_EQ(s->Encrypted(), c.want != ESecurity::None);
    }
}

// Every cell here fails both ResolveConnection and SplitHostCell, and a failed split writes
// neither output, so 'kept' and 7 survive. The two calls after the loop bound the port range: 1
// and 65535 resolve, while 0 and 65536 fail.
TEST(ConnectionSettingsTest, UnusableHostCellsGiveNoConnection) {
    for (const char* host : {"", ":110", "h:", "h:0", "h:65536", "h:99999999", "h:x", "h:+110",
                             "h: 110", "h:-1", "[::1", "[::1]x", "[::1]:", "[]:110", "[]"}) {
        EXPECT_FALSE(ResolveConnection(host, "TLS", "")) << host;
        std::string h = "kept";
        int port = 7;
        EXPECT_FALSE(SplitHostCell(host, h, port)) << host;
        EXPECT_EQ(h, "kept");
        EXPECT_EQ(port, 7);
    }
    EXPECT_TRUE(ResolveConnection("h:65535", "", ""));
    EXPECT_TRUE(ResolveConnection("h:1", "", ""));
}

// A cell without a port splits with port 0. Joining brackets an IPv6 host only when a port follows
// and leaves it bare with port 0, so each cell comes back exactly as typed.
TEST(ConnectionSettingsTest, HostCellsSplitAndJoinBack) {
    const struct {
        const char* cell;
        const char* host;
        int port;
    } cases[] = {{"h", "h", 0},
                 {"h:995", "h", 995},
                 {"127.0.0.1:65535", "127.0.0.1", 65535},
                 {"[::1]:110", "::1", 110},
                 {"[fe80::1%eth0]:995", "fe80::1%eth0", 995},
                 {"::1", "::1", 0},   // a bare IPv6 literal is all host
                 {"2001:db8::25", "2001:db8::25", 0}};
    for (const auto& c : cases) {
        std::string host;
        int port = -1;
        ASSERT_TRUE(SplitHostCell(c.cell, host, port)) << c.cell;
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(JoinHostCell(host, port), c.cell);
    }
    EXPECT_EQ(JoinHostCell("::1", 0), "::1");
}

TEST(ConnectionSettingsTest, ThePinIsTakenInItsStoredFormAndOnlyForEncryptedConnections) {
    // The colon-separated form: upper-case 'SHA256' and 32 bytes of 'AB' joined by colons.
    const std::string colons = [] {
        std::string s = "SHA256:";
        for (int i = 0; i < 32; ++i) s += i ? ":AB" : "AB";
        return s;
    }();
    // The same digest in stored form: lower case and without colons.
    const std::string abPin = "sha256:" + [] {
        std::string s;
        for (int i = 0; i < 32; ++i) s += "ab";
        return s;
    }();
    const struct {
        std::string cell;
        const char* security;
        std::string pin;
    } cases[] = {
        {kSettingsPin, "TLS", kSettingsPin},
        {kSettingsPin, "STARTTLS", kSettingsPin},
        {kSettingsPin, "None (plain text)", ""},      // nothing to check in plain text
        {"  " + colons + "\t", "TLS", abPin},  // as openssl prints it, any case
        {"", "TLS", ""},
        {"sha256:" + std::string(63, 'a'), "TLS", ""},        // one digit short
        {"sha256:" + std::string(63, 'a') + "g", "TLS", ""},  // not hex
        {"sha1:" + std::string(64, 'a'), "TLS", ""},
        {colons.substr(0, colons.size() - 3) + "AB:", "TLS", ""},  // a colon at the end
    };
    // The connection still resolves for every case; a pin that is refused, or not used because the
    // connection is plain text, only leaves pinnedFingerprint empty.
    for (const auto& c : cases) {
        const auto s = ResolveConnection("h", c.security, c.cell);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->pinnedFingerprint, c.pin) << c.cell;
    }
}

// SecurityText and ParseSecurity round-trip each setting. Parsing ignores case, and an empty or
// unknown text gives no setting.
TEST(ConnectionSettingsTest, SecurityTextsReadBackAsTheirSetting) {
    for (ESecurity s : {ESecurity::Tls, ESecurity::StartTls, ESecurity::None})
        EXPECT_EQ(ParseSecurity(SecurityText(s)), s);
    EXPECT_EQ(ParseSecurity("tls"), ESecurity::Tls);
    EXPECT_FALSE(ParseSecurity(""));
    EXPECT_FALSE(ParseSecurity("tls1.3"));
    EXPECT_EQ(DefaultPort(ESecurity::Tls), 995);
    EXPECT_EQ(DefaultPort(ESecurity::StartTls), 110);
    EXPECT_EQ(DefaultPort(ESecurity::None), 110);
}
