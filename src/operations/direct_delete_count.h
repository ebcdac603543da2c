#pragma once
// The count field of the direct deletion dialog.

#include <string>
#include "operations/layer.h"

namespace quillmere::operations {

inline constexpr const char* kDirectDeleteCountMessage =
    "Please enter a number between 1 and the Total Number of Mails.";

// Reads `text` as an unsigned decimal number (blanks around it allowed) and
// accepts it when it lies between 1 and `mailCount`.
bool CheckDirectDeleteCount(const std::string& text, long mailCount, long& count);

}  // namespace quillmere::operations
