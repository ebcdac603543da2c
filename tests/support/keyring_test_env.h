#pragma once
// The keyring tests run only in the throw-away keyring scripts/with-test-keyring
// makes, never in the user's own.

#include <cstdlib>
#include <string>

// Why the keyring cases cannot run here, or "" when they can.
inline std::string KeyringSkipReason() {
    const char* marker = std::getenv("QM_TEST_KEYRING_HOME");
    const char* home = std::getenv("HOME");
    if (!marker || !home || std::string(marker) != home)
        return "needs the throw-away keyring: run under scripts/with-test-keyring";
    return "";
}
