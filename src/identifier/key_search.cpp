/*
 * Builds and queries the Aho-Corasick automaton that Scan walks. Build grows a trie from the keys
 * and renumbers its nodes breadth first, so each node's children sit in one run of edges_ sorted
 * by byte. It then sets the fail links and output chains, and last fills dense_ rows for the nodes
 * up to kDenseDepth, so most scan steps are one table lookup. Child is the sparse fallback for
 * deeper nodes, both while Build resolves fail links and during Scan. Build must run before Scan,
 * and each Build clears every table first.
 */
#include "identifier/key_search.h"

#include <algorithm>
#include "identifier/layer.h"

namespace quillmere::identifier {

// Binary search over the node's edge run, which Build leaves sorted by byte; -1 when the node has
// no edge on c.
int CKeySearch::Child(int node, unsigned char c) const {
    const SNode& n = nodes_[static_cast<std::size_t>(node)];
    auto begin = edges_.begin() + n.firstEdge;
    auto end = begin + n.edgeCount;
    auto it = std::lower_bound(begin, end, c,
                               [](const std::pair<unsigned char, int>& e, unsigned char b) {
                                   return e.first < b;
                               });
    return it != end && it->first == c ? it->second : -1;
}

// Every table is reset first, so an empty key list leaves nodes_ empty and Scan returns at once.
// width_ restarts at 1 because column 0 is kept for bytes in no key.
void CKeySearch::Build(const std::vector<std::string>& keys) {
    nodes_.clear();
    edges_.clear();
    dense_.clear();
    keyLength_.clear();
    std::fill(std::begin(column_), std::end(column_), std::uint8_t{0});
    width_ = 1;
    denseCount_ = 0;
    if (keys.empty()) return;

    // The trie, with children in per-node lists while it grows.
    std::vector<std::vector<std::pair<unsigned char, int>>> children(1);
    std::vector<int> keyAt(1, -1);
    for (std::size_t k = 0; k < keys.size(); ++k) {
        int node = 0;
        for (char ch : keys[k]) {
            const unsigned char c = static_cast<unsigned char>(ch);
            // Columns are handed out in order of first appearance: for keys "ab" and "b", 'a' gets
            // column 1 and 'b' column 2, making width_ 3.
            if (!column_[c]) column_[c] = static_cast<std::uint8_t>(width_++);
            int next = -1;
            for (const auto& e : children[static_cast<std::size_t>(node)])
                if (e.first == c) next = e.second;
            // A linear search is enough while building; a missing child becomes a new node with an
            // empty child list and no key.
            if (next < 0) {
                next = static_cast<int>(children.size());
                children[static_cast<std::size_t>(node)].push_back({c, next});
                children.emplace_back();
                keyAt.push_back(-1);
            }
            node = next;
        }
        // An empty key ends at the root and is never reported: every text
        // holds it, and the callers that give it meaning check for it
        // themselves.
        if (node != 0 && keyAt[static_cast<std::size_t>(node)] < 0)
            keyAt[static_cast<std::size_t>(node)] = static_cast<int>(k);
        // One length per key, including empty and repeated keys, so keyLength_ stays indexed by
        // key number. A repeated key's node keeps only its first index, so later copies are never
        // reported.
        keyLength_.push_back(keys[k].size());
    }

    // Number the nodes breadth first (children by byte).
    const std::size_t count = children.size();
    std::vector<int> order;   // old numbers in the new order
    std::vector<int> renumbered(count, -1);
    std::vector<int> depth;
    order.reserve(count);
    depth.reserve(count);
    order.push_back(0);
    depth.push_back(0);
    renumbered[0] = 0;
    // order doubles as the breadth-first queue: each node's children, sorted by byte, take the
    // next new numbers, so depth never decreases along the new numbering.
    for (std::size_t at = 0; at < order.size(); ++at) {
        auto& list = children[static_cast<std::size_t>(order[at])];
        std::sort(list.begin(), list.end());
        for (const auto& e : list) {
            renumbered[static_cast<std::size_t>(e.second)] = static_cast<int>(order.size());
            order.push_back(e.second);
            depth.push_back(depth[at] + 1);
        }
    }
    nodes_.resize(count);
    for (std::size_t n = 0; n < count; ++n) {
        const std::size_t old = static_cast<std::size_t>(order[n]);
        nodes_[n].firstEdge = static_cast<int>(edges_.size());
        nodes_[n].edgeCount = static_cast<int>(children[old].size());
        nodes_[n].key = keyAt[old];
        for (const auto& e : children[old])
            edges_.push_back({e.first, renumbered[static_cast<std::size_t>(e.second)]});
        // Because numbering is breadth first, the last node no deeper than kDenseDepth ends the
        // dense prefix; every node before it gets a row.
        if (depth[n] <= kDenseDepth) denseCount_ = static_cast<int>(n) + 1;
    }

    // Fail links, in number order: a node's fail target is shallower, so
    // numbered before it, and done.
    auto move = [this](int node, unsigned char c) {
        // Follows fail links until some node has an edge on c, and ends at the root when none
        // does.
        for (;;) {
            const int next = Child(node, c);
            if (next >= 0) return next;
            if (node == 0) return 0;
            node = nodes_[static_cast<std::size_t>(node)].fail;
        }
    };
    // A child of the root fails to the root; any other child fails to where its parent's fail
    // target moves on the same byte. Number order is enough, because the parent's own fail link
    // was set when the parent was reached as a child.
    for (std::size_t n = 0; n < count; ++n) {
        const SNode& node = nodes_[n];
        for (int i = node.firstEdge; i < node.firstEdge + node.edgeCount; ++i) {
            const auto [c, child] = edges_[static_cast<std::size_t>(i)];
            nodes_[static_cast<std::size_t>(child)].fail = n == 0 ? 0 : move(node.fail, c);
        }
    }
    // A node's fail target has a lower number, so its output is already set when this node
    // inherits it.
    for (std::size_t n = 0; n < count; ++n) {
        SNode& node = nodes_[n];
        // The root ends no key, so a chain of outputs ends there.
        node.output = node.key >= 0 ? static_cast<int>(n)
                      : n == 0      ? -1
                                    : nodes_[static_cast<std::size_t>(node.fail)].output;
    }

    // The rows: a node's fail target's row, with its own edges laid over.
    auto encoded = [this](int node) {
        return Encode(node, nodes_[static_cast<std::size_t>(node)].output >= 0);
    };
    // Row 0 sends every column to the root's code. Every other dense row starts as a copy of its
    // fail target's row, which is built already because that node is shallower and numbered lower.
    // Its own edges then overwrite their columns, so a row already resolves the fail links.
    dense_.assign(static_cast<std::size_t>(denseCount_) * width_, 0);
    for (int n = 0; n < denseCount_; ++n) {
        const SNode& node = nodes_[static_cast<std::size_t>(n)];
        const std::size_t row = static_cast<std::size_t>(n) * width_;
        if (n == 0) {
            std::fill_n(dense_.begin(), width_, encoded(0));
        } else {
            const std::size_t from = static_cast<std::size_t>(node.fail) * width_;
            std::copy_n(dense_.begin() + static_cast<std::ptrdiff_t>(from), width_,
                        dense_.begin() + static_cast<std::ptrdiff_t>(row));
        }
        for (int i = node.firstEdge; i < node.firstEdge + node.edgeCount; ++i) {
            const auto [c, child] = edges_[static_cast<std::size_t>(i)];
            // A child of a dense node may be deeper than kDenseDepth; Scan then carries on from it
            // through Child.
            dense_[row + column_[c]] = encoded(child);
        }
    }
}

}  // namespace quillmere::identifier
