/*
 * Implements the credential store over libsecret. Each read and each write opens its own Secret
 * Service connection and builds the service/account attribute table for the entry. Both act
 * through a schema that matches items by attributes alone. A read searches every matching item,
 * locked ones included, and sorts the outcome into a secret, a locked-item failure, a
 * secretless-item failure or plain absence. A write clears the matching items before storing one
 * new item in the default collection.
 */
#include "zolve/desktop_linux/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string>

namespace zolve::desktop_linux {

namespace {

constexpr const char* kServiceAttribute = "service";
constexpr const char* kAccountAttribute = "account";

// Matches items by their attributes alone, whichever schema stored them.
const SecretSchema* entry_schema() {
    // A function-local static, built once on first call and thread-safe to initialise, so the
    // returned pointer stays valid for the life of the program.
    static const SecretSchema schema = [] {
        SecretSchema made{};
        made.name = "com.zolvevpn.desktop.Credential";
        made.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        made.attributes[0] = {kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        // An entry with a null name ends libsecret's attribute list.
        made.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &schema;
}

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

// Copies the GError's message, or the fallback when none was set, then frees the error and nulls
// the caller's pointer, so the same variable can be handed to the next libsecret call.
std::string take_message(GError*& error, std::string_view fallback) {
    std::string message = error != nullptr ? error->message : std::string(fallback);
    g_clear_error(&error);
    return message;
}

Attributes entry_attributes(const std::string& name) {
    // Keys are the static attribute names and are never freed; only the values are g_free'd when
    // the table's last reference goes.
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
    // kCredentialService is a string_view with no promised terminator, so it is copied by its
    // size.
    g_hash_table_insert(
        table, const_cast<char*>(kServiceAttribute),
        g_strndup(identity::kCredentialService.data(), identity::kCredentialService.size()));
    g_hash_table_insert(table, const_cast<char*>(kAccountAttribute), g_strdup(name.c_str()));
    return Attributes(table);
}

// A connection of this call's own: the shared one is bound to the main
// context of the thread that made it.
Result<ServicePtr> open_service() {
    GError* error = nullptr;
    // SECRET_SERVICE_OPEN_SESSION sets up the session needed to transfer secrets, which both the
    // secret-loading search and the store need.
    SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                      SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr) {
        return fail("cannot reach the Secret Service: {}",
                    take_message(error, "no answer from the session bus"));
    }
    return ServicePtr(service);
}

}  // namespace

Result<std::optional<std::string>> SecretServiceStore::read(std::string_view name) {
    auto service = open_service();
    if (!service) {
        return std::unexpected(service.error());
    }
    const Attributes attributes = entry_attributes(std::string(name));
    GError* error = nullptr;
    // ALL returns every match instead of one, UNLOCK asks to unlock locked matches, and
    // LOAD_SECRETS fetches the secrets so that secret_item_get_secret answers without another
    // call.
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                      SECRET_SEARCH_LOAD_SECRETS);
    GList* items = secret_service_search_sync(service->get(), entry_schema(), attributes.get(),
                                              flags, nullptr, &error);
    // Failure is judged by the error alone, because an empty result is also a null list.
    if (error != nullptr) {
        return fail("the Secret Service search failed: {}", take_message(error, ""));
    }
    std::optional<std::string> found;
    bool locked = false;
    // The loop stops at the first secret found. For example, with [locked, unlocked with secret],
    // the secret wins and the lock is ignored.
    for (GList* at = items; at != nullptr && !found; at = at->next) {
        auto* item = static_cast<SecretItem*>(at->data);
        if (secret_item_get_locked(item)) {
            locked = true;
            continue;
        }
        SecretValue* value = secret_item_get_secret(item);
        if (value == nullptr) {
            continue;
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        found.emplace(bytes, length);
        secret_value_unref(value);
    }
    // Recorded before the list is freed; an empty search is the only outcome that returns
    // "missing".
    const bool any = items != nullptr;
    g_list_free_full(items, g_object_unref);
    if (found) {
        return found;
    }
    if (locked) {
        return fail("the entry {} is locked and was not unlocked", name);
    }
    if (any) {
        return fail("the Secret Service gave no secret for the entry {}", name);
    }
    return std::optional<std::string>();
}

Result<void> SecretServiceStore::write(std::string_view name, std::string_view secret) {
    auto service = open_service();
    if (!service) {
        return std::unexpected(service.error());
    }
    const std::string entry(name);
    const Attributes attributes = entry_attributes(entry);
    // The value is made before the clear, so the failing-clear path has to release it too.
    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const std::string label = "Zolve " + entry;
    GError* error = nullptr;
    // Storing replaces only an item whose attributes are exactly these, and
    // an item that another version or program stored may carry more (its
    // schema's name): the old items go first, so one item is left, never an
    // old one beside the new.
    if (!secret_service_clear_sync(service->get(), entry_schema(), attributes.get(), nullptr,
                                   &error) &&
        error != nullptr) {
        // secret_service_clear_sync also returns FALSE when no item matched, without setting an
        // error, so a first write with nothing to clear still goes on.
        secret_value_unref(value);
        return fail("the Secret Service did not remove the old entry {}: {}", name,
                    take_message(error, "refused"));
    }
    const gboolean stored =
        secret_service_store_sync(service->get(), entry_schema(), attributes.get(),
                                  SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    if (!stored) {
        return fail("the Secret Service did not store the entry {}: {}", name,
                    take_message(error, "refused"));
    }
    return ok();
}

}  // namespace zolve::desktop_linux
