#pragma once
// A message read from a mail folder, in the form a check stores a retrieved
// one: the status line of a TOP reply that names the size ("+OK <octets>
// octets", so that the first header line is not taken for a status line and
// the Size is known), the header, and the first lines of the body.

#include <cstddef>
#include <string>
#include <string_view>
#include "messages/layer.h"

namespace quillmere::messages {

// `message` has CRLF lines (see mail_folder_reader.h). `bodyLines` body
// lines are kept after the empty line that ends the header, as "TOP n
// bodyLines" would return them; the text is cut at `cap` bytes, the most a
// check stores of one message.
std::string FolderMessageStoredText(std::string_view message, int bodyLines, std::size_t cap);

}  // namespace quillmere::messages
