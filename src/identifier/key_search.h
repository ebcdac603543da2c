#pragma once
// A set of keys searched in one scan of a text (Aho-Corasick). The keyword
// index uses it for the "Keep" and "SPAM" rules: one scan of a message finds
// every rule key it holds, instead of one substring search per rule row.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// A set of keys searched in one scan of a text (Aho-Corasick): every key
// occurrence is reported in order of its end position.
class CKeySearch {
public:
    void Build(const std::vector<std::string>& keys);
    bool Empty() const { return keyLength_.empty(); }
    // Calls found(keyIndex, startPosition) for every occurrence; found returns
    // false to end the scan.
    template <class F>
    void Scan(const std::string& text, F&& found) const;

private:
    int Child(int node, unsigned char c) const;
    struct SNode {
        int firstEdge = 0, edgeCount = 0;
        int fail = 0;
        int key = -1;         // key ending here, or -1
        int outputLink = -1;  // nearest node on the fail chain that ends a key
    };
    std::vector<SNode> nodes_;
    std::vector<std::pair<unsigned char, int>> edges_;  // sorted by byte per node
    int root_[256] = {};
    std::vector<std::size_t> keyLength_;
};

template <class F>
void CKeySearch::Scan(const std::string& text, F&& found) const {
    if (nodes_.empty()) return;
    int state = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int next;
        for (;;) {
            next = state == 0 ? root_[c] : Child(state, c);
            if (next >= 0 || state == 0) break;
            state = nodes_[static_cast<std::size_t>(state)].fail;
        }
        state = next < 0 ? 0 : next;
        for (int n = nodes_[static_cast<std::size_t>(state)].key >= 0
                         ? state
                         : nodes_[static_cast<std::size_t>(state)].outputLink;
             n >= 0; n = nodes_[static_cast<std::size_t>(n)].outputLink) {
            const int key = nodes_[static_cast<std::size_t>(n)].key;
            const std::size_t start = i + 1 - keyLength_[static_cast<std::size_t>(key)];
            if (!found(key, start)) return;
        }
    }
}
