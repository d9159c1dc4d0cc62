// C loops behind the keychain benchmark: libsecret's own password look-up, and the Keychain
// Services call the look-up native makes, both without JNI.
#include <Security/SecKeychain.h>
#include <Security/SecKeychainItem.h>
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

} // extern "C"
