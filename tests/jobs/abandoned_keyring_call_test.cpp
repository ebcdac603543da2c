// A keyring call that Stop abandons keeps running on its own thread after
// the wait gave up, possibly after the core that started it is gone: it must
// still have a store to talk to, and a password save the user stopped must
// not land in the keyring when the keyring answers at last.
// Nothing here is timed: each side waits for what the other does.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "accounts/account_columns.h"
#include "accounts/memory_secret_store.h"
#include "app/app_core.h"
#include "support/recording_ui.h"
#include "support/count_latch.h"
#include "support/window_serving.h"
#include "support/layers.h"

namespace {

// What the test keeps of the store once the core has let go of it.
struct SAbandonedCallWitness {
    CMemorySecretStore kept;        // what the keyring holds
    SCountLatch putEntered; // a Put reached the keyring
    SCountLatch released;   // the keyring may answer
    SCountLatch destroyed;  // the last owner let go of the store
};

// A keyring whose first Put waits, like one waiting for the user to unlock
// it, until the test releases it; everything else answers at once.
class CAbandonedCallStore : public CSecretStore {
public:
    explicit CAbandonedCallStore(std::shared_ptr<SAbandonedCallWitness> witness)
        : witness_(std::move(witness)) {}
    ~CAbandonedCallStore() override { witness_->destroyed.Add(); }

    SSecretResult Get(const SSecretKey& key) override { return witness_->kept.Get(key); }
    SSecretResult Put(const SSecretKey& key, const std::string& secret) override {
        witness_->putEntered.Add();
        witness_->released.WaitFor(1);
        return witness_->kept.Put(key, secret);
    }
    SSecretResult Erase(const SSecretKey& key) override { return witness_->kept.Erase(key); }
    std::string Name() const override { return "the test keyring"; }

private:
    std::shared_ptr<SAbandonedCallWitness> witness_;
};

// A core whose jobs run on a worker, with the test's thread as the window's.
class CAbandonedCallWindow {
public:
    CAbandonedCallWindow() : app(std::make_unique<CAppCore>(ui)) {
        app->Runner().UseThreads([this] { wakes.Add(); });
    }
    void ServeUntilIdle() { ServeWindowUntilIdle(app->Runner(), wakes); }

    CRecordingUi ui;
    SCountLatch wakes;
    std::unique_ptr<CAppCore> app;
};

SSecretKey AbandonedCallKey() {
    SSecretKey key;
    key.user = "ann";
    key.host = "pop.example.org";
    return key;
}

}  // namespace

// A password save on the worker, stopped or let through while the keyring
// waits; for a stopped one the core is closed before the keyring answers.
TEST(AbandonedKeyringCallTest, StoppedSaveLeavesTheKeyringAsItWas) {
    struct SCase {
        const char* name;
        std::optional<std::string> before;   // in the keyring beforehand
        bool stop;
        bool saved;                          // StorePassword's answer
        std::optional<std::string> after;    // in the keyring in the end
    } cases[] = {
        {"stopped, replacing a password", "old-secret", true, false, "old-secret"},
        {"stopped, first password", std::nullopt, true, false, std::nullopt},
        {"let through", "old-secret", false, true, "new-secret"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto witness = std::make_shared<SAbandonedCallWitness>();
        if (c.before) {
            ASSERT_TRUE(witness->kept.Put(AbandonedCallKey(), *c.before).Ok());
        }
        {
            CAbandonedCallWindow w;
            w.app->UseSecretStore(std::make_shared<CAbandonedCallStore>(witness));
            CAccountTable& accounts = w.app->Accounts();
            accounts.sheet.SetCellText(1, AccountCol::Name, "Ann");
            accounts.sheet.SetCellText(1, AccountCol::Host, "pop.example.org:995");
            accounts.sheet.SetCellText(1, AccountCol::User, "ann");
            accounts.passwords[1] = "typed-before";

            std::atomic<bool> saved = !c.saved;
            ASSERT_TRUE(w.app->RunJob([&] {
                saved = accounts.StorePassword(1, "new-secret", EPasswordStore::Keyring);
            }));
            witness->putEntered.WaitFor(1);
            if (c.stop)
                w.app->Runner().Stop();
            else
                witness->released.Add();
            w.ServeUntilIdle();
            EXPECT_EQ(saved, c.saved);
            // A save reported as not done leaves the table as it was.
            EXPECT_EQ(accounts.passwords[1], c.saved ? "new-secret" : "typed-before");
        }
        // The core is gone; the keyring answers only now.
        witness->released.Add();
        witness->destroyed.WaitFor(1);
        const SSecretResult got = witness->kept.Get(AbandonedCallKey());
        if (c.after) {
            ASSERT_TRUE(got.Ok()) << got.message;
            EXPECT_EQ(got.secret, *c.after);
        } else {
            EXPECT_EQ(got.status, ESecretStatus::NotFound);
        }
    }
}
