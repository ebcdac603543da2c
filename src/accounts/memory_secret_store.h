#pragma once
// A secret store held in memory, for tests: it behaves as a keyring does
// (keys compared as CSecretStore describes) and can be told to act locked
// or unreachable, so callers' handling of those cases can be tested without
// a desktop session.

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "accounts/secret_store.h"
#include "accounts/layer.h"

namespace quillmere::accounts {

class CMemorySecretStore : public CSecretStore {
public:
    // What every following operation does instead of its work, until set
    // back to Ok. Locked and NoService leave the stored passwords as they are.
    void SimulateStatus(ESecretStatus status);

    SSecretResult Get(const SSecretKey& key) override;
    SSecretResult Put(const SSecretKey& key, const std::string& secret) override;
    SSecretResult Erase(const SSecretKey& key) override;
    std::string Name() const override { return "the test password store (memory)"; }

    // Number of stored passwords, and the operations asked of the store
    // (also those refused by SimulateStatus).
    std::size_t Size() const;
    int Calls() const;

private:
    // user, and the normalised host or the provider
    using KeyId = std::pair<std::string, std::string>;
    static KeyId IdOf(const SSecretKey& key);
    // True, with `result` filled, when SimulateStatus makes this call fail.
    bool Refused(SSecretResult& result);

    mutable std::mutex mutex_;  // callers may use the store from a worker thread
    std::map<KeyId, std::string> secrets_;
    ESecretStatus simulated_ = ESecretStatus::Ok;
    int calls_ = 0;
};

}  // namespace quillmere::accounts
