// Any bytes from an IMAP server, fed in pieces of any size, read as a
// sequence of responses: the reader must neither crash nor keep more than its
// caps, and the same bytes must read the same whatever the pieces (the same
// responses, and the same failure at the same place).
//
// The first byte chooses the piece size (1 to 255, or 0: all at once); the
// rest is the stream.

#include "imap/response_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace quillmere::imap;

namespace {

void ImapFuzzDescribe(const SImapValue& v, std::size_t depth, std::string& out) {
    if (depth > CImapResponseReader::kDepthCap) __builtin_trap();
    if (v.items.size() > CImapResponseReader::kItemsCap) __builtin_trap();
    if (v.text.size() > CImapResponseReader::kResponseCap) __builtin_trap();
    out += static_cast<char>('0' + static_cast<int>(v.kind));
    out += std::to_string(v.number) + ":" + std::to_string(v.text.size()) + ":" + v.text;
    if (v.kind == SImapValue::EKind::List) {
        out += "(";
        for (const SImapValue& item : v.items) ImapFuzzDescribe(item, depth + 1, out);
        out += ")";
    }
}

std::string ImapFuzzRead(const std::string& stream, std::size_t piece) {
    CImapResponseReader r;
    std::string out;
    const std::size_t step = piece == 0 ? stream.size() : piece;
    for (std::size_t pos = 0; pos < stream.size(); pos += step) {
        r.Feed(stream.data() + pos, std::min(step, stream.size() - pos));
        SImapResponse resp;
        while (r.Take(resp)) {
            if (resp.values.size() > CImapResponseReader::kItemsCap) __builtin_trap();
            out += "[" + std::to_string(static_cast<int>(resp.kind)) + resp.tag + "|" + resp.name + "|" +
                   std::to_string(resp.number) + (resp.hasNumber ? "n|" : "|") + resp.code + "|" +
                   resp.text + "|";
            for (const SImapValue& v : resp.values) ImapFuzzDescribe(v, 0, out);
            out += "]";
        }
        if (r.Failed() && r.FailReason().empty()) __builtin_trap();
    }
    if (r.Failed()) out += "FAILED " + r.FailReason();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = data[0];
    const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string whole = ImapFuzzRead(stream, 0);
    if (piece != 0 && ImapFuzzRead(stream, piece) != whole) __builtin_trap();
    return 0;
}
