// The keyring store against a real Secret Service. It only ever talks to
// the throw-away keyring of scripts/with-test-keyring (which sets
// QM_TEST_KEYRING_HOME to the HOME it made); anywhere else the tests that
// need a keyring skip, so a plain test run never reads or writes the
// keyring of the user's own desktop session. The "no service" cases need no
// keyring and always run, each in a fresh child process because libsecret
// and GDBus keep one connection per process.

#include <gtest/gtest.h>

#include <libsecret/secret.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "accounts/keyring_secret_store.h"
#include "support/keyring_test_env.h"
#include "support/layers.h"

namespace {

// Why the keyring tests cannot run here, or "" when they can.
std::string KeyringSkipReason(CKeyringSecretStore& store) {
    if (std::string why = ::KeyringSkipReason(); !why.empty()) return why;
    const SSecretResult probe = store.Get({"probe", "probe.invalid", ""});
    if (probe.status == ESecretStatus::NoService) return "no Secret Service reachable: " + probe.message;
    return "";
}

#define SKIP_WITHOUT_TEST_KEYRING(store)                          \
    do {                                                          \
        const std::string reason = KeyringSkipReason(store);      \
        if (!reason.empty()) GTEST_SKIP() << reason;              \
    } while (0)

struct SPasswordCase {
    const char* name;
    std::string secret;
};

std::vector<SPasswordCase> PasswordCases() {
    return {
        {"symbols", "p@ss!#$%^&*()_+-=[]{};':\",./<>?\\|`~"},
        {"spaces", "  two  leading, two trailing  "},
        {"non-ASCII", "Gr\xC3\xBC\xC3\x9F" "e J\xC3\xB6rg \xE2\x80\x94 \xC3\x86\xC3\x98\xC3\x85 \xE5\xAF\x86\xE7\xA0\x81"},
        {"shell text", "$HOME; rm -rf / && echo `id` | cat > x"},
        {"empty", ""},
        {"not UTF-8, zero bytes", std::string("\xFF\xFE\0a\0", 5)},
        {"long", std::string(4000, 'x') + "\xC3\xA9"},
    };
}

// What secret-tool, another Secret Service client, reads for the entry;
// false when secret-tool is not installed.
bool SecretToolLookup(const std::string& user, const std::string& host, std::string& out) {
    if (std::system("command -v secret-tool >/dev/null 2>&1") != 0) return false;
    const std::string cmd = std::string("secret-tool lookup xdg:schema ") + CKeyringSecretStore::kSchemaName +
                            " user '" + user + "' host '" + host + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    char buf[256];
    size_t n;
    out.clear();
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    return pclose(p) == 0;
}

TEST(KeyringSecretStore, StoresReadsAndErasesAnyPassword) {
    CKeyringSecretStore store;
    SKIP_WITHOUT_TEST_KEYRING(store);
    for (const SPasswordCase& c : PasswordCases()) {
        SCOPED_TRACE(c.name);
        const SSecretKey key{"qm.user+tag@example.com", "pop.example.com", "Roundtrip"};
        const SSecretResult put = store.Put(key, c.secret);
        ASSERT_TRUE(put.Ok()) << put.message;
        const SSecretResult got = store.Get(key);
        ASSERT_TRUE(got.Ok()) << got.message;
        EXPECT_EQ(got.secret, c.secret);
        const SSecretResult erased = store.Erase(key);
        ASSERT_TRUE(erased.Ok()) << erased.message;
        EXPECT_EQ(store.Get(key).status, ESecretStatus::NotFound);
    }
}

TEST(KeyringSecretStore, OtherClientsFindTheEntryByItsDocumentedAttributes) {
    CKeyringSecretStore store;
    SKIP_WITHOUT_TEST_KEYRING(store);
    const std::string secret = "Gr\xC3\xBC\xC3\x9F" "e & spaces";
    ASSERT_TRUE(store.Put({"jsmith", "Pop.Example.COM", "Work"}, secret).Ok());
    std::string seen;
    if (!SecretToolLookup("jsmith", "pop.example.com", seen)) {
        store.Erase({"jsmith", "pop.example.com", ""});
        GTEST_SKIP() << "secret-tool (package libsecret-tools) is not installed";
    }
    EXPECT_EQ(seen, secret);
    EXPECT_TRUE(store.Erase({"jsmith", "pop.example.com", ""}).Ok());
}

TEST(KeyringSecretStore, KeysMatchHostWithoutCaseUserExactlyAndReplace) {
    CKeyringSecretStore store;
    SKIP_WITHOUT_TEST_KEYRING(store);
    const SSecretKey work{"jsmith", "POP.example.com", "Work"};
    const SSecretKey other{"jsmith", "pop.example.net", "Other"};
    ASSERT_TRUE(store.Put(work, "old").Ok());
    ASSERT_TRUE(store.Put({"jsmith", "pop.EXAMPLE.com", "Renamed"}, "new").Ok());
    ASSERT_TRUE(store.Put(other, "elsewhere").Ok());

    EXPECT_EQ(store.Get({"jsmith", "pop.example.com", ""}).secret, "new");
    EXPECT_EQ(store.Get({"JSmith", "pop.example.com", ""}).status, ESecretStatus::NotFound);
    EXPECT_EQ(store.Get(other).secret, "elsewhere");

    // One Erase removes the replaced entry entirely, and only it.
    EXPECT_TRUE(store.Erase(work).Ok());
    EXPECT_EQ(store.Get(work).status, ESecretStatus::NotFound);
    EXPECT_EQ(store.Erase(work).status, ESecretStatus::NotFound);
    EXPECT_EQ(store.Get(other).secret, "elsewhere");
    EXPECT_TRUE(store.Erase(other).Ok());
}

TEST(KeyringSecretStore, RefusesKeysWithZeroBytes) {
    CKeyringSecretStore store;  // refused before any bus is asked
    const SSecretKey bad{std::string("a\0b", 3), "h", ""};
    EXPECT_EQ(store.Get(bad).status, ESecretStatus::Failed);
    EXPECT_EQ(store.Put(bad, "x").status, ESecretStatus::Failed);
    EXPECT_EQ(store.Erase({"a", std::string("h\0", 2), ""}).status, ESecretStatus::Failed);
}

TEST(KeyringSecretStore, WorkerThreadsShareOneStore) {
    CKeyringSecretStore store;
    SKIP_WITHOUT_TEST_KEYRING(store);
    constexpr int kThreads = 3;
    std::vector<std::string> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&store, &seen, i] {
            const SSecretKey key{"worker" + std::to_string(i), "pop.example.com", ""};
            if (!store.Put(key, "pw " + std::to_string(i)).Ok()) return;
            seen[i] = store.Get(key).secret;
            store.Erase(key);
        });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(seen[i], "pw " + std::to_string(i));
}

// Locks the throw-away keyring's login collection for one test and unlocks
// it again with the password scripts/with-test-keyring gave it, through
// GNOME Keyring's own interface (the standard Unlock would need a prompt).
class CLockedLoginKeyring {
public:
    static constexpr const char* kCollection = "/org/freedesktop/secrets/collection/login";

    bool Lock(std::string& error) {
        GError* err = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        if (!bus_) return Fail(err, error);
        GVariant* session = Call("org.freedesktop.Secret.Service", "OpenSession",
                                 g_variant_new("(sv)", "plain", g_variant_new_string("")), &err);
        if (!session) return Fail(err, error);
        GVariant* output = nullptr;
        const char* path = nullptr;
        g_variant_get(session, "(v&o)", &output, &path);
        session_ = path;
        g_variant_unref(output);
        g_variant_unref(session);
        const char* objects[] = {kCollection};
        GVariant* locked = Call("org.freedesktop.Secret.Service", "Lock",
                                g_variant_new("(@ao)", g_variant_new_objv(objects, 1)), &err);
        if (!locked) return Fail(err, error);
        g_variant_unref(locked);
        locked_ = true;
        return true;
    }

    bool Unlock(std::string& error) {
        const char* password = std::getenv("QM_TEST_KEYRING_PASSWORD");
        if (!password) {
            error = "QM_TEST_KEYRING_PASSWORD is not set";
            return false;
        }
        GError* err = nullptr;
        GVariant* secret = g_variant_new(
            "(o@ay@ays)", session_.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, std::strlen(password), 1), "text/plain");
        GVariant* r = Call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                           g_variant_new("(o@(oayays))", kCollection, secret), &err);
        if (!r) return Fail(err, error);
        g_variant_unref(r);
        locked_ = false;
        return true;
    }

    ~CLockedLoginKeyring() {
        std::string ignored;
        if (locked_) Unlock(ignored);
        if (bus_) g_object_unref(bus_);
    }

private:
    GVariant* Call(const char* interface, const char* method, GVariant* args, GError** err) {
        return g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", "/org/freedesktop/secrets", interface,
                                           method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, err);
    }
    static bool Fail(GError* err, std::string& error) {
        error = err ? err->message : "unknown D-Bus failure";
        if (err) g_error_free(err);
        return false;
    }

    GDBusConnection* bus_ = nullptr;
    std::string session_;
    bool locked_ = false;
};

TEST(KeyringSecretStore, LockedKeyringIsReportedAsLocked) {
    CKeyringSecretStore store;
    SKIP_WITHOUT_TEST_KEYRING(store);
    const SSecretKey key{"locked", "pop.example.com", ""};
    ASSERT_TRUE(store.Put(key, "kept").Ok());
    {
        CLockedLoginKeyring keyring;
        std::string error;
        ASSERT_TRUE(keyring.Lock(error)) << error;
        // Unlocking needs a prompt, and the test keyring has no display to
        // show one on: the user "did not unlock".
        const SSecretResult get = store.Get(key);
        EXPECT_EQ(get.status, ESecretStatus::Locked) << get.message;
        EXPECT_TRUE(get.secret.empty());
        EXPECT_EQ(store.Put(key, "changed").status, ESecretStatus::Locked);
        EXPECT_EQ(store.Erase(key).status, ESecretStatus::Locked);
        ASSERT_TRUE(keyring.Unlock(error)) << error;
    }
    EXPECT_EQ(store.Get(key).secret, "kept");
    EXPECT_TRUE(store.Erase(key).Ok());
}

// Runs in a death-test child: points the process at `busAddress` (or at no
// bus at all when it is null), asks the store, and exits 0 when every
// operation said NoService. The status words go to stderr for the matcher.
[[noreturn]] void ExpectNoServiceAndExit(const char* busAddress) {
    char runtime[] = "/tmp/qm-nobus.XXXXXX";
    if (!mkdtemp(runtime)) std::_Exit(2);
    // Nowhere to find or autolaunch a bus: no display, an empty runtime dir.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("XDG_RUNTIME_DIR", runtime, 1);
    if (busAddress)
        setenv("DBUS_SESSION_BUS_ADDRESS", busAddress, 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    CKeyringSecretStore store;
    const SSecretKey key{"jsmith", "pop.example.com", ""};
    const SSecretResult get = store.Get(key);
    const SSecretResult put = store.Put(key, "pw");
    const SSecretResult erase = store.Erase(key);
    rmdir(runtime);
    std::fprintf(stderr, "get=%s put=%s erase=%s (%s)\n", CSecretStore::StatusName(get.status),
                 CSecretStore::StatusName(put.status), CSecretStore::StatusName(erase.status),
                 get.message.c_str());
    const bool ok = get.status == ESecretStatus::NoService && put.status == ESecretStatus::NoService &&
                    erase.status == ESecretStatus::NoService && !get.message.empty();
    std::_Exit(ok ? 0 : 1);
}

TEST(KeyringSecretStoreNoService, WithoutASessionBus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExpectNoServiceAndExit(nullptr), testing::ExitedWithCode(0), "get=no service");
}

TEST(KeyringSecretStoreNoService, WithAStaleBusAddress) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExpectNoServiceAndExit("unix:path=/nonexistent/qm-no-such-bus"), testing::ExitedWithCode(0),
                "get=no service");
}

}  // namespace
