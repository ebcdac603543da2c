#pragma once
// The layers messages stands on. Code of messages names their types and
// functions without qualifying them; nothing above is visible here.

namespace quillmere::base {}
namespace quillmere::sheet {}

namespace quillmere::messages {
using namespace quillmere::base;
using namespace quillmere::sheet;
}  // namespace quillmere::messages
