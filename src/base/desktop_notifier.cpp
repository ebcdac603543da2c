/*
 * Sends one desktop notice over the user's session bus with sd-bus. Send first checks that a bus
 * exists, then connects and asks the daemon's capabilities to decide whether the body must be
 * escaped as markup. It then builds a Notify call and waits for the reply within a time-out. Every
 * text passes through BusText so that the bus takes it. The scope guards release the connection,
 * the messages and the error on each return path.
 */
#include "base/desktop_notifier.h"

#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace quillmere::base {

namespace {

// Owns one reference of an sd-bus object for the length of a scope.
struct SBusRef {
    // Flushes whatever is queued, then closes the connection and drops this reference.
    sd_bus* bus = nullptr;
    ~SBusRef() { sd_bus_flush_close_unref(bus); }
};
struct SMessageRef {
    sd_bus_message* message = nullptr;
    ~SMessageRef() { sd_bus_message_unref(message); }
};
struct SErrorRef {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~SErrorRef() { sd_bus_error_free(&error); }
};

// Builds the text for `error`: the bus error's message (or its name when it has no message) when
// the call set one, else the errno text of the negative return value.
std::string Reason(const char* what, int negativeErrno, const sd_bus_error* error = nullptr) {
    std::string text = what;
    if (error && sd_bus_error_is_set(error)) {
        text += ": ";
        text += error->message ? error->message : error->name;
    } else {
        text += ": ";
        text += std::strerror(-negativeErrno);
    }
    return text;
}

// Whether the daemon reads markup in bodies (GetCapabilities lists
// "body-markup"). Unknown counts as no.
bool BodyMarkup(sd_bus* bus) {
    SErrorRef error;
    SMessageRef reply;
    // A failed call, or a reply that cannot be read, counts as no markup, and the body then goes
    // out unescaped.
    if (sd_bus_call_method(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "GetCapabilities", &error.error,
                           &reply.message, "") < 0)
        return false;
    if (sd_bus_message_enter_container(reply.message, 'a', "s") < 0) return false;
    const char* capability = nullptr;
    // Reads the array's strings one at a time until the end (0) or an error (negative).
    while (sd_bus_message_read(reply.message, "s", &capability) > 0)
        if (capability && std::strcmp(capability, "body-markup") == 0) return true;
    return false;
}

}  // namespace

// Walks the text byte by byte. ASCII is copied, except for controls other than the line feed and
// DEL, which become blanks. For other bytes, the lead byte gives the sequence length, each
// continuation byte is checked, and the code point is assembled. For example, C3 A9 gives 0xE9 and
// is kept, while C2 85 gives 0x85, a C1 control, and is replaced.
std::string CSessionBusNotifier::BusText(const std::string& text) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            out += (c < 0x20 && c != '\n') || c == 0x7F ? ' ' : static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned min = 0;
        unsigned cp = 0;
        // The bytes 0xC0, 0xC1, 0xF5 and above, and bare continuation bytes, keep len 0 and are
        // never accepted. The minimum for each length rejects overlong forms: E0 80 80 gives 0,
        // below 0x800.
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; min = 0x800; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
        bool ok = len > 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) &&
             !(cp >= 0x80 && cp <= 0x9F);
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            // Only the lead byte is replaced and the walk moves on by one byte, so each
            // continuation byte after it is then met as a lead with len 0 and gets its own U+FFFD.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

namespace {

// Escapes only the three characters that could start a tag or an entity; quotes stay as they are.
std::string EscapedMarkup(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

}  // namespace

// A non-empty address is taken as it is. Otherwise the runtime folder must be an absolute path
// holding a socket named bus. Nothing is connected here, so Send can still fail to open the bus.
bool CSessionBusNotifier::SessionBusAvailable() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && address[0]) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return false;
    struct stat st {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool CSessionBusNotifier::Send(const SDesktopNotice& notice, std::string& error) {
    if (!SessionBusAvailable()) {
        error = "no session bus (neither DBUS_SESSION_BUS_ADDRESS nor $XDG_RUNTIME_DIR/bus)";
        return false;
    }
    SBusRef bus;
    int rc = sd_bus_open_user(&bus.bus);
    if (rc < 0) {
        error = Reason("cannot connect to the session bus", rc);
        return false;
    }
    // The time-out is given in microseconds, as sd-bus counts it (5000 ms gives 5000000). It
    // covers the GetCapabilities call as well as Notify.
    sd_bus_set_method_call_timeout(bus.bus, static_cast<uint64_t>(kCallTimeoutMs) * 1000);
    // Daemons that show markup (most do) read the body as a small XML
    // dialect: an account named "R&D" would make it unreadable there, and
    // would be shown as "R&amp;D" by one that does not.
    const std::string summary = BusText(notice.summary);
    const std::string body =
        BodyMarkup(bus.bus) ? EscapedMarkup(BusText(notice.body)) : BusText(notice.body);
    SMessageRef call;
    rc = sd_bus_message_new_method_call(bus.bus, &call.message, "org.freedesktop.Notifications",
                                        "/org/freedesktop/Notifications",
                                        "org.freedesktop.Notifications", "Notify");
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints,
    // expire_timeout): no actions (nothing would be listening for them once
    // the run has ended), the urgency and desktop entry as hints, and the
    // daemon's own time-out (-1) for news; a notice that needs the user
    // stays (0) until dismissed.
    const uint8_t urgency = notice.needsUser ? 2 : 1;
    // Each append runs only while the ones before it succeeded, so the first failure's code
    // reaches the single check below.
    if (rc >= 0)
        rc = sd_bus_message_append(call.message, "susss", kApplicationName, uint32_t{0},
                                   kDesktopEntry, summary.c_str(), body.c_str());
    // An empty array of actions: the count 0 with no elements after it.
    if (rc >= 0) rc = sd_bus_message_append(call.message, "as", 0);
    // A dictionary of 2 entries, each key followed by its variant's type and value.
    if (rc >= 0)
        rc = sd_bus_message_append(call.message, "a{sv}", 2, "urgency", "y", urgency,
                                   "desktop-entry", "s", kDesktopEntry);
    if (rc >= 0) rc = sd_bus_message_append(call.message, "i", notice.needsUser ? 0 : -1);
    if (rc < 0) {
        error = Reason("cannot build the notification", rc);
        return false;
    }
    SErrorRef callError;
    SMessageRef reply;
    // Only whether the call succeeded matters; the reply is released without being read.
    rc = sd_bus_call(bus.bus, call.message, static_cast<uint64_t>(kCallTimeoutMs) * 1000,
                     &callError.error, &reply.message);
    if (rc < 0) {
        error = Reason("the notification service did not take the notification", rc,
                       &callError.error);
        return false;
    }
    return true;
}

}  // namespace quillmere::base
