/*
 * Checks that CCertificateFingerprint::Parse turns each way a user may type a SHA-256 fingerprint
 * into one stored form, and refuses everything else. The stored form is the lower-case "sha256:"
 * prefix followed by 64 bare hex digits. OfDer and FromDigest must produce that same form from raw
 * bytes. WithColons and Upper build the typed variants from the two constants, so every case is
 * derived from one digest.
 */
#include "net/certificate_fingerprint.h"

#include <gtest/gtest.h>

#include <string>
#include "support/layers.h"

namespace {

const std::string kHex = "3f2a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f10";
const std::string kStored = "sha256:" + kHex;

// Puts a colon before every pair after the first, so 64 digits become 32 pairs with 31 colons, 95
// characters in all.
std::string WithColons(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (i) out += ':';
        out += hex.substr(i, 2);
    }
    return out;
}

// Only ASCII letters change. Applied to kStored it upper-cases the prefix too, giving "SHA256:".
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

TEST(CertificateFingerprint, AcceptsTheTypedFormsAndStoresOne) {
    const struct {
        const char* name;
        std::string typed;
    } cases[] = {
        {"stored form", kStored},
        {"colons", "sha256:" + WithColons(kHex)},
        {"upper case", Upper(kStored)},
        {"upper case with colons", "SHA256:" + Upper(WithColons(kHex))},
        {"blanks around", " \t" + kStored + "  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every accepted spelling must come back exactly equal to kStored, so Parse has to trim
        // outer blanks, drop the colons and lower-case both prefix and digits.
        const auto parsed = CCertificateFingerprint::Parse(c.typed);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, kStored);
    }
}

// Each case breaks one rule: the prefix must be present and be sha256, there must be exactly 64
// digits, all must be hex, colons must follow every pair or none, and no blank or NUL may sit
// inside.
TEST(CertificateFingerprint, RefusesEverythingElse) {
    // The colon cases cut this 95-character string. "colons in some places only" keeps just the
    // colon after the first pair and leaves the rest bare.
    const std::string colons = WithColons(kHex);
    const struct {
        const char* name;
        std::string typed;
    } cases[] = {
        {"empty", ""},
        {"prefix only", "sha256:"},
        {"no prefix", kHex},
        {"other digest", "sha1:" + kHex},
        {"one digit short", "sha256:" + kHex.substr(1)},
        {"one digit more", kStored + "0"},
        {"not hex", "sha256:" + kHex.substr(0, 63) + "g"},
        {"colons in some places only", "sha256:" + colons.substr(0, 3) + kHex.substr(2)},
        {"colon moved", "sha256:" + kHex.substr(0, 1) + ":" + colons.substr(1, 93)},
        {"dashes", "sha256:" + std::string(colons).replace(2, 1, "-")},
        {"blank inside", "sha256: " + kHex},
        {"trailing colon", "sha256:" + colons + ":"},
        {"nul inside", "sha256:" + kHex.substr(0, 10) + std::string(1, '\0') + kHex.substr(11)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(CCertificateFingerprint::Parse(c.typed).has_value());
    }
}

TEST(CertificateFingerprint, DigestsDer) {
    // SHA-256 of the empty input and of "abc", the standard's own examples.
    EXPECT_EQ(CCertificateFingerprint::OfDer(""),
              "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // These two inputs have published SHA-256 values, so OfDer is checked against the hash itself
    // and not only against the format.
    EXPECT_EQ(CCertificateFingerprint::OfDer("abc"),
              "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const unsigned char shortDigest[4] = {1, 2, 3, 4};
    // A digest that is not 32 bytes long gives an empty string, not a fingerprint.
    EXPECT_EQ(CCertificateFingerprint::FromDigest(shortDigest, sizeof shortDigest), "");
}

}  // namespace
