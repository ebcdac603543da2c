#include "accounts/keyring_secret_store.h"

#include <libsecret/secret.h>
#include "accounts/layer.h"

namespace quillmere::accounts {

namespace {

const SecretSchema& Schema() {
    static const SecretSchema schema = {
        CKeyringSecretStore::kSchemaName,
        SECRET_SCHEMA_NONE,
        {
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return schema;
}

// The tokens of a sign-in (SSecretKey::provider), apart from the passwords.
const SecretSchema& TokenSchema() {
    static const SecretSchema schema = {
        CKeyringSecretStore::kTokenSchemaName,
        SECRET_SCHEMA_NONE,
        {
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"provider", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return schema;
}

// Owners of the GLib objects a call makes, so every return path frees them.
struct SErrorOwner {
    GError* error = nullptr;
    ~SErrorOwner() {
        if (error) g_error_free(error);
    }
};

struct SAttributes {
    GHashTable* table;
    const SecretSchema* schema;
    explicit SAttributes(const SSecretKey& key)
        : table(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free)),
          schema(key.provider.empty() ? &Schema() : &TokenSchema()) {
        g_hash_table_insert(table, const_cast<char*>("user"), g_strdup(key.user.c_str()));
        if (!key.provider.empty()) {
            g_hash_table_insert(table, const_cast<char*>("provider"), g_strdup(key.provider.c_str()));
            return;
        }
        const std::string host = CSecretStore::NormalisedHost(key.host);
        g_hash_table_insert(table, const_cast<char*>("host"), g_strdup(host.c_str()));
    }
    ~SAttributes() { g_hash_table_unref(table); }
    SAttributes(const SAttributes&) = delete;
    SAttributes& operator=(const SAttributes&) = delete;
};

struct SServiceRef {
    SecretService* service = nullptr;
    ~SServiceRef() {
        if (service) g_object_unref(service);
    }
};

// A user name or host holding a NUL byte cannot be an attribute (they are
// C strings on the bus), and would silently name a different account.
bool KeyUsable(const SSecretKey& key, SSecretResult& result) {
    if (key.user.find('\0') == std::string::npos && key.host.find('\0') == std::string::npos &&
        key.provider.find('\0') == std::string::npos)
        return true;
    result = {ESecretStatus::Failed, "The account's user name or host holds a zero byte.", {}};
    return false;
}

bool IsCancelled(const GError* error) {
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// The errors that mean nobody answers on the bus for the Secret Service, or
// there is no bus to ask: the session bus address is unset or stale, the
// keyring is not running and cannot be started, or it died under the call.
bool IsNoService(const GError* error) {
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_NO_REPLY:
            case G_DBUS_ERROR_TIMEOUT:
            case G_DBUS_ERROR_TIMED_OUT:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_BAD_ADDRESS:
            case G_DBUS_ERROR_FILE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_UNKNOWN_METHOD:
            case G_DBUS_ERROR_UNKNOWN_OBJECT:
            case G_DBUS_ERROR_UNKNOWN_INTERFACE:
                return true;
            default:
                return false;
        }
    }
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CLOSED:
            case G_IO_ERROR_NOT_FOUND:
            case G_IO_ERROR_CONNECTION_REFUSED:
            case G_IO_ERROR_BROKEN_PIPE:
            case G_IO_ERROR_NOT_CONNECTED:
                return true;
            default:
                return false;
        }
    }
    return false;
}

std::string ErrorText(const GError* error) {
    return error && error->message ? error->message : "no reason given";
}

// Maps a failed libsecret call. `cancellable` tells our own Cancel() apart
// from the user dismissing an unlock prompt, which libsecret also reports
// as "cancelled".
SSecretResult Failure(const GError* error, GCancellable* cancellable) {
    if (!error) return {ESecretStatus::Failed, "The desktop keyring failed without a reason.", {}};
    if (IsCancelled(error)) {
        if (g_cancellable_is_cancelled(cancellable))
            return {ESecretStatus::Failed, "The keyring request was cancelled.", {}};
        return {ESecretStatus::Locked, "The desktop keyring stayed locked (the unlock prompt was dismissed).",
                {}};
    }
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
        return {ESecretStatus::Locked, "The desktop keyring is locked: " + ErrorText(error), {}};
    if (IsNoService(error))
        return {ESecretStatus::NoService,
                "No desktop keyring (Secret Service) answers in this session: " + ErrorText(error), {}};
    return {ESecretStatus::Failed, "The desktop keyring failed: " + ErrorText(error), {}};
}

// The shared connection to the Secret Service, with an encrypted session
// open so secrets never cross the bus in plain text. Any failure to get it
// means there is no usable service (except our own cancel).
bool OpenService(SServiceRef& ref, GCancellable* cancellable, SSecretResult& result) {
    SErrorOwner err;
    ref.service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &err.error);
    if (ref.service) return true;
    if (err.error && IsCancelled(err.error) && g_cancellable_is_cancelled(cancellable)) {
        result = {ESecretStatus::Failed, "The keyring request was cancelled.", {}};
        return false;
    }
    result = {ESecretStatus::NoService,
              "No desktop keyring (Secret Service) answers in this session: " + ErrorText(err.error), {}};
    return false;
}

// True when a search without unlocking finds items for the key (the ones a
// clear left behind are the locked ones).
bool HasLockedItems(SecretService* service, const SAttributes& attributes, GCancellable* cancellable) {
    GList* items = secret_service_search_sync(service, attributes.schema, attributes.table, SECRET_SEARCH_ALL,
                                              cancellable, nullptr);
    bool locked = false;
    for (GList* l = items; l; l = l->next) locked = locked || secret_item_get_locked(SECRET_ITEM(l->data));
    g_list_free_full(items, g_object_unref);
    return locked;
}

const char* kNotFound = "No password for this account is stored in the desktop keyring.";

}  // namespace

CKeyringSecretStore::CKeyringSecretStore() = default;

CKeyringSecretStore::~CKeyringSecretStore() {
    std::lock_guard<std::mutex> lock(callMutex_);  // no call may still run
}

GCancellable* CKeyringSecretStore::BeginCall() {
    GCancellable* cancellable = g_cancellable_new();
    std::lock_guard<std::mutex> lock(cancelMutex_);
    current_ = cancellable;
    return cancellable;
}

void CKeyringSecretStore::EndCall(GCancellable* cancellable) {
    {
        std::lock_guard<std::mutex> lock(cancelMutex_);
        current_ = nullptr;
    }
    g_object_unref(cancellable);
}

void CKeyringSecretStore::Cancel() {
    std::lock_guard<std::mutex> lock(cancelMutex_);
    if (current_) g_cancellable_cancel(current_);
}

template <class F>
SSecretResult CKeyringSecretStore::Call(const SSecretKey& key, F&& body) {
    SSecretResult result;
    if (!KeyUsable(key, result)) return result;
    std::lock_guard<std::mutex> lock(callMutex_);
    GCancellable* cancellable = BeginCall();
    SServiceRef ref;
    if (!OpenService(ref, cancellable, result)) {
        EndCall(cancellable);
        return result;
    }
    SAttributes attributes(key);
    result = body(ref.service, attributes, cancellable);
    EndCall(cancellable);
    return result;
}

SSecretResult CKeyringSecretStore::Get(const SSecretKey& key) {
    return Call(key, [](SecretService* service, const SAttributes& attributes,
                        GCancellable* cancellable) {
        SSecretResult result;
        SErrorOwner err;
        // All matching items, unlocking them (which may prompt) and loading
        // their secrets. An item that is still locked afterwards means the user
        // did not unlock the keyring, which is not the same as "no password".
        GList* items = secret_service_search_sync(
            service, attributes.schema, attributes.table,
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
            cancellable, &err.error);
        if (err.error) {
            result = Failure(err.error, cancellable);
        } else {
            result = {ESecretStatus::NotFound, kNotFound, {}};
            for (GList* l = items; l; l = l->next) {
                SecretItem* item = SECRET_ITEM(l->data);
                if (secret_item_get_locked(item)) {
                    result = {ESecretStatus::Locked, "The desktop keyring is locked.", {}};
                    continue;
                }
                SecretValue* value = secret_item_get_secret(item);
                if (!value) continue;
                gsize length = 0;
                const gchar* data = secret_value_get(value, &length);
                result = {ESecretStatus::Ok, {}, std::string(data, length)};
                secret_value_unref(value);
                break;
            }
        }
        g_list_free_full(items, g_object_unref);
        return result;
    });
}

SSecretResult CKeyringSecretStore::Put(const SSecretKey& key, const std::string& secret) {
    return Call(key, [&key, &secret](SecretService* service, const SAttributes& attributes,
                                     GCancellable* cancellable) {
        const std::string host = NormalisedHost(key.host);
        const std::string label =
            key.provider.empty()
                ? "Quillmere password for " + key.user + "@" + host +
                      (key.label.empty() ? "" : " (" + key.label + ")")
                : "Quillmere sign-in of " + key.user + " with " + key.provider +
                      (key.label.empty() ? "" : " (" + key.label + ")");
        // Text when it is text, so keyring managers and secret-tool show it;
        // g_utf8_validate with a length also refuses NUL bytes.
        const bool text = g_utf8_validate(secret.data(), static_cast<gssize>(secret.size()), nullptr);
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                              text ? "text/plain" : "application/octet-stream");
        SErrorOwner err;
        // The default collection: "login" on a GNOME desktop. Storing replaces
        // an item with the same attributes.
        const gboolean stored = secret_service_store_sync(service, attributes.schema, attributes.table,
                                                          SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                          cancellable, &err.error);
        secret_value_unref(value);
        return stored ? SSecretResult{ESecretStatus::Ok, {}, {}} : Failure(err.error, cancellable);
    });
}

SSecretResult CKeyringSecretStore::Erase(const SSecretKey& key) {
    return Call(key, [](SecretService* service, const SAttributes& attributes,
                        GCancellable* cancellable) {
        SSecretResult result;
        SErrorOwner err;
        const gboolean removed =
            secret_service_clear_sync(service, attributes.schema, attributes.table, cancellable, &err.error);
        if (removed)
            result = {ESecretStatus::Ok, {}, {}};
        else if (err.error)
            result = Failure(err.error, cancellable);
        else if (HasLockedItems(service, attributes, cancellable))
            // Clearing passes over locked items without a word; the password is
            // still there, so "not found" would be wrong.
            result = {ESecretStatus::Locked, "The desktop keyring is locked.", {}};
        else
            result = {ESecretStatus::NotFound, kNotFound, {}};
        return result;
    });
}

}  // namespace quillmere::accounts
