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

// Stores generic passwords "PREFIX<first>" ... "PREFIX<first + count - 1>" (user name "fill")
// in the service's session collection, which is kept in memory: the keyring grows without the
// service writing its file again for every item.
JNIEXPORT void JNICALL Java_com_quenlark_bench_KeychainFloor_fill(JNIEnv* env, jclass,
                                                                  jstring prefix, jint first,
                                                                  jint count) {
    std::string p = utf8(env, prefix);
    for (jint i = first; i < first + count; i++) {
        std::string service = p + std::to_string(i);
        GError* error = nullptr;
        if (!secret_password_store_sync(&genericSchema, SECRET_COLLECTION_SESSION, service.c_str(),
                                        "fill", nullptr, &error, "service", service.c_str(),
                                        "username", "fill", nullptr)) {
            std::string why = "could not store " + service + ": " +
                              (error ? error->message : std::string("no reason given"));
            if (error) g_error_free(error);
            refuse(env, why.c_str());
            return;
        }
    }
}

} // extern "C"
