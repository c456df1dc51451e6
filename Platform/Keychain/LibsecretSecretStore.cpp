#include "Platform/Keychain/LibsecretSecretStore.hpp"

// GLib's and libsecret's headers expand to C casts in their macros.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wpedantic"
#include <gio/gio.h>
#include <libsecret/secret.h>
#pragma GCC diagnostic pop

#include <utility>

namespace nadrel::keychain {
namespace {

// Items of this program: a generic password addressed by service and
// account. The schema name is stored with the item (xdg:schema) and matched
// on lookup, so items of other programs never answer.
const SecretSchema kSchema = {
    "com.tarv.nadrel.GenericPassword",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

struct ErrorDeleter {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct ObjectDeleter {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};

struct HashTableDeleter {
    void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};

struct ValueDeleter {
    void operator()(SecretValue* value) const noexcept { secret_value_unref(value); }
};

struct ItemListDeleter {
    void operator()(GList* list) const noexcept { g_list_free_full(list, g_object_unref); }
};

std::unique_ptr<GHashTable, HashTableDeleter> attributesFor(const std::string& service, const std::string& account) {
    // The table borrows the texts; callers keep them alive for the call.
    std::unique_ptr<GHashTable, HashTableDeleter> table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return table;
}

std::int32_t statusOf(const GError* error) {
    if (error->domain == secret_error_get_quark())
        return error->code == SECRET_ERROR_IS_LOCKED ? status::kInteractionNotAllowed : status::kInternal;
    if (error->domain == g_dbus_error_quark()) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return status::kNotAvailable;
        default:
            return status::kInternal;
        }
    }
    // Connection failures: no bus address, refused or closed socket.
    if (error->domain == g_io_error_quark() || error->domain == g_spawn_error_quark()) return status::kNotAvailable;
    return status::kInternal;
}

[[noreturn]] void fail(ErrorPtr error, const char* what) {
    if (!error) throw SecretStoreError(status::kInternal, what);
    throw SecretStoreError(statusOf(error.get()), std::string(what) + ": " + error->message);
}

}  // namespace

struct LibsecretSecretStore::Service {
    explicit Service(SecretService* handle) : service(handle) {}
    ~Service() { g_object_unref(service); }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    SecretService* service;
};

LibsecretSecretStore::LibsecretSecretStore() = default;

LibsecretSecretStore::~LibsecretSecretStore() = default;

std::shared_ptr<LibsecretSecretStore::Service> LibsecretSecretStore::service() {
    MutexLock lock(mutex_);
    if (service_) return service_;
    GError* raw = nullptr;
    // A proxy of our own rather than libsecret's process-wide one, whose
    // cached session would outlive a restarted daemon.
    SecretService* handle = secret_service_open_sync(secret_service_get_type(), nullptr, SECRET_SERVICE_NONE,
                                                     nullptr, &raw);
    if (handle == nullptr) {
        ErrorPtr error(raw);
        throw SecretStoreError(status::kNotAvailable,
                               std::string("opening the Secret Service: ") + (error ? error->message : "no service"));
    }
    service_ = std::make_shared<Service>(handle);
    return service_;
}

void LibsecretSecretStore::forget(const std::shared_ptr<Service>& failed) {
    MutexLock lock(mutex_);
    if (service_ == failed) service_.reset();
}

template <typename Body>
auto LibsecretSecretStore::withService(Body body) {
    const auto connection = service();
    try {
        return body(connection->service);
    } catch (const SecretStoreError&) {
        forget(connection);
        throw;
    }
}

std::optional<SecretStore::Bytes> LibsecretSecretStore::read(const std::string& serviceName,
                                                             const std::string& account) {
    return withService([&](SecretService* secretService) -> std::optional<Bytes> {
        const auto attributes = attributesFor(serviceName, account);
        GError* raw = nullptr;
        // Locked items are listed too, and unlocking is attempted (the
        // desktop may prompt); an item that stays locked is a failure, not a
        // miss, so a locked keyring never reads as "no saved credentials".
        std::unique_ptr<GList, ItemListDeleter> items(secret_service_search_sync(
            secretService, &kSchema, attributes.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr, &raw));
        if (raw != nullptr) fail(ErrorPtr(raw), "searching the keyring");
        SecretItem* unlocked = nullptr;
        bool sawLocked = false;
        for (GList* node = items.get(); node != nullptr; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            if (secret_item_get_locked(item)) {
                sawLocked = true;
            } else if (unlocked == nullptr) {
                unlocked = item;
            }
        }
        if (unlocked == nullptr) {
            if (sawLocked) throw SecretStoreError(status::kInteractionNotAllowed, "the keyring is locked");
            return std::nullopt;
        }
        if (!secret_item_load_secret_sync(unlocked, nullptr, &raw)) fail(ErrorPtr(raw), "reading the item");
        std::unique_ptr<SecretValue, ValueDeleter> value(secret_item_get_secret(unlocked));
        if (!value) throw SecretStoreError(status::kInternal, "the item has no secret");
        gsize length = 0;
        const gchar* data = secret_value_get(value.get(), &length);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
        return Bytes(bytes, bytes + length);
    });
}

void LibsecretSecretStore::save(const Bytes& data, const std::string& serviceName, const std::string& account) {
    withService([&](SecretService* secretService) {
        const auto attributes = attributesFor(serviceName, account);
        std::unique_ptr<SecretValue, ValueDeleter> value(
            secret_value_new(reinterpret_cast<const gchar*>(data.data()), static_cast<gssize>(data.size()),
                             "application/octet-stream"));
        const std::string label = serviceName + " (" + account + ")";
        GError* raw = nullptr;
        // CreateItem with "replace": an item with the same attributes is
        // updated in place, so there is never a moment without the old item.
        if (!secret_service_store_sync(secretService, &kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                       label.c_str(), value.get(), nullptr, &raw))
            fail(ErrorPtr(raw), "storing the item");
    });
}

void LibsecretSecretStore::remove(const std::string& serviceName, const std::string& account) {
    withService([&](SecretService* secretService) {
        const auto attributes = attributesFor(serviceName, account);
        GError* raw = nullptr;
        // FALSE without an error means that nothing matched: not a failure.
        if (!secret_service_clear_sync(secretService, &kSchema, attributes.get(), nullptr, &raw) && raw != nullptr)
            fail(ErrorPtr(raw), "removing the item");
    });
}

}  // namespace nadrel::keychain
