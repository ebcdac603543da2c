// What the session-bus sender does before any bus is asked: the texts it
// can carry (D-Bus refuses a whole message over one byte that is not
// UTF-8) and when there is a session bus to try at all.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "base/desktop_notifier.h"
#include "support/layers.h"

namespace {

struct SBusTextCase {
    const char* name;
    std::string in;
    std::string out;
};

const SBusTextCase kBusTextCases[] = {
    {"plain", "12 spam removed from Work", "12 spam removed from Work"},
    {"utf8 kept", "B\xC3\xBCro \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xA7", "B\xC3\xBCro \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xA7"},
    {"line feed kept, other controls blank", "a\nb\tc\rd\x1B[2Je\x7F", "a\nb c d [2Je "},
    {"nul does not cut", std::string("a\0b", 3), "a b"},
    {"latin1 byte", "Caf\xE9 ok", "Caf\xEF\xBF\xBD ok"},
    {"cut sequence at the end", "x\xE6\x97", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"overlong three bytes", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"beyond unicode", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"c1 control", "\xC2\x9B" "1m", "\xEF\xBF\xBD\xEF\xBF\xBD" "1m"},
};

TEST(DesktopNotifierTextTest, TextsBecomeWhatTheBusCarries) {
    for (const SBusTextCase& c : kBusTextCases)
        EXPECT_EQ(CSessionBusNotifier::BusText(c.in), c.out) << c.name;
}

// Sets an environment variable (or removes it) for the life of the object.
class CEnvSetting {
public:
    CEnvSetting(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~CEnvSetting() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DesktopNotifierBusTest, ASessionBusIsTheAddressOrTheUserManagersSocket) {
    char tmpl[] = "/tmp/qm-bus-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string runtime = tmpl;
    const std::string withFile = runtime + "/file", withSocket = runtime + "/socket";
    std::filesystem::create_directories(withFile + "/bus");   // a folder named bus: no socket
    std::filesystem::create_directories(withSocket);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = withSocket + "/bus";
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    struct SCase {
        const char* address;
        std::string runtimeDir;
        bool available;
    } const cases[] = {
        {"unix:path=/run/user/1000/bus", "", true},
        {nullptr, withSocket, true},
        {"", withSocket, true},
        {nullptr, "", false},                  // cron: neither
        {nullptr, withFile, false},            // no socket there
        {nullptr, runtime + "/none", false},
        {nullptr, "relative/dir", false},
    };
    for (const SCase& c : cases) {
        CEnvSetting address("DBUS_SESSION_BUS_ADDRESS", c.address);
        CEnvSetting dir("XDG_RUNTIME_DIR", c.runtimeDir.empty() ? nullptr : c.runtimeDir.c_str());
        EXPECT_EQ(CSessionBusNotifier::SessionBusAvailable(), c.available)
            << (c.address ? c.address : "(no address)") << " " << c.runtimeDir;
        // Without a bus nothing is tried, and the reason says so.
        if (!c.available) {
            CSessionBusNotifier sender;
            std::string error;
            EXPECT_FALSE(sender.Send(SDesktopNotice{"s", "b", false}, error));
            EXPECT_NE(error.find("no session bus"), std::string::npos) << error;
        }
    }
    ::close(fd);
    std::filesystem::remove_all(runtime);
}

}  // namespace
