#pragma once
// A set of keys searched in one scan of a text (Aho-Corasick). The keyword
// index uses it for the "Keep" and "SPAM" rules: one scan of a message finds
// every rule key it holds, instead of one substring search per rule row.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include "identifier/layer.h"

namespace quillmere::identifier {

// A set of keys searched in one scan of a text (Aho-Corasick): every key
// occurrence is reported in order of its end position (an empty key never).
class CKeySearch {
public:
    void Build(const std::vector<std::string>& keys);
    bool Empty() const { return keyLength_.empty(); }
    // Calls found(keyIndex, startPosition) for every occurrence; found returns
    // false to end the scan.
    template <class F>
    void Scan(const std::string& text, F&& found) const;

private:
    // Nodes this close to the root move by a table lookup. A text's bytes
    // seldom lead deeper, so a scan mostly costs one lookup per byte, in
    // tables small enough to stay in the cache (a row has one column per
    // byte that occurs in some key, plus one for all the others).
    static constexpr int kDenseDepth = 2;

    // A move's target, with a flag for "a key ends there or on its fail
    // chain": a move to a node without one needs nothing else looked up.
    static int Encode(int node, bool output) { return output ? ~node : node; }

    int Child(int node, unsigned char c) const;
    struct SNode {
        int firstEdge = 0, edgeCount = 0;
        int fail = 0;
        int key = -1;      // key ending here, or -1
        int output = -1;   // this node when it ends a key, else the nearest
                           // node on the fail chain that does; -1 when none
    };
    // Numbered breadth first, so that the nodes up to kDenseDepth come
    // first: node n < denseCount_ has row n of dense_.
    std::vector<SNode> nodes_;
    std::vector<std::pair<unsigned char, int>> edges_;  // sorted by byte per node
    std::uint8_t column_[256] = {};   // 0 for a byte in no key
    std::size_t width_ = 1;           // columns per row
    int denseCount_ = 0;
    std::vector<std::int32_t> dense_;   // encoded targets, resolved through fail links
    std::vector<std::size_t> keyLength_;
};

template <class F>
void CKeySearch::Scan(const std::string& text, F&& found) const {
    if (nodes_.empty()) return;
    const SNode* nodes = nodes_.data();
    const std::int32_t* dense = dense_.data();
    const std::int32_t rootMove = dense[0];   // where a byte in no key leads
    int state = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t column = column_[c];
        int code;
        if (column == 0) {
            code = rootMove;
        } else {
            int node = state;
            for (;;) {
                if (node < denseCount_) {
                    code = dense[static_cast<std::size_t>(node) * width_ + column];
                    break;
                }
                const int next = Child(node, c);
                if (next >= 0) {
                    code = Encode(next, nodes[next].output >= 0);
                    break;
                }
                node = nodes[node].fail;   // ends at the root at the latest
            }
        }
        if (code >= 0) {
            state = code;
            continue;
        }
        state = ~code;
        for (int n = nodes[state].output; n >= 0; n = nodes[nodes[n].fail].output) {
            const int key = nodes[n].key;
            const std::size_t start = i + 1 - keyLength_[static_cast<std::size_t>(key)];
            if (!found(key, start)) return;
        }
    }
}

}  // namespace quillmere::identifier
