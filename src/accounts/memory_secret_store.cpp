/*
 * Keeps passwords in a map under one mutex, so a test and a worker thread may share the store.
 * Keys are the user plus either the normalised host or the provider. Get, Put and Erase each take
 * the lock and then ask Refused whether a simulated status answers instead; only when that status
 * is Ok do they touch the map. SimulateStatus sets the status for the calls that follow. Size and
 * Calls let a test check the outcome afterwards.
 */
#include "accounts/memory_secret_store.h"
#include "accounts/layer.h"

namespace quillmere::accounts {

void CMemorySecretStore::SimulateStatus(ESecretStatus status) {
    std::lock_guard<std::mutex> lock(mutex_);
    simulated_ = status;
}

// When a provider is set the host is ignored, so the same user at any host reaches one entry.
CMemorySecretStore::KeyId CMemorySecretStore::IdOf(const SSecretKey& key) {
    // A byte no host name holds keeps a provider apart from every host.
    if (!key.provider.empty()) return {key.user, std::string("\x01oauth2:") + key.provider};
    return {key.user, NormalisedHost(key.host)};
}

bool CMemorySecretStore::Refused(SSecretResult& result) {
    ++calls_;
    switch (simulated_) {
        case ESecretStatus::Ok:
            return false;
        case ESecretStatus::Locked:
            result = {ESecretStatus::Locked, "The test password store is locked.", {}};
            return true;
        case ESecretStatus::NoService:
            result = {ESecretStatus::NoService, "The test password store is not running.", {}};
            return true;
        case ESecretStatus::NotFound:
            result = {ESecretStatus::NotFound, "No password is stored for this account.", {}};
            return true;
        case ESecretStatus::Failed:
            // Failed, and any value the switch does not name, fall through to the generic failure
            // below.
            break;
    }
    result = {ESecretStatus::Failed, "The test password store failed.", {}};
    return true;
}

SSecretResult CMemorySecretStore::Get(const SSecretKey& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    SSecretResult result;
    if (Refused(result)) return result;
    auto it = secrets_.find(IdOf(key));
    if (it == secrets_.end())
        return {ESecretStatus::NotFound, "No password is stored for this account.", {}};
    return {ESecretStatus::Ok, {}, it->second};
}

SSecretResult CMemorySecretStore::Put(const SSecretKey& key, const std::string& secret) {
    std::lock_guard<std::mutex> lock(mutex_);
    SSecretResult result;
    if (Refused(result)) return result;
    secrets_[IdOf(key)] = secret;
    return {ESecretStatus::Ok, {}, {}};
}

SSecretResult CMemorySecretStore::Erase(const SSecretKey& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    SSecretResult result;
    if (Refused(result)) return result;
    // For a map, erase returns 0 or 1, so 0 means nothing was stored under this key.
    if (secrets_.erase(IdOf(key)) == 0)
        return {ESecretStatus::NotFound, "No password is stored for this account.", {}};
    return {ESecretStatus::Ok, {}, {}};
}

std::size_t CMemorySecretStore::Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return secrets_.size();
}

int CMemorySecretStore::Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

}  // namespace quillmere::accounts
