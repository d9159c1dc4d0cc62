// SPDX-License-Identifier: Apache-2.0
// KeychainService: the libsecret connection, error translation and unlocking (see the header).
#include "KeychainService.h"

#include <Linux/ImportedFunction.h>
#include <Security/SecKeychain.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace keychain {
namespace {

std::atomic<bool> interactionOn{true};
std::mutex connecting;
// How often a session the service refuses is asked for (see service()).
constexpr int sessionAttempts = 4;

bool isGone(const GError* error) {
    if (error->domain == G_DBUS_ERROR)
        return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
               error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
               error->code == G_DBUS_ERROR_DISCONNECTED || error->code == G_DBUS_ERROR_NO_REPLY ||
               error->code == G_DBUS_ERROR_FILE_NOT_FOUND || error->code == G_DBUS_ERROR_NO_SERVER;
    if (error->domain == G_IO_ERROR)
        return error->code == G_IO_ERROR_CLOSED || error->code == G_IO_ERROR_CONNECTION_REFUSED ||
               error->code == G_IO_ERROR_BROKEN_PIPE;
    return false;
}

// GLib's socket class sets SIGPIPE to be ignored process-wide when it is first made (its
// sends use MSG_NOSIGNAL anyway). Inside a JVM the disposition is the JVM's, and a JVM that
// checks its handlers (-Xcheck:jni) reports any change, however brief. So the class is made
// here, once, with GIO's call of signal() pointed at one that leaves SIGPIPE alone; should
// that not be possible, the disposition is put back straight after.
extern "C" sighandler_t keepSigpipe(int signal, sighandler_t handler) {
    if (signal != SIGPIPE) return ::signal(signal, handler);
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    return now.sa_handler;
}

void initialiseSocketsKeepingSigpipe() {
    static bool done = false;
    if (done) return;
    linuxsys::ImportedFunctionReplacement signalCall("libgio-2.0.so", "signal",
                                                     reinterpret_cast<void*>(&keepSigpipe));
    struct sigaction before {};
    bool restore = !signalCall.active() && sigaction(SIGPIPE, nullptr, &before) == 0;
    g_type_class_unref(g_type_class_ref(G_TYPE_SOCKET));
    if (restore) sigaction(SIGPIPE, &before, nullptr);
    done = true;
}

} // namespace

std::pair<OSStatus, GRef<SecretService>> service() {
    std::lock_guard lock(connecting);
    initialiseSocketsKeepingSigpipe();
    GError* error = nullptr;
    // The shared session connection, which libsecret then uses too: made here first so that
    // its loss is reported to the calls instead of ending the process.
    auto bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) {
        g_clear_error(&error);
        return {errSecNoSuchKeychain, GRef<SecretService>()};
    }
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    if (g_dbus_connection_is_closed(bus.get())) {
        secret_service_disconnect();
        return {errSecNoSuchKeychain, GRef<SecretService>()};
    }
    // kwalletd refuses about one session in 256 with "Client public key size is invalid" (it
    // wants the client's key in all 128 bytes, and one key in 256 begins with a zero byte that
    // libsecret leaves out): each new attempt makes a new key.
    GRef<SecretService> svc;
    for (int attempt = 1;; ++attempt) {
        svc = GRef<SecretService>::adopt(
            secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
        if (svc) break;
        bool refused = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS);
        if (!refused || attempt == sessionAttempts)
            return {statusFromError(error), GRef<SecretService>()};
        g_clear_error(&error);
    }
    // A service proxy made while no service owned the name has no owner: nothing answers.
    gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(svc.get()));
    if (!owner) {
        secret_service_disconnect();
        return {errSecNoSuchKeychain, GRef<SecretService>()};
    }
    g_free(owner);
    return {errSecSuccess, std::move(svc)};
}

bool isLostSession(const GError* error) {
    if (!error) return false;
    gchar* remote = g_dbus_error_get_remote_error(error);
    bool named = remote && g_strcmp0(remote, "org.freedesktop.Secret.Error.NoSession") == 0;
    g_free(remote);
    return named || (error->message && std::strstr(error->message, "Can't find session"));
}

std::pair<OSStatus, GRef<SecretService>> freshService() {
    {
        std::lock_guard lock(connecting);
        secret_service_disconnect();
    }
    return service();
}

OSStatus statusFromError(GError* error) {
    if (!error) return errSecInternalComponent;
    OSStatus status = errSecInternalComponent;
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
        case SECRET_ERROR_IS_LOCKED:
            status = errSecInteractionNotAllowed;
            break;
        case SECRET_ERROR_NO_SUCH_OBJECT:
            status = errSecInvalidItemRef;
            break;
        case SECRET_ERROR_ALREADY_EXISTS:
            status = errSecDuplicateItem;
            break;
        default:
            break;
        }
    } else if (error->domain == G_DBUS_ERROR && (error->code == G_DBUS_ERROR_UNKNOWN_METHOD ||
                                                 error->code == G_DBUS_ERROR_UNKNOWN_OBJECT)) {
        status = errSecInvalidItemRef;
    } else if (isGone(error)) {
        status = errSecNoSuchKeychain;
        secret_service_disconnect();
    }
    g_error_free(error);
    return status;
}

// What a watched call came to: its result, or the service gone. Owned by the call, or, once a
// call gave up on it, by the callback that may still come.
struct WatchedCall::Outcome {
    GAsyncResult* result = nullptr;
    bool serviceGone = false;
    bool abandoned = false;
};

namespace {

// NameOwnerChanged of the service's name: a new owner that is empty means it left the bus.
void ownerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                  GVariant* parameters, gpointer gone) {
    const gchar* newOwner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &newOwner);
    if (!newOwner || !*newOwner) *static_cast<bool*>(gone) = true;
}

} // namespace

WatchedCall::WatchedCall(SecretService* service)
    : context_(g_main_context_new()),
      connection_(
          G_DBUS_CONNECTION(g_object_ref(g_dbus_proxy_get_connection(G_DBUS_PROXY(service))))),
      outcome_(new Outcome) {
    // The call's replies and the watch's signal come to this context, iterated by wait()
    // alone: no other thread's loop and no other source runs meanwhile.
    g_main_context_push_thread_default(context_);
    subscription_ = g_dbus_connection_signal_subscribe(
        connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", g_dbus_proxy_get_name(G_DBUS_PROXY(service)),
        G_DBUS_SIGNAL_FLAGS_NONE, ownerChanged, &outcome_->serviceGone, nullptr);
}

WatchedCall::~WatchedCall() {
    g_dbus_connection_signal_unsubscribe(connection_, subscription_);
    if (outcome_->result || !outcome_->serviceGone) {
        // Finished: what the unsubscription leaves to run on the context is run before it goes.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        if (outcome_->result) g_object_unref(outcome_->result);
        delete outcome_;
    } else {
        // Given up: the call's callback, should it ever run, frees the outcome.
        outcome_->abandoned = true;
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
    g_object_unref(connection_);
}

void WatchedCall::done(GObject*, GAsyncResult* result, gpointer data) {
    auto* outcome = static_cast<Outcome*>(data);
    if (outcome->abandoned) {
        delete outcome;
        return;
    }
    outcome->result = G_ASYNC_RESULT(g_object_ref(result));
}

GAsyncResult* WatchedCall::wait() {
    while (!outcome_->result && !outcome_->serviceGone)
        g_main_context_iteration(context_, TRUE);
    if (outcome_->result) return outcome_->result;
    secret_service_disconnect();
    return nullptr;
}

bool interactionEnabled() {
    return interactionOn.load();
}

bool interactionAllowed() {
    if (!interactionOn.load()) return false;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

OSStatus unlock(SecretService* service, const char* path) {
    if (!interactionAllowed()) return errSecInteractionNotAllowed;
    const gchar* paths[] = {path, nullptr};
    GError* error = nullptr;
    // libsecret hands back what it unlocked when asked for it; asked with nothing to receive
    // it, it leaves that array to nobody.
    gchar** unlocked = nullptr;
    WatchedCall call(service);
    secret_service_unlock_dbus_paths(service, paths, nullptr, WatchedCall::done, call.data());
    GAsyncResult* result = call.wait();
    if (!result) return errSecNoSuchKeychain;
    gint count = secret_service_unlock_dbus_paths_finish(service, result, &unlocked, &error);
    g_strfreev(unlocked);
    if (error) {
        OSStatus status = statusFromError(error);
        return status == errSecNoSuchKeychain ? status : errSecAuthFailed;
    }
    return count > 0 ? errSecSuccess : errSecAuthFailed;
}

} // namespace keychain

OSStatus SecKeychainSetUserInteractionAllowed(Boolean state) {
    keychain::interactionOn.store(state != 0);
    return errSecSuccess;
}

OSStatus SecKeychainGetUserInteractionAllowed(Boolean* state) {
    if (!state) return errSecParam;
    *state = keychain::interactionOn.load();
    return errSecSuccess;
}
