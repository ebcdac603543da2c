/*
 * Turns a refused certificate's fields into plain text for a text-only user interface:
 * HostNamesText joins the names, and Details builds the labelled lines from every field, using
 * HostNamesText for one of them.
 */
#include "base/certificate_view.h"

namespace quillmere::base {

std::string SCertificateView::HostNamesText() const {
    std::string names;
    for (const std::string& n : hostNames) {
        if (!names.empty()) names += ", ";
        names += n;
    }
    return names.empty() ? "none" : names;
}

std::string SCertificateView::Details() const {
    std::string out;
    // Each call adds one "label: value" line, with a line feed only between lines and nothing when
    // the value is empty, so the text never ends with a line feed.
    auto line = [&out](const char* label, const std::string& value) {
        if (value.empty()) return;
        if (!out.empty()) out += '\n';
        out += label;
        out += ": ";
        out += value;
    };
    line("Server", server);
    line("Subject", subject);
    line("Issuer", issuer);
    // Either date alone still gives a Valid line, with the missing end shown as "?": only notAfter
    // set gives "? to 2025-05-01 12:00:00 UTC".
    if (!notBefore.empty() || !notAfter.empty())
        line("Valid", (notBefore.empty() ? "?" : notBefore) + " to " +
                          (notAfter.empty() ? "?" : notAfter));
    // HostNamesText never returns an empty text, so this line is always present, reading "none"
    // when there are no names.
    line("Host names", HostNamesText());
    line("Fingerprint", fingerprint);
    line("Trusted before", trustedFingerprint);
    return out;
}

}  // namespace quillmere::base
