// KeychainCollections: collections and items read from the service's properties, and the
// default collection (see the header).
#include "KeychainCollections.h"

namespace keychain {
namespace {

constexpr const char* serviceInterface = "org.freedesktop.Secret.Service";
constexpr const char* collectionInterface = "org.freedesktop.Secret.Collection";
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

} // namespace

OSStatus collectionPaths(SecretService* service, std::vector<std::string>& paths) {
    return pathsProperty(service, "/org/freedesktop/secrets", serviceInterface, "Collections",
                         paths);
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
