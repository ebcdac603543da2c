/*
 * Turns a sign-in's tokens into the JSON secret and back, and keeps those secrets in one token
 * file. Each Get, Put and Erase holds a single process-wide mutex across the whole
 * read-change-write cycle. In that cycle it rereads the file, finds the entries whose provider and
 * user match the key, and for a change rewrites the whole document atomically. A missing file
 * reads as an empty list, so the first Put creates it. A file that is present but unreadable fails
 * every call and is left untouched.
 */
#include "accounts/oauth2_tokens.h"

#include <nlohmann/json.hpp>

#include <mutex>

#include "base/file_io.h"
#include "accounts/layer.h"

namespace quillmere::accounts {

namespace {

using TokenJson = nlohmann::json;

constexpr int kTokenFileVersion = 1;
// The largest file read, 4 << 20 = 4194304 bytes.
constexpr std::uint64_t kMaxTokenFileBytes = 4 << 20;

// One program's calls on any token file, one at a time: a refresh that
// rewrites the file must not lose another's change.
std::mutex gTokenFileMutex;

struct STokenFile {
    TokenJson doc;
    std::string error;   // why it could not be read; "" when it could (or is missing)
};

// Starts from an empty document, which is what a missing file yields, so Put can add to it as to
// any other.
STokenFile ReadTokenFile(const std::string& path) {
    STokenFile file;
    file.doc = TokenJson::object();
    file.doc["version"] = kTokenFileVersion;
    file.doc["tokens"] = TokenJson::array();
    if (FileProblem(path) == "does not exist") return file;
    std::string text, why;
    if (!ReadWholeFile(path, text, &why, kMaxTokenFileBytes)) {
        file.error = "The token file " + path + " cannot be read: " + why;
        return file;
    }
    // Parsing without exceptions; bad text comes back as a discarded value instead of throwing.
    TokenJson doc = TokenJson::parse(text, nullptr, false);
    // Only the shape is checked: an object with a "tokens" array. The version number is not looked
    // at.
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("tokens") ||
        !doc["tokens"].is_array()) {
        file.error = "The token file " + path + " is not a token file of Quillmere";
        return file;
    }
    file.doc = std::move(doc);
    return file;
}

// Entries that are not objects, or lack provider or user, read as "" there and never match a key
// with a provider.
bool Matches(const TokenJson& entry, const SSecretKey& key) {
    return entry.is_object() && entry.value("provider", std::string()) == key.provider &&
           entry.value("user", std::string()) == key.user;
}

SSecretResult Failed(const std::string& why) { return {ESecretStatus::Failed, why, {}}; }

SSecretResult WriteTokenFile(const std::string& path, const TokenJson& doc) {
    std::string why;
    // Indented by two with a final newline, and created owner-only.
    if (!WriteFileAtomically(path, doc.dump(2) + "\n", &why, kPrivateFileMode))
        return Failed("The token file " + path + " could not be written: " + why);
    return {ESecretStatus::Ok, {}, {}};
}

}  // namespace

std::string SOAuth2Tokens::ToJson() const {
    TokenJson doc = TokenJson::object();
    doc["refresh_token"] = refreshToken;
    doc["access_token"] = accessToken;
    doc["expires_at"] = expiresAt;
    // Left out when unknown; FromJson then keeps the default 0.
    if (lifetime > 0) doc["lifetime"] = lifetime;
    return doc.dump();
}

std::optional<SOAuth2Tokens> SOAuth2Tokens::FromJson(const std::string& text) {
    const TokenJson doc = TokenJson::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    SOAuth2Tokens tokens;
    const auto refresh = doc.find("refresh_token");
    // The refresh token is the one field required; a missing access token or expiry leaves "" or
    // 0, so AccessValidAt fails and a refresh follows.
    if (refresh == doc.end() || !refresh->is_string() || refresh->get<std::string>().empty())
        return std::nullopt;
    tokens.refreshToken = refresh->get<std::string>();
    if (const auto access = doc.find("access_token"); access != doc.end() && access->is_string())
        tokens.accessToken = access->get<std::string>();
    // Only an integer counts; a fractional number leaves expiresAt at 0.
    if (const auto at = doc.find("expires_at"); at != doc.end() && at->is_number_integer())
        tokens.expiresAt = at->get<std::int64_t>();
    if (const auto span = doc.find("lifetime"); span != doc.end() && span->is_number_integer())
        tokens.lifetime = span->get<std::int64_t>();
    return tokens;
}

SSecretResult CTokenFileStore::Get(const SSecretKey& key) {
    // Keys without a provider are account passwords, which this store refuses.
    if (key.provider.empty()) return Failed("The token file keeps no passwords.");
    std::lock_guard<std::mutex> lock(gTokenFileMutex);
    const STokenFile file = ReadTokenFile(path_);
    if (!file.error.empty()) return Failed(file.error);
    for (const TokenJson& entry : file.doc["tokens"])
        if (Matches(entry, key)) return {ESecretStatus::Ok, {}, entry.value("secret", std::string())};
    return {ESecretStatus::NotFound, "No sign-in is kept in the token file for this account.", {}};
}

SSecretResult CTokenFileStore::Put(const SSecretKey& key, const std::string& secret) {
    if (key.provider.empty()) return Failed("The token file keeps no passwords.");
    std::lock_guard<std::mutex> lock(gTokenFileMutex);
    STokenFile file = ReadTokenFile(path_);
    // A file that cannot be read is never replaced: it may hold other sign-ins.
    if (!file.error.empty()) return Failed(file.error);
    TokenJson& list = file.doc["tokens"];
    bool replaced = false;
    // Every matching entry is updated, duplicates included.
    for (TokenJson& entry : list)
        if (Matches(entry, key)) {
            entry["secret"] = secret;
            replaced = true;
        }
    if (!replaced) {
        TokenJson entry = TokenJson::object();
        entry["provider"] = key.provider;
        entry["user"] = key.user;
        entry["secret"] = secret;
        list.push_back(std::move(entry));
    }
    // Other top-level fields read from the file are written back unchanged; only the version is
    // set.
    file.doc["version"] = kTokenFileVersion;
    return WriteTokenFile(path_, file.doc);
}

SSecretResult CTokenFileStore::Erase(const SSecretKey& key) {
    if (key.provider.empty()) return Failed("The token file keeps no passwords.");
    std::lock_guard<std::mutex> lock(gTokenFileMutex);
    STokenFile file = ReadTokenFile(path_);
    if (!file.error.empty()) return Failed(file.error);
    // Rebuilds the list without every matching entry. When none match, NotFound returns before any
    // write.
    TokenJson kept = TokenJson::array();
    bool found = false;
    for (TokenJson& entry : file.doc["tokens"]) {
        if (Matches(entry, key)) found = true;
        else kept.push_back(std::move(entry));
    }
    if (!found) return {ESecretStatus::NotFound, "No sign-in is kept in the token file for this account.", {}};
    file.doc["tokens"] = std::move(kept);
    return WriteTokenFile(path_, file.doc);
}

}  // namespace quillmere::accounts
