#include "messages/folder_message.h"
#include "messages/layer.h"

namespace quillmere::messages {

std::string FolderMessageStoredText(std::string_view message, int bodyLines, std::size_t cap) {
    std::string text = "+OK " + std::to_string(message.size()) + " octets\r\n";
    // The header, up to and with the empty line that ends it.
    std::size_t end = message.find("\r\n\r\n");
    end = end == std::string_view::npos ? message.size() : end + 4;
    if (message.compare(0, 2, "\r\n") == 0) end = 2;   // no header at all
    // Then whole body lines, as many as asked for.
    for (int i = 0; i < bodyLines && end < message.size(); ++i) {
        const std::size_t eol = message.find("\r\n", end);
        end = eol == std::string_view::npos ? message.size() : eol + 2;
    }
    text.append(message.substr(0, end));
    if (text.size() > cap) text.resize(cap);
    return text;
}

}  // namespace quillmere::messages
