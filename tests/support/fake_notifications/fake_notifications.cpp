// A stand-in for a desktop's notification daemon, for tests on a private
// session bus:
//
//   dbus-run-session -- qm_fake_notifications RECORD PROGRAM [ARGS...]
//
// It takes the name org.freedesktop.Notifications, runs PROGRAM with its
// arguments (standard streams passed through), answers every Notify call
// while PROGRAM runs, and when it has ended writes what it was sent to
// RECORD, one notification a line:
//   APP-NAME <TAB> SUMMARY <TAB> BODY <TAB> URGENCY <TAB> EXPIRE-TIMEOUT
// (tabs, line feeds and backslashes in the texts as \t, \n, \\). It exits
// with PROGRAM's status; 125 when it could not start, 124 when PROGRAM
// outlived kLimitSeconds (it is then killed).

#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Seconds PROGRAM may run before it is killed and the exit status becomes 124.
constexpr int kLimitSeconds = 120;

// One Notify call as recorded; urgency stays -1 when the hints carry none.
struct SRecord {
    std::string app, summary, body;
    int urgency = -1;
    int32_t timeout = 0;
};
// Filled by OnNotify, which runs inside sd_bus_process on the main thread, and read by main only
// after the child has ended.
std::vector<SRecord> gRecords;

// Doubling the backslash keeps an escaped tab (\t) distinct from text that held a backslash
// followed by t (\\t), so every record stays one line of five tab-separated fields.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

int OnNotify(sd_bus_message* m, void*, sd_bus_error*) {
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    uint32_t replaces = 0;
    // The arguments follow the Notify signature susssasa{sv}i: app name, replaces id, icon,
    // summary and body, with id and icon read only to move past them. The strings point into the
    // message and are copied into record right away.
    int rc = sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
    if (rc < 0) return rc;
    SRecord record{app, summary, body};
    // Actions are skipped; the hints dictionary is then walked entry by entry, reading urgency as
    // a byte inside its variant and skipping every other value.
    if ((rc = sd_bus_message_skip(m, "as")) < 0) return rc;
    if ((rc = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return rc;
    // enter_container returns 0 after the last entry, which ends the loop, and a negative value on
    // a malformed message, which the check below passes on.
    while ((rc = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((rc = sd_bus_message_read(m, "s", &key)) < 0) return rc;
        if (std::strcmp(key, "urgency") == 0) {
            uint8_t urgency = 0;
            if ((rc = sd_bus_message_read(m, "v", "y", &urgency)) < 0) return rc;
            record.urgency = urgency;
        } else if ((rc = sd_bus_message_skip(m, "v")) < 0) {
            return rc;
        }
        if ((rc = sd_bus_message_exit_container(m)) < 0) return rc;
    }
    if (rc < 0) return rc;
    if ((rc = sd_bus_message_exit_container(m)) < 0) return rc;
    if ((rc = sd_bus_message_read(m, "i", &record.timeout)) < 0) return rc;
    gRecords.push_back(record);
    // The returned notification id is the record count, so ids start at 1 and grow by one with
    // each call.
    return sd_bus_reply_method_return(m, "u", static_cast<uint32_t>(gRecords.size()));
}

int OnCapabilities(sd_bus_message* m, void*, sd_bus_error*) {
    // An array of two strings; in sd_bus's variadic form the element count comes before the
    // elements.
    return sd_bus_reply_method_return(m, "as", 2, "body", "persistence");
}

int OnServerInformation(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "ssss", "qm-fake-notifications", "Quillmere tests", "1",
                                      "1.2");
}

// Closing is answered with an empty reply; nothing is recorded.
int OnClose(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", OnNotify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetCapabilities", "", "as", OnCapabilities, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetServerInformation", "", "ssss", OnServerInformation,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CloseNotification", "u", "", OnClose, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// sd_bus_process returns a positive value while it still handled something, so this answers every
// queued call before returning.
void Drain(sd_bus* bus) {
    while (sd_bus_process(bus, nullptr) > 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qm_fake_notifications RECORD PROGRAM [ARGS...]\n");
        return 125;
    }
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    // All three steps must succeed before the child starts, so PROGRAM never runs without the name
    // being served; a failure exits with 125.
    int rc = sd_bus_open_user(&bus);
    if (rc >= 0)
        rc = sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", kVtable, nullptr);
    if (rc >= 0) rc = sd_bus_request_name(bus, "org.freedesktop.Notifications", 0);
    if (rc < 0) {
        std::fprintf(stderr, "qm_fake_notifications: cannot serve on the session bus: %s\n",
                     std::strerror(-rc));
        return 125;
    }
    const pid_t child = fork();
    if (child < 0) return 125;
    // The child runs argv[2] with the remaining arguments (argv ends in a null pointer); if exec
    // fails it exits with 125 through _exit, skipping the parent's stdio buffers and atexit
    // handlers.
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "qm_fake_notifications: cannot run %s: %s\n", argv[2],
                     std::strerror(errno));
        _exit(125);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLimitSeconds);
    int status = 0;
    int exitCode = 125;
    // Each turn answers pending calls, checks the child without blocking and enforces the
    // deadline, then waits at most 100 ms for bus traffic (sd_bus_wait takes microseconds).
    for (;;) {
        Drain(bus);
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            // A child ended by a signal also gives 125.
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 125;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            exitCode = 124;
            break;
        }
        sd_bus_wait(bus, 100 * 1000);
    }
    // A last drain answers calls that arrived between the final check and the child's exit.
    Drain(bus);
    std::ofstream record(argv[1], std::ios::binary | std::ios::trunc);
    for (const SRecord& r : gRecords)
        record << Escaped(r.app) << '\t' << Escaped(r.summary) << '\t' << Escaped(r.body) << '\t'
               << r.urgency << '\t' << r.timeout << '\n';
    record.close();
    sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus);
    // The stream state after close reflects any write failure; a record that could not be written
    // turns any status into 125.
    return record ? exitCode : 125;
}
