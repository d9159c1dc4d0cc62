// SPDX-License-Identifier: Apache-2.0
// KeychainCollections: collections and items read from the service's properties, the service's
// search, and the default collection (see the header).
#include "KeychainCollections.h"

#include <string_view>

namespace keychain {
namespace {

constexpr const char* serviceInterface = "org.freedesktop.Secret.Service";
constexpr const char* collectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* itemInterface = "org.freedesktop.Secret.Item";
constexpr const char* servicePath = "/org/freedesktop/secrets";
// How many property reads are out at once: enough to keep the service busy, few enough that a
// large search never meets the bus's bound on a connection's pending replies.
constexpr size_t readsInFlight = 128;
// gnome-keyring's collection that lives as long as the daemon: never a default keychain.
constexpr const char* sessionCollection = "/org/freedesktop/secrets/collection/session";
// The object path every provider gives the collection the `default` alias names.
constexpr const char* defaultAliasPath = "/org/freedesktop/secrets/aliases/default";

GVariant* queryVariant(const Attributes& query) {
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [name, value] : query)
        g_variant_builder_add(&attributes, "{ss}", name.c_str(), value.c_str());
    return g_variant_builder_end(&attributes);
}

// The object paths of a reply's ao member into paths, after what they held.
void appendPaths(GVariant* reply, gsize member, std::vector<std::string>& paths) {
    GVariant* value = g_variant_get_child_value(reply, member);
    GVariantIter iter;
    const gchar* path = nullptr;
    g_variant_iter_init(&iter, value);
    while (g_variant_iter_next(&iter, "&o", &path))
        paths.emplace_back(path);
    g_variant_unref(value);
}

// One method call to an object of the service, answered with a reply of the type; null with the
// status on failure.
GVariant* call(SecretService* service, const char* object, const char* interface,
               const char* method, GVariant* arguments, const GVariantType* replyType,
               OSStatus& status) {
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), object, interface, method,
        arguments, replyType, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    status = reply ? errSecSuccess : statusFromError(error);
    return reply;
}

// A property of an object of the service, read with one call; null with the status on failure.
GVariant* property(SecretService* service, const char* object, const char* interface,
                   const char* name, OSStatus& status) {
    GVariant* reply = call(service, object, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"), status);
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

// An object-path array property of an object of the service, read with one call.
OSStatus pathsProperty(SecretService* service, const char* object, const char* interface,
                       const char* name, std::vector<std::string>& paths) {
    OSStatus status = errSecSuccess;
    GVariant* value = property(service, object, interface, name, status);
    if (!value) return status;
    paths.clear();
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH_ARRAY)) {
        GVariantIter iter;
        const gchar* path = nullptr;
        g_variant_iter_init(&iter, value);
        while (g_variant_iter_next(&iter, "&o", &path))
            paths.emplace_back(path);
    }
    g_variant_unref(value);
    return errSecSuccess;
}

// The attributes an Attributes property holds (a{ss}); nothing from a value of another type.
void readAttributes(GVariant* value, Attributes& attributes) {
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE("a{ss}"))) return;
    GVariantIter iter;
    const gchar *key = nullptr, *text = nullptr;
    g_variant_iter_init(&iter, value);
    while (g_variant_iter_next(&iter, "{&s&s}", &key, &text))
        attributes[key] = text;
}

// The item's properties (a{sv}, as GetAll answers) into its record.
void readAll(GVariant* properties, ItemRecord& record) {
    GVariantIter iter;
    const gchar* name = nullptr;
    GVariant* value = nullptr;
    g_variant_iter_init(&iter, properties);
    while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
        std::string_view property = name;
        if (property == "Attributes") {
            readAttributes(value, record.attributes);
        } else if (property == "Label" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
            record.facts.label = g_variant_get_string(value, nullptr);
        } else if (property == "Created" && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64)) {
            record.facts.created = g_variant_get_uint64(value);
        } else if (property == "Modified" && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64)) {
            record.facts.modified = g_variant_get_uint64(value);
        } else if (property == "Locked" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
            record.locked = g_variant_get_boolean(value);
        }
        g_variant_unref(value);
    }
    record.hasFacts = true;
}

// The property reads out at once, answered into a context of the calling thread's own.
struct Reads {
    std::vector<GVariant*> replies;
    std::vector<GError*> errors;
    size_t outstanding = 0;
};

struct Read {
    Reads* reads;
    size_t index;
};

void propertiesRead(GObject* source, GAsyncResult* result, gpointer data) {
    auto* read = static_cast<Read*>(data);
    GError* error = nullptr;
    read->reads->replies[read->index] =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    read->reads->errors[read->index] = error;
    --read->reads->outstanding;
    delete read;
}

} // namespace

OSStatus searchPaths(SecretService* service, const Attributes& query,
                     std::vector<std::string>& unlocked, std::vector<std::string>& locked) {
    OSStatus status = errSecSuccess;
    GVariant* reply =
        call(service, servicePath, serviceInterface, "SearchItems",
             g_variant_new("(@a{ss})", queryVariant(query)), G_VARIANT_TYPE("(aoao)"), status);
    if (!reply) return status;
    unlocked.clear();
    locked.clear();
    appendPaths(reply, 0, unlocked);
    appendPaths(reply, 1, locked);
    g_variant_unref(reply);
    return errSecSuccess;
}

OSStatus searchDefaultCollectionPaths(SecretService* service, const Attributes& query,
                                      std::vector<std::string>& paths) {
    OSStatus status = errSecSuccess;
    GVariant* reply =
        call(service, defaultAliasPath, collectionInterface, "SearchItems",
             g_variant_new("(@a{ss})", queryVariant(query)), G_VARIANT_TYPE("(ao)"), status);
    if (!reply) return status;
    paths.clear();
    appendPaths(reply, 0, paths);
    g_variant_unref(reply);
    return errSecSuccess;
}

OSStatus readItems(SecretService* service, ItemProperties which, std::vector<ItemRecord>& records) {
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    GDBusConnection* connection = g_dbus_proxy_get_connection(proxy);
    Reads reads;
    reads.replies.assign(records.size(), nullptr);
    reads.errors.assign(records.size(), nullptr);
    const bool all = which == ItemProperties::all;
    // The replies come to a context of this call's own, so that no other thread's loop and no
    // other source runs meanwhile.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    size_t next = 0;
    while (next < records.size() || reads.outstanding > 0) {
        for (; next < records.size() && reads.outstanding < readsInFlight; ++next) {
            ++reads.outstanding;
            g_dbus_connection_call(
                connection, g_dbus_proxy_get_name(proxy), records[next].path.c_str(),
                "org.freedesktop.DBus.Properties", all ? "GetAll" : "Get",
                all ? g_variant_new("(s)", itemInterface)
                    : g_variant_new("(ss)", itemInterface, "Attributes"),
                all ? G_VARIANT_TYPE("(a{sv})") : G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1,
                nullptr, propertiesRead, new Read{&reads, next});
        }
        g_main_context_iteration(context, TRUE);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);

    OSStatus status = errSecSuccess;
    std::vector<ItemRecord> read;
    read.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        if (reads.errors[i]) {
            // An item deleted since it was found is passed over; a service gone ends the read.
            if (statusFromError(reads.errors[i]) == errSecNoSuchKeychain)
                status = errSecNoSuchKeychain;
            continue;
        }
        if (!reads.replies[i]) continue;
        GVariant* value = g_variant_get_child_value(reads.replies[i], 0);
        if (all) {
            readAll(value, records[i]);
        } else {
            GVariant* attributes = g_variant_get_variant(value);
            readAttributes(attributes, records[i].attributes);
            g_variant_unref(attributes);
        }
        g_variant_unref(value);
        g_variant_unref(reads.replies[i]);
        read.push_back(std::move(records[i]));
    }
    records = status == errSecSuccess ? std::move(read) : std::vector<ItemRecord>();
    return status;
}

OSStatus readLabel(SecretService* service, const std::string& item, std::string& label) {
    OSStatus status = errSecSuccess;
    GVariant* value = property(service, item.c_str(), itemInterface, "Label", status);
    if (!value) return status;
    label = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                ? g_variant_get_string(value, nullptr)
                : "";
    g_variant_unref(value);
    return errSecSuccess;
}

OSStatus itemExists(SecretService* service, const std::string& item) {
    OSStatus status = errSecSuccess;
    GVariant* value = property(service, item.c_str(), itemInterface, "Locked", status);
    if (value) g_variant_unref(value);
    return status;
}

OSStatus collectionPaths(SecretService* service, std::vector<std::string>& paths) {
    return pathsProperty(service, servicePath, serviceInterface, "Collections", paths);
}

OSStatus itemPaths(SecretService* service, const std::string& collection,
                   std::vector<std::string>& paths) {
    return pathsProperty(service, collection.c_str(), collectionInterface, "Items", paths);
}

OSStatus defaultCollectionPath(SecretService* service, std::string& path) {
    GError* error = nullptr;
    gchar* aliased = secret_service_read_alias_dbus_path_sync(service, "default", nullptr, &error);
    if (error) {
        OSStatus status = statusFromError(error);
        // A service without aliases at all still has collections to choose from.
        if (status == errSecNoSuchKeychain) return status;
    }
    if (aliased) {
        path = aliased;
        g_free(aliased);
        return errSecSuccess;
    }
    std::vector<std::string> paths;
    OSStatus status = collectionPaths(service, paths);
    if (status != errSecSuccess) return status;
    for (const std::string& candidate : paths)
        if (candidate != sessionCollection) {
            path = candidate;
            return errSecSuccess;
        }
    return errSecNoDefaultKeychain;
}

} // namespace keychain
