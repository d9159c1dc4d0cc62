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

// An object-path array property of an object of the service, read with one call.
OSStatus pathsProperty(SecretService* service, const char* object, const char* interface,
                       const char* property, std::vector<std::string>& paths) {
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), object,
        "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, property),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) return statusFromError(error);
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    paths.clear();
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH_ARRAY)) {
        GVariantIter iter;
        const gchar* path = nullptr;
        g_variant_iter_init(&iter, value);
        while (g_variant_iter_next(&iter, "&o", &path))
            paths.emplace_back(path);
    }
    g_variant_unref(value);
    g_variant_unref(reply);
    return errSecSuccess;
}

// The item's record from its properties (a{sv}, as GetAll answers).
ItemRecord recordOf(std::string path, GVariant* properties) {
    ItemRecord record{std::move(path), {}, {}, false};
    GVariantIter iter;
    const gchar* name = nullptr;
    GVariant* value = nullptr;
    g_variant_iter_init(&iter, properties);
    while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
        std::string_view property = name;
        if (property == "Attributes" && g_variant_is_of_type(value, G_VARIANT_TYPE("a{ss}"))) {
            GVariantIter attributes;
            const gchar *key = nullptr, *text = nullptr;
            g_variant_iter_init(&attributes, value);
            while (g_variant_iter_next(&attributes, "{&s&s}", &key, &text))
                record.attributes[key] = text;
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
    return record;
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
                     std::vector<std::string>& paths) {
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [name, value] : query)
        g_variant_builder_add(&attributes, "{ss}", name.c_str(), value.c_str());
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), servicePath,
        serviceInterface, "SearchItems", g_variant_new("(a{ss})", &attributes),
        G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) return statusFromError(error);
    GVariantIter* unlocked = nullptr;
    GVariantIter* locked = nullptr;
    g_variant_get(reply, "(aoao)", &unlocked, &locked);
    paths.clear();
    const gchar* path = nullptr;
    for (GVariantIter* list : {unlocked, locked}) {
        while (g_variant_iter_next(list, "&o", &path))
            paths.emplace_back(path);
        g_variant_iter_free(list);
    }
    g_variant_unref(reply);
    return errSecSuccess;
}

OSStatus readItems(SecretService* service, const std::vector<std::string>& paths,
                   std::vector<ItemRecord>& records) {
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    GDBusConnection* connection = g_dbus_proxy_get_connection(proxy);
    Reads reads;
    reads.replies.assign(paths.size(), nullptr);
    reads.errors.assign(paths.size(), nullptr);
    // The replies come to a context of this call's own, so that no other thread's loop and no
    // other source runs meanwhile.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    size_t next = 0;
    while (next < paths.size() || reads.outstanding > 0) {
        for (; next < paths.size() && reads.outstanding < readsInFlight; ++next) {
            ++reads.outstanding;
            g_dbus_connection_call(connection, g_dbus_proxy_get_name(proxy), paths[next].c_str(),
                                   "org.freedesktop.DBus.Properties", "GetAll",
                                   g_variant_new("(s)", itemInterface), G_VARIANT_TYPE("(a{sv})"),
                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, propertiesRead,
                                   new Read{&reads, next});
        }
        g_main_context_iteration(context, TRUE);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);

    OSStatus status = errSecSuccess;
    records.clear();
    for (size_t i = 0; i < paths.size(); ++i) {
        if (reads.errors[i]) {
            // An item deleted since it was found is passed over; a service gone ends the read.
            if (statusFromError(reads.errors[i]) == errSecNoSuchKeychain)
                status = errSecNoSuchKeychain;
            continue;
        }
        if (!reads.replies[i]) continue;
        GVariant* properties = g_variant_get_child_value(reads.replies[i], 0);
        records.push_back(recordOf(paths[i], properties));
        g_variant_unref(properties);
        g_variant_unref(reads.replies[i]);
    }
    if (status != errSecSuccess) records.clear();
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
