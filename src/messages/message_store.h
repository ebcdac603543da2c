#pragma once
// The message text store, the reasoning store and the place store, indexed
// by message number (from 1), and the message counter that hands the
// numbers out.
//
// Both stores grow as needed: there is no fixed cap on the number of
// messages. Slot 0 is never used; reading a slot never written gives "".

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>
#include "messages/layer.h"

namespace quillmere::messages {

// Where a message lives, beyond its row's For and UID cells: the id of its
// account (account.h), the folder and the folder's UIDVALIDITY (for POP3,
// "" and 0). The rows carry no cell for it; it goes with the row's number,
// as the text does, and into the offline file.
struct SMessagePlace {
    std::string accountId;
    std::string folder;
    std::uint32_t uidValidity = 0;
    friend bool operator==(const SMessagePlace&, const SMessagePlace&) = default;
};

class CMessageStore {
public:
    const std::string& Text(long n) const { return Get(texts_, n); }
    void SetText(long n, std::string text) {
        if (n < 1) return;
        Put(texts_, n, std::move(text));
        if (static_cast<std::size_t>(n) >= stamps_.size()) stamps_.resize(static_cast<std::size_t>(n) + 1);
        stamps_[static_cast<std::size_t>(n)] = ++lastStamp_;
    }
    // Changes with every SetText of slot `n` and is never handed out twice,
    // not even after Clear, so that what is derived from a text (the
    // Header window's display cells) can be cached against it. 0 for a slot
    // never written.
    std::uint64_t TextStamp(long n) const {
        if (n < 1 || static_cast<std::size_t>(n) >= stamps_.size()) return 0;
        return stamps_[static_cast<std::size_t>(n)];
    }
    const std::string& Reasoning(long n) const { return Get(reasonings_, n); }
    void SetReasoning(long n, std::string text) { Put(reasonings_, n, std::move(text)); }
    // The score a reasoning text starts with (" (0.99873) ..."), or nothing.
    static std::optional<double> ScoreOf(const std::string& reasoning);

    const SMessagePlace& Place(long n) const {
        static const SMessagePlace none;
        if (n < 1 || static_cast<std::size_t>(n) >= placeOf_.size()) return none;
        const std::uint32_t k = placeOf_[static_cast<std::size_t>(n)];
        return k == 0 ? none : places_[k - 1];
    }
    void SetPlace(long n, SMessagePlace place) {
        if (n < 1) return;
        const bool none = place == SMessagePlace{};
        if (static_cast<std::size_t>(n) >= placeOf_.size()) {
            if (none) return;
            placeOf_.resize(static_cast<std::size_t>(n) + 1, 0);
        }
        placeOf_[static_cast<std::size_t>(n)] = none ? 0 : Intern(std::move(place));
    }

    long Counter() const { return counter_; }
    void SetCounter(long c) { counter_ = c < 0 ? 0 : c; }
    // The next message number: counter + 1, and the counter moves on.
    long NextNumber() { return ++counter_; }

    // Forgets every text and reasoning.
    void Clear() {
        texts_.clear();
        stamps_.clear();
        reasonings_.clear();
        placeOf_.clear();
        placeIndex_.clear();
        places_.clear();
        counter_ = 0;
    }

private:
    struct SPlaceLess {
        bool operator()(const SMessagePlace& a, const SMessagePlace& b) const {
            return std::tie(a.accountId, a.folder, a.uidValidity) <
                   std::tie(b.accountId, b.folder, b.uidValidity);
        }
    };
    // The messages of one account's folder share their place, so each
    // place is kept once and a message holds its number (from 1).
    std::uint32_t Intern(SMessagePlace place) {
        const auto it = placeIndex_.find(place);
        if (it != placeIndex_.end()) return it->second;
        places_.push_back(place);
        const auto k = static_cast<std::uint32_t>(places_.size());
        placeIndex_.emplace(std::move(place), k);
        return k;
    }

    static const std::string& Get(const std::vector<std::string>& v, long n) {
        static const std::string empty;
        if (n < 1 || static_cast<std::size_t>(n) >= v.size()) return empty;
        return v[static_cast<std::size_t>(n)];
    }
    static void Put(std::vector<std::string>& v, long n, std::string text) {
        if (n < 1) return;
        // A text built by appending may hold up to twice its bytes; kept for
        // as long as the list, that slack would double what the list costs.
        if (text.capacity() > text.size() + text.size() / 8 + 32) text.shrink_to_fit();
        if (static_cast<std::size_t>(n) >= v.size()) v.resize(static_cast<std::size_t>(n) + 1);
        v[static_cast<std::size_t>(n)] = std::move(text);
    }

    std::vector<std::string> texts_;
    std::vector<std::string> reasonings_;
    std::deque<SMessagePlace> places_;   // a deque: what Place() handed out stays put
    std::map<SMessagePlace, std::uint32_t, SPlaceLess> placeIndex_;
    std::vector<std::uint32_t> placeOf_;    // by message number; 0: no place
    std::vector<std::uint64_t> stamps_;
    std::uint64_t lastStamp_ = 0;
    long counter_ = 0;
};

}  // namespace quillmere::messages
