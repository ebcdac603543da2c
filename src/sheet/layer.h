#pragma once
// The layers sheet stands on. Code of sheet names their types and
// functions without qualifying them; nothing above is visible here.

namespace quillmere::base {}

namespace quillmere::sheet {
using namespace quillmere::base;
}  // namespace quillmere::sheet
