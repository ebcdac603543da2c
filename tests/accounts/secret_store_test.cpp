// The in-memory password store: how keys match, and that simulated
// refusals leave the stored passwords alone (callers rely on a locked store
// still holding the password once it is unlocked).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/memory_secret_store.h"
#include "support/layers.h"

namespace {

// Every key built here carries the same label, which the matching test shows plays no part in
// finding an entry.
SSecretKey Key(const std::string& user, const std::string& host) { return {user, host, "label"}; }

TEST(MemorySecretStore, StoresReplacesAndErasesByUserAndHost) {
    CMemorySecretStore store;
    const SSecretKey key = Key("jsmith", "pop.example.com");

    // A store with nothing in it answers both a lookup and a removal with NotFound rather than
    // another refusal.
    EXPECT_EQ(store.Get(key).status, ESecretStatus::NotFound);
    EXPECT_EQ(store.Erase(key).status, ESecretStatus::NotFound);

    ASSERT_TRUE(store.Put(key, "first").Ok());
    // Any bytes: a space, UTF-8, a zero byte inside and at the end.
    const std::string secret("sec ret \xC3\xA9\0!\0", 13);
    // A second Put under the same key replaces the first value instead of adding an entry, so the
    // size below is still 1.
    ASSERT_TRUE(store.Put(key, secret).Ok());
    const SSecretResult got = store.Get(key);
    ASSERT_TRUE(got.Ok()) << got.message;
    EXPECT_EQ(got.secret, secret);
    // A successful lookup carries no message.
    EXPECT_TRUE(got.message.empty());
    EXPECT_EQ(store.Size(), 1u);

    // Erase succeeds while the entry exists; the lookup afterwards is NotFound again and the count
    // drops to 0.
    ASSERT_TRUE(store.Erase(key).Ok());
    EXPECT_EQ(store.Get(key).status, ESecretStatus::NotFound);
    EXPECT_EQ(store.Size(), 0u);
}

TEST(MemorySecretStore, MatchesHostWithoutCaseButUserExactlyAndIgnoresLabel) {
    CMemorySecretStore store;
    ASSERT_TRUE(store.Put({"jsmith", "POP.Example.COM", "Work"}, "pw").Ok());

    struct SCase {
        SSecretKey key;
        ESecretStatus expected;
    };
    // Host case is folded and the label ignored, but user case counts, a trailing dot makes
    // another host, and an empty user matches nothing.
    const std::vector<SCase> cases = {
        {{"jsmith", "pop.example.com", ""}, ESecretStatus::Ok},
        {{"jsmith", "POP.EXAMPLE.COM", "Home"}, ESecretStatus::Ok},
        {{"JSmith", "pop.example.com", "Work"}, ESecretStatus::NotFound},
        {{"jsmith", "pop.example.net", "Work"}, ESecretStatus::NotFound},
        {{"jsmith", "pop.example.com.", "Work"}, ESecretStatus::NotFound},
        {{"", "pop.example.com", "Work"}, ESecretStatus::NotFound},
    };
    for (const SCase& c : cases) {
        const SSecretResult r = store.Get(c.key);
        EXPECT_EQ(r.status, c.expected) << c.key.user << "@" << c.key.host;
        // Only a found entry is checked for its secret; the NotFound cases carry nothing to
        // compare.
        if (r.Ok()) {
            EXPECT_EQ(r.secret, "pw");
        }
    }
}

TEST(MemorySecretStore, NormalisedHostLowersAsciiOnly) {
    EXPECT_EQ(CSecretStore::NormalisedHost("Mail.EXAMPLE.org"), "mail.example.org");
    // UTF-8 bytes of "MÜNCHEN.de" beyond ASCII pass through unchanged.
    EXPECT_EQ(CSecretStore::NormalisedHost("M\xC3\x9CNCHEN.de"), "m\xC3\x9C" "nchen.de");
    EXPECT_EQ(CSecretStore::NormalisedHost(""), "");
}

TEST(MemorySecretStore, SimulatedRefusalsKeepStoredPasswords) {
    // Each refusal gets a fresh store, so one simulated status cannot leak into the next round.
    for (ESecretStatus refusal : {ESecretStatus::Locked, ESecretStatus::NoService, ESecretStatus::Failed}) {
        SCOPED_TRACE(CSecretStore::StatusName(refusal));
        CMemorySecretStore store;
        const SSecretKey key = Key("u", "h");
        ASSERT_TRUE(store.Put(key, "kept").Ok());

        // From here Get, Put and Erase all return the simulated status until it is set back to Ok.
        store.SimulateStatus(refusal);
        const SSecretResult get = store.Get(key);
        EXPECT_EQ(get.status, refusal);
        EXPECT_FALSE(get.message.empty());
        EXPECT_TRUE(get.secret.empty());
        EXPECT_EQ(store.Put(key, "changed").status, refusal);
        EXPECT_EQ(store.Erase(key).status, refusal);
        // Size is not refused: it still reports the one entry, so neither the refused Put nor the
        // refused Erase touched it.
        EXPECT_EQ(store.Size(), 1u);

        store.SimulateStatus(ESecretStatus::Ok);
        EXPECT_EQ(store.Get(key).secret, "kept");
        // The count is five because refused calls count too: Put, Get, Put, Erase, then the final
        // Get; Size and SimulateStatus are not counted.
        EXPECT_EQ(store.Calls(), 5);
    }
}

TEST(MemorySecretStore, StatusNamesAreDistinct) {
    const std::vector<ESecretStatus> all = {ESecretStatus::Ok, ESecretStatus::NotFound, ESecretStatus::Locked,
                                            ESecretStatus::NoService, ESecretStatus::Failed};
    // Each of the five names is compared once with each later one, ten comparisons in all;
    // EXPECT_STRNE compares the text, not the pointers.
    for (std::size_t i = 0; i < all.size(); ++i)
        for (std::size_t j = i + 1; j < all.size(); ++j)
            EXPECT_STRNE(CSecretStore::StatusName(all[i]), CSecretStore::StatusName(all[j]));
}

}  // namespace
