// The account table reads a typed Certificate cell without the pop3 layer
// (PinFromText); the CLI's trust command reads the same text with
// CCertificateFingerprint::Parse. Both must take and refuse the same texts,
// or a fingerprint accepted in one place would be refused in the other; both
// read it with CFingerprint, and this keeps them from parting again.

#include <gtest/gtest.h>

#include <string>

#include "accounts/connection_settings.h"
#include "net/certificate_fingerprint.h"
#include "support/layers.h"

TEST(PinTextTest, TheCellAndTheCommandLineReadFingerprintsAlike) {
    std::string pairs = "sha256:";
    for (int i = 0; i < 32; ++i) pairs += i ? ":9A" : "9A";
    const std::string digits = "sha256:" + std::string(64, 'D');
    const std::string texts[] = {
        digits,
        pairs,
        " \t" + pairs + " ",
        "SHA256:" + std::string(64, 'f'),
        "",
        "sha256:",
        "sha256 " + std::string(64, 'a'),
        digits + "0",
        digits.substr(0, digits.size() - 1),
        pairs + ":",
        pairs.substr(0, pairs.size() - 3),
        "sha256:" + std::string(64, 'g'),
        "sha256:" + std::string(95, ':'),
        "sha256:" + std::string(64, 'a') + "\n",
        "sha1:" + std::string(64, 'a'),
        "sha256::" + std::string(64, 'a'),
    };
    for (const std::string& t : texts)
        EXPECT_EQ(PinFromText(t), CCertificateFingerprint::Parse(t)) << "[" << t << "]";
}
