#pragma once
// Desktop notifications: a short message in the corner of the user's
// screen, shown by whatever notification daemon the desktop runs, through
// the freedesktop Notifications service (org.freedesktop.Notifications on
// the session bus).
//
// The senders sit behind IDesktopNotifier, so that what a run decides to
// say can be tested with a recorder, without a bus or a daemon.

#include <string>

namespace quillmere::base {

struct SDesktopNotice {
    std::string summary;   // one line, the headline
    std::string body;      // what happened and what to do
    // Something the user has to act on (a log-in that cannot succeed), not
    // only news: the daemon keeps it on screen until it is dismissed.
    bool needsUser = false;
};

class IDesktopNotifier {
public:
    virtual ~IDesktopNotifier() = default;
    // True when the notification service took the notice. False, with the
    // reason in `error`, when it did not (no bus, no daemon, a refusal).
    virtual bool Send(const SDesktopNotice& notice, std::string& error) = 0;
};

// Sends through the Notifications service on the user's session bus (sd-bus).
class CSessionBusNotifier : public IDesktopNotifier {
public:
    // The name the notification shows as its sender, and the desktop entry
    // (without ".desktop") whose icon and name the daemon may show with it.
    static constexpr const char* kApplicationName = "Quillmere";
    static constexpr const char* kDesktopEntry = "org.quillmere.Quillmere";
    // How long one call may wait for the daemon. A hung daemon must not
    // hold up a scheduled run (and the folder lock) for long.
    static constexpr int kCallTimeoutMs = 5000;

    bool Send(const SDesktopNotice& notice, std::string& error) override;

    // Whether this process has a session bus to talk to: the address in
    // DBUS_SESSION_BUS_ADDRESS, or the socket at $XDG_RUNTIME_DIR/bus that
    // a systemd user manager provides. Cron gives neither; then there is no
    // desktop that could show a notice, and none is tried.
    static bool SessionBusAvailable();

    // `text` as D-Bus can carry it. D-Bus takes only valid UTF-8 (a message
    // with anything else is refused whole), and a notice may hold a
    // server's words in any encoding: a byte that is not part of valid
    // UTF-8 (or starts a C1 control) becomes U+FFFD, a control byte other
    // than the line feed a blank, so the notice still goes out.
    static std::string BusText(const std::string& text);
};

}  // namespace quillmere::base
