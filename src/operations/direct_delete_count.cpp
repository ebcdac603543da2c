/*
 * Accepts the direct deletion dialog's count only as a run of decimal digits, blanks around it
 * allowed, whose value lies between 1 and the mail count.
 */
#include "operations/direct_delete_count.h"

#include <cctype>
#include "operations/layer.h"

namespace quillmere::operations {

bool CheckDirectDeleteCount(const std::string& text, long mailCount, long& count) {
    std::size_t i = 0, n = text.size();
    while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    unsigned long long value = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        // Checked after each digit, so value stays near 10^10 at most and never overflows.
        if (value > 1000000000ULL) return false;   // far above any mailbox
        ++i;
    }
    // No digits at all ("", blanks, or "-3") is refused.
    if (i == start) return false;
    while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // Text after the trailing blanks, such as "5x" or "5 6", is refused.
    if (i != n) return false;
    if (value < 1 || static_cast<long long>(value) > mailCount) return false;
    count = static_cast<long>(value);
    return true;
}

}  // namespace quillmere::operations
