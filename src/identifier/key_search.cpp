#include "identifier/key_search.h"

#include <algorithm>
#include <deque>
#include <iterator>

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

void CKeySearch::Build(const std::vector<std::string>& keys) {
    nodes_.clear();
    edges_.clear();
    keyLength_.clear();
    std::fill(std::begin(root_), std::end(root_), -1);
    if (keys.empty()) return;

    // The trie, with children in per-node lists while it grows.
    std::vector<std::vector<std::pair<unsigned char, int>>> children(1);
    std::vector<int> keyAt(1, -1);
    for (std::size_t k = 0; k < keys.size(); ++k) {
        int node = 0;
        for (char ch : keys[k]) {
            const unsigned char c = static_cast<unsigned char>(ch);
            int next = -1;
            for (const auto& e : children[static_cast<std::size_t>(node)])
                if (e.first == c) next = e.second;
            if (next < 0) {
                next = static_cast<int>(children.size());
                children[static_cast<std::size_t>(node)].push_back({c, next});
                children.emplace_back();
                keyAt.push_back(-1);
            }
            node = next;
        }
        if (keyAt[static_cast<std::size_t>(node)] < 0) keyAt[static_cast<std::size_t>(node)] = static_cast<int>(k);
        keyLength_.push_back(keys[k].size());
    }

    nodes_.resize(children.size());
    for (std::size_t n = 0; n < children.size(); ++n) {
        auto& list = children[n];
        std::sort(list.begin(), list.end());
        nodes_[n].firstEdge = static_cast<int>(edges_.size());
        nodes_[n].edgeCount = static_cast<int>(list.size());
        nodes_[n].key = keyAt[n];
        edges_.insert(edges_.end(), list.begin(), list.end());
    }
    for (const auto& e : children[0]) root_[e.first] = e.second;

    // Fail and output links, breadth first.
    std::deque<int> queue;
    for (const auto& e : children[0]) {
        nodes_[static_cast<std::size_t>(e.second)].fail = 0;
        queue.push_back(e.second);
    }
    while (!queue.empty()) {
        const int node = queue.front();
        queue.pop_front();
        const SNode& n = nodes_[static_cast<std::size_t>(node)];
        for (int i = n.firstEdge; i < n.firstEdge + n.edgeCount; ++i) {
            const unsigned char c = edges_[static_cast<std::size_t>(i)].first;
            const int child = edges_[static_cast<std::size_t>(i)].second;
            int f = n.fail;
            int target;
            for (;;) {
                target = f == 0 ? root_[c] : Child(f, c);
                if (target >= 0 || f == 0) break;
                f = nodes_[static_cast<std::size_t>(f)].fail;
            }
            if (target < 0 || target == child) target = 0;
            SNode& cn = nodes_[static_cast<std::size_t>(child)];
            cn.fail = target;
            const SNode& tn = nodes_[static_cast<std::size_t>(target)];
            cn.outputLink = tn.key >= 0 ? target : tn.outputLink;
            queue.push_back(child);
        }
    }
}
