// Any bytes as a sheet file: reading must neither crash nor allocate without
// bound; a refused file leaves the sheet as it was, and whatever was read
// must survive being written and read back exactly.

#include "sheet/sheet.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace quillmere::sheet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    CSheet sheet;
    sheet.SetCellText(1, 1, "before");
    const std::string before = sheet.Serialize();
    std::string error;
    if (!sheet.Deserialize(bytes, &error)) {
        if (error.empty()) __builtin_trap();
        if (sheet.Serialize() != before) __builtin_trap();
        return 0;
    }
    const std::string written = sheet.Serialize();
    CSheet back;
    if (!back.Deserialize(written, &error)) __builtin_trap();
    if (back.Serialize() != written) __builtin_trap();
    if (back.LastUsedRow() != sheet.LastUsedRow()) __builtin_trap();
    return 0;
}
