// SPDX-License-Identifier: Apache-2.0
// KeychainService: the one connection to the Secret Service (libsecret on the session bus),
// the translation of its errors into Security status codes, and prompting: whether the user
// may be asked, and unlocking through the service's own prompt.
#pragma once
#include <Security/SecBase.h>

// The object-path calls (secret-paths.h), used to read a password without the item keeping a
// copy, and to open a collection by path, are in libsecret's unstable part.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <utility>

namespace keychain {

// One reference to a GObject, dropped when the holder goes.
template <class T> class GRef {
  public:
    GRef() = default;
    static GRef adopt(T* object) { return GRef(object); }
    static GRef retain(T* object) {
        return GRef(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
    }
    GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GRef& operator=(GRef&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    ~GRef() { reset(); }
    void reset() {
        if (object_) g_object_unref(std::exchange(object_, nullptr));
    }
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    explicit GRef(T* object) : object_(object) {}
    T* object_ = nullptr;
};

// The service, connected on first use with its session opened; errSecNoSuchKeychain (and an
// empty holder) when there is no session bus or no Secret Service on it. The bus connection
// never ends the process when the bus goes away (GDBus would raise SIGTERM by default).
std::pair<OSStatus, GRef<SecretService>> service();

// Whether a call failed because the service no longer knows the session it was given: kwalletd
// (5.103) now and then loses a client's session just after opening it ("Can't find session";
// other services name the error org.freedesktop.Secret.Error.NoSession). A call that carries a
// secret is then made once more on a session opened afresh (freshService()).
bool isLostSession(const GError* error);

// The service connected anew, with a session of its own: the connection (and the session) the
// process had is dropped first.
std::pair<OSStatus, GRef<SecretService>> freshService();

// The status for a failed call (the error is freed): errSecNoSuchKeychain for a bus or service
// that is gone (the connection is then dropped, so the next
// call connects again), errSecDuplicateItem, errSecInvalidItemRef for an object that no longer
// exists, else errSecInternalComponent.
OSStatus statusFromError(GError* error);

// A call that may wait on one of the service's prompts, run to its end on a context of its
// own, and given up when the service leaves the bus meanwhile: libsecret waits for a prompt's
// answer without watching the provider (and cannot cancel that wait cleanly), so one that exits
// or crashes while its prompt is open would leave the call waiting for ever. Start the
// asynchronous call with done and data(), then finish it with the result wait() gives; a null
// result means the service is gone (errSecNoSuchKeychain), and the call is left unfinished.
class WatchedCall {
  public:
    explicit WatchedCall(SecretService* service);
    ~WatchedCall();
    WatchedCall(const WatchedCall&) = delete;
    WatchedCall& operator=(const WatchedCall&) = delete;

    static void done(GObject* source, GAsyncResult* result, gpointer data);
    gpointer data() const { return outcome_; }
    GAsyncResult* wait();

  private:
    struct Outcome;
    GMainContext* context_;
    GDBusConnection* connection_;
    guint subscription_ = 0;
    Outcome* outcome_;
};

// Whether a call may prompt now (SecKeychainSetUserInteractionAllowed and a display).
bool interactionAllowed();
// Whether the process allows prompting at all (SecKeychainSetUserInteractionAllowed).
bool interactionEnabled();

// Unlocks the collection or item at the object path through the service's prompt:
// errSecInteractionNotAllowed when prompting is not possible, errSecAuthFailed when the unlock
// was refused or failed.
OSStatus unlock(SecretService* service, const char* path);

} // namespace keychain
