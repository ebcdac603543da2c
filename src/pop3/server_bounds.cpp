#include "pop3/server_bounds.h"
#include "pop3/layer.h"

namespace quillmere::pop3 {

std::string BoundText(std::uint64_t bytes) {
    // The largest unit that writes the size as a whole number.
    struct SUnit {
        std::uint64_t size;
        const char* name;
    };
    static constexpr SUnit kUnits[] = {
        {1ull << 30, " GB"}, {1ull << 20, " MB"}, {1ull << 10, " KB"}};
    for (const SUnit& u : kUnits)
        if (bytes >= u.size && bytes % u.size == 0) return std::to_string(bytes / u.size) + u.name;
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace quillmere::pop3
