// SPDX-License-Identifier: Apache-2.0
// C loops behind the keychain benchmark: libsecret's own password look-up, and the Keychain
// Services calls the look-up and search natives make, without JNI; and the filling of the
// keyring with items to search among.
#include <Security/SecKeychain.h>
#include <Security/SecKeychainItem.h>
#include <Security/SecKeychainSearch.h>
#include <libsecret/secret.h>

#include <chrono>
#include <jni.h>
#include <string>

namespace {
using Clock = std::chrono::steady_clock;

volatile uintptr_t sink;

// The schema of items with a service and a user name, whatever schema name they carry.
const SecretSchema genericSchema = {"org.freedesktop.Secret.Generic",
                                    SECRET_SCHEMA_DONT_MATCH_NAME,
                                    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                    0,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr};

std::string utf8(JNIEnv* env, jstring text) {
    const char* bytes = env->GetStringUTFChars(text, nullptr);
    std::string copy(bytes ? bytes : "");
    if (bytes) env->ReleaseStringUTFChars(text, bytes);
    return copy;
}

void refuse(JNIEnv* env, const char* why) {
    env->ThrowNew(env->FindClass("java/lang/IllegalStateException"), why);
}
} // namespace

extern "C" {

// secret_password_lookup_sync by service and user name, the password freed (and wiped).
JNIEXPORT jlong JNICALL Java_com_quenlark_bench_KeychainFloor_libsecretLoop(JNIEnv* env, jclass,
                                                                            jstring service,
                                                                            jstring account,
                                                                            jint calls) {
    std::string s = utf8(env, service), a = utf8(env, account);
    auto start = Clock::now();
    for (jint i = 0; i < calls; i++) {
        GError* error = nullptr;
        gchar* password = secret_password_lookup_sync(&genericSchema, nullptr, &error, "service",
                                                      s.c_str(), "username", a.c_str(), nullptr);
        if (!password) {
            if (error) g_error_free(error);
            refuse(env, "libsecret found no password");
            return 0;
        }
        sink = sink + static_cast<unsigned char>(password[0]);
        secret_password_free(password);
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// secret_password_store_sync by service and user name into the default collection: the item of
// those attributes replaced after the first call.
JNIEXPORT jlong JNICALL Java_com_quenlark_bench_KeychainFloor_libsecretStoreLoop(
    JNIEnv* env, jclass, jstring service, jstring account, jint calls) {
    std::string s = utf8(env, service), a = utf8(env, account);
    auto start = Clock::now();
    for (jint i = 0; i < calls; i++) {
        GError* error = nullptr;
        if (!secret_password_store_sync(&genericSchema, SECRET_COLLECTION_DEFAULT, "bench store",
                                        "bench-password", nullptr, &error, "service", s.c_str(),
                                        "username", a.c_str(), nullptr)) {
            if (error) g_error_free(error);
            refuse(env, "libsecret stored no password");
            return 0;
        }
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// The platform call the look-up native makes, with the password given back as it does.
JNIEXPORT jlong JNICALL Java_com_quenlark_bench_KeychainFloor_platformLoop(JNIEnv* env, jclass,
                                                                           jstring service,
                                                                           jstring account,
                                                                           jint calls) {
    std::string s = utf8(env, service), a = utf8(env, account);
    auto start = Clock::now();
    for (jint i = 0; i < calls; i++) {
        UInt32 length = 0;
        void* data = nullptr;
        SecKeychainItemRef item = nullptr;
        OSStatus status = SecKeychainFindGenericPassword(nullptr, s.size(), s.c_str(), a.size(),
                                                         a.c_str(), &length, &data, &item);
        if (status != errSecSuccess) {
            std::string why = "the platform found no password: status " + std::to_string(status);
            refuse(env, why.c_str());
            return 0;
        }
        sink = sink + length;
        SecKeychainItemFreeContent(nullptr, data);
        CFRelease(item);
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// A search of the generic passwords by service, as the search native makes it, with the first
// item it finds copied out and released, and the search released.
JNIEXPORT jlong JNICALL Java_com_quenlark_bench_KeychainFloor_platformSearchLoop(JNIEnv* env,
                                                                                 jclass,
                                                                                 jstring service,
                                                                                 jint calls) {
    std::string s = utf8(env, service);
    SecKeychainAttribute wanted{kSecServiceItemAttr, static_cast<UInt32>(s.size()), s.data()};
    SecKeychainAttributeList list{1, &wanted};
    auto start = Clock::now();
    for (jint i = 0; i < calls; i++) {
        SecKeychainSearchRef search = nullptr;
        OSStatus status = SecKeychainSearchCreateFromAttributes(
            nullptr, kSecGenericPasswordItemClass, &list, &search);
        SecKeychainItemRef item = nullptr;
        if (status == errSecSuccess) status = SecKeychainSearchCopyNext(search, &item);
        if (search) CFRelease(search);
        if (status != errSecSuccess) {
            std::string why =
                "the platform's search found nothing: status " + std::to_string(status);
            refuse(env, why.c_str());
            return 0;
        }
        sink = sink + reinterpret_cast<uintptr_t>(item);
        CFRelease(item);
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

} // extern "C"

namespace {
// The first path a SearchItems call by service gives back (unlocked items first), or "".
std::string searchFirst(GDBusProxy* proxy, const std::string& service, GError** error) {
    GVariantBuilder query;
    g_variant_builder_init(&query, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&query, "{ss}", "service", service.c_str());
    GVariant* reply = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy),
        "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
        g_variant_new("(a{ss})", &query), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, error);
    if (!reply) return {};
    std::string first;
    for (gsize list = 0; list < 2 && first.empty(); ++list) {
        GVariant* paths = g_variant_get_child_value(reply, list);
        if (g_variant_n_children(paths) > 0) {
            GVariant* path = g_variant_get_child_value(paths, 0);
            first = g_variant_get_string(path, nullptr);
            g_variant_unref(path);
        }
        g_variant_unref(paths);
    }
    g_variant_unref(reply);
    return first.empty() ? std::string("-") : first; // "-": a search that found nothing
}

// Times `calls` runs of `step` on libsecret's connection to the service, after `prepare` ran on
// it untimed; 0 with an exception thrown when there is no service or a step fails.
template <class Prepare, class Step>
jlong timeOnService(JNIEnv* env, jint calls, Prepare prepare, Step step) {
    GError* error = nullptr;
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!secrets) {
        if (error) g_error_free(error);
        refuse(env, "no Secret Service");
        return 0;
    }
    GDBusProxy* proxy = G_DBUS_PROXY(secrets);
    bool done = prepare(proxy);
    auto start = Clock::now();
    for (jint i = 0; i < calls && done; i++)
        done = step(proxy);
    auto elapsed = Clock::now() - start;
    g_object_unref(secrets);
    if (!done) {
        refuse(env, "a call to the service failed");
        return 0;
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
}
} // namespace

extern "C" {

// The service's own SearchItems call by service, through libsecret's connection to it, the
// reply (the paths it found) read and freed: what any search by service costs the service.
JNIEXPORT jlong JNICALL Java_com_quenlark_bench_KeychainFloor_serviceSearchLoop(JNIEnv* env, jclass,
                                                                                jstring service,
                                                                                jint calls) {
    std::string s = utf8(env, service);
    auto nothing = [](GDBusProxy*) { return true; };
    return timeOnService(env, calls, nothing, [&](GDBusProxy* proxy) {
        GError* error = nullptr;
        std::string found = searchFirst(proxy, s, &error);
        if (error) g_error_free(error);
        sink = sink + found.size();
        return !found.empty();
    });
}

// One read of a property of the item a search by service finds first (its Attributes): what the
// service charges for each property read of a found item.
JNIEXPORT jlong JNICALL Java_com_quenlark_bench_KeychainFloor_servicePropertyLoop(JNIEnv* env,
                                                                                  jclass,
                                                                                  jstring service,
                                                                                  jint calls) {
    std::string s = utf8(env, service), item;
    auto find = [&](GDBusProxy* proxy) {
        GError* error = nullptr;
        item = searchFirst(proxy, s, &error);
        if (error) g_error_free(error);
        return !item.empty() && item != "-";
    };
    return timeOnService(env, calls, find, [&](GDBusProxy* proxy) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), item.c_str(),
            "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply) {
            if (error) g_error_free(error);
            return false;
        }
        sink = sink + g_variant_n_children(reply);
        g_variant_unref(reply);
        return true;
    });
}

namespace {
// Stores a generic password of the service and user name, password the service's name, in the
// service's session collection, which is kept in memory: the keyring grows without the service
// writing its file again for every item.
bool storeInSession(JNIEnv* env, const std::string& service, const std::string& account) {
    GError* error = nullptr;
    if (secret_password_store_sync(&genericSchema, SECRET_COLLECTION_SESSION, service.c_str(),
                                   service.c_str(), nullptr, &error, "service", service.c_str(),
                                   "username", account.c_str(), nullptr))
        return true;
    std::string why = "could not store " + service + ": " +
                      (error ? error->message : std::string("no reason given"));
    if (error) g_error_free(error);
    refuse(env, why.c_str());
    return false;
}
} // namespace

// Stores generic passwords "PREFIX<first>" ... "PREFIX<first + count - 1>" (user name "fill").
JNIEXPORT void JNICALL Java_com_quenlark_bench_KeychainFloor_fill(JNIEnv* env, jclass,
                                                                  jstring prefix, jint first,
                                                                  jint count) {
    std::string p = utf8(env, prefix);
    for (jint i = first; i < first + count; i++)
        if (!storeInSession(env, p + std::to_string(i), "fill")) return;
}

// Stores count generic passwords of one service, user names "fill0" onwards.
JNIEXPORT void JNICALL Java_com_quenlark_bench_KeychainFloor_fillService(JNIEnv* env, jclass,
                                                                         jstring service,
                                                                         jint count) {
    std::string s = utf8(env, service);
    for (jint i = 0; i < count; i++)
        if (!storeInSession(env, s, "fill" + std::to_string(i))) return;
}

} // extern "C"
