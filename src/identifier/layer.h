#pragma once
// The layers identifier stands on. Code of identifier names their types and
// functions without qualifying them; nothing above is visible here.

namespace quillmere::base {}
namespace quillmere::sheet {}
namespace quillmere::messages {}
namespace quillmere::accounts {}

namespace quillmere::identifier {
using namespace quillmere::base;
using namespace quillmere::sheet;
using namespace quillmere::messages;
using namespace quillmere::accounts;
}  // namespace quillmere::identifier
