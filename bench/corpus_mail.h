#pragma once
// A corpus message as Quillmere sees it after a TOP retrieval: the header
// and the first body lines, and the stored form of that reply.

#include <string>

namespace corpus_mail {

constexpr int kTopLines = 10;

// The header and the first kTopLines body lines of a raw message, line ends
// as they came.
inline std::string CutToTop(const std::string& raw) {
    std::size_t end = raw.find("\n\n");
    if (end == std::string::npos) return raw;
    std::size_t pos = end + 2;
    for (int i = 0; i < kTopLines && pos < raw.size(); ++i) {
        std::size_t nl = raw.find('\n', pos);
        pos = nl == std::string::npos ? raw.size() : nl + 1;
    }
    return raw.substr(0, pos);
}

// As retrieval stores it: the reply's status line, CR LF line ends, lowered.
inline std::string AsStored(const std::string& top) {
    std::string body;
    for (std::size_t i = 0; i < top.size(); ++i) {
        char c = top[i];
        if (c == '\n' && (i == 0 || top[i - 1] != '\r')) body += '\r';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        body += c;
    }
    return "+ok " + std::to_string(body.size()) + " octets\r\n" + body;
}

// As retrieval stores it today: the reply's status line and CR LF line
// ends, the text in its own case (the identifier lowers what it compares).
inline std::string AsStoredKeptCase(const std::string& top) {
    std::string body;
    body.reserve(top.size() + top.size() / 32);
    for (std::size_t i = 0; i < top.size(); ++i) {
        if (top[i] == '\n' && (i == 0 || top[i - 1] != '\r')) body += '\r';
        body += top[i];
    }
    return "+OK " + std::to_string(body.size()) + " octets\r\n" + body;
}

}  // namespace corpus_mail
