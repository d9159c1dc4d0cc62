// SPDX-License-Identifier: Apache-2.0
// The marshalling every native uses: Java strings and arrays held for the length of a call
// and given back on every path, structure fields found by name and signature at each call,
// and platform results turned into the natives' status values.
#pragma once
#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CFString.h>
#include <System/errno.h>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <jni.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jni {

// A Java string's UTF-16 units and their count, released when the holder goes out of scope.
class StringChars {
  public:
    StringChars(JNIEnv* env, jstring string)
        : env_(env), string_(string),
          chars_(string ? env->GetStringChars(string, nullptr) : nullptr),
          length_(string ? env->GetStringLength(string) : 0) {}
    ~StringChars() {
        if (chars_) env_->ReleaseStringChars(string_, chars_);
    }
    StringChars(const StringChars&) = delete;
    StringChars& operator=(const StringChars&) = delete;

    explicit operator bool() const { return chars_ != nullptr; }
    const jchar* get() const { return chars_; }
    jsize length() const { return length_; }

  private:
    JNIEnv* env_;
    jstring string_;
    const jchar* chars_;
    jsize length_;
};

// The elements of a Java primitive array, given back in mode 0 (copied back, then freed).
// A null array holds no elements, has length 0 and tests false.
template <typename Array, typename Element, Element* (JNIEnv::*Get)(Array, jboolean*),
          void (JNIEnv::*Release)(Array, Element*, jint)>
class ArrayElements {
  public:
    ArrayElements(JNIEnv* env, Array array)
        : env_(env), array_(array), length_(array ? env->GetArrayLength(array) : 0),
          elements_(array ? (env->*Get)(array, nullptr) : nullptr) {}
    ~ArrayElements() {
        if (elements_) (env_->*Release)(array_, elements_, 0);
    }
    ArrayElements(const ArrayElements&) = delete;
    ArrayElements& operator=(const ArrayElements&) = delete;

    explicit operator bool() const { return elements_ != nullptr; }
    Element* get() const { return elements_; }
    jsize length() const { return length_; }

  private:
    JNIEnv* env_;
    Array array_;
    jsize length_;
    Element* elements_;
};

using ByteArrayElements = ArrayElements<jbyteArray, jbyte, &JNIEnv::GetByteArrayElements,
                                        &JNIEnv::ReleaseByteArrayElements>;
using IntArrayElements =
    ArrayElements<jintArray, jint, &JNIEnv::GetIntArrayElements, &JNIEnv::ReleaseIntArrayElements>;

// A frame of local references for one step of a loop over a caller's array, whose length has
// no bound: every local reference made while the holder lives is deleted when it goes out of
// scope, on every path out of the step. The VM promises a native only 16 local references;
// capacity is what the step makes at most. Tests false when the VM had no room for the frame
// (an OutOfMemoryError is then pending).
class LocalFrame {
  public:
    LocalFrame(JNIEnv* env, jint capacity)
        : env_(env), pushed_(env->PushLocalFrame(capacity) == 0) {}
    ~LocalFrame() {
        if (pushed_) env_->PopLocalFrame(nullptr);
    }
    LocalFrame(const LocalFrame&) = delete;
    LocalFrame& operator=(const LocalFrame&) = delete;

    explicit operator bool() const { return pushed_; }

  private:
    JNIEnv* env_;
    bool pushed_;
};

// A global reference to a Java object, deleted when the holder goes out of scope: for an
// object a native uses past the local frame it was found in (an array whose elements stay
// pinned for the whole call while a loop goes on). A null object, or one the VM had no room
// to reference, holds null.
template <typename Object> class GlobalRef {
  public:
    GlobalRef(JNIEnv* env, Object object)
        : env_(env), object_(object ? static_cast<Object>(env->NewGlobalRef(object)) : nullptr) {}
    ~GlobalRef() {
        if (object_) env_->DeleteGlobalRef(object_);
    }
    GlobalRef(const GlobalRef&) = delete;
    GlobalRef& operator=(const GlobalRef&) = delete;

    Object get() const { return object_; }

  private:
    JNIEnv* env_;
    Object object_;
};

// The elements of a byte array kept beyond the local frame the array was found in: held
// through a global reference to the very array, and given back (mode 0) against it.
class PinnedByteArray {
  public:
    PinnedByteArray(JNIEnv* env, jbyteArray array)
        : array_(env, array), bytes_(env, array_.get()) {}

    explicit operator bool() const { return static_cast<bool>(bytes_); }
    jbyte* get() const { return bytes_.get(); }
    jsize length() const { return bytes_.length(); }

  private:
    GlobalRef<jbyteArray> array_; // made first, deleted last: after the elements are given back
    ByteArrayElements bytes_;
};

// A new Java string made from NUL-terminated bytes that came from outside the VM (an account
// record, a volume label, a device name). They need not be modified UTF-8, which is all
// NewStringUTF may be given: text that is not plain ASCII is decoded as UTF-8, characters
// beyond U+FFFF kept and malformed bytes turned into U+FFFD, and made with NewString. A null
// pointer gives a null string.
inline jstring newString(JNIEnv* env, const char* bytes) {
    if (!bytes) return nullptr;
    const char* end = bytes;
    bool ascii = true;
    for (; *end; ++end)
        if (static_cast<unsigned char>(*end) >= 0x80) ascii = false;
    if (ascii) return env->NewStringUTF(bytes);
    std::u16string units = _CFStringDecodeUTF8Replacing(std::string_view(bytes, end - bytes));
    return env->NewString(reinterpret_cast<const jchar*>(units.data()),
                          static_cast<jsize>(units.size()));
}

// A new Java string of a CoreFoundation string's UTF-16 units; a null string gives null.
inline jstring newString(JNIEnv* env, CFStringRef string) {
    if (!string) return nullptr;
    CFIndex length = CFStringGetLength(string);
    std::vector<UniChar> units(static_cast<size_t>(length));
    CFStringGetCharacters(string, CFRangeMake(0, length), units.data());
    return env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(length));
}

// A record of 64-bit values handed to Java in one copy into a long[] the caller made (from its
// element at on), in place of a field stored by name for each member. False, with nothing
// written, when the array is null or has no room for the record there.
inline bool storeLongs(JNIEnv* env, jlongArray array, const jlong* values, jsize count,
                       jsize at = 0) {
    if (!array || at < 0 || env->GetArrayLength(array) - at < count) return false;
    env->SetLongArrayRegion(array, at, count, values);
    return true;
}

// A secret a caller hands over in a byte[] (a password to store), copied out of the VM into a
// buffer of the native's own and wiped when the holder goes out of scope. Tests false for a
// null array.
class SecretBytes {
  public:
    SecretBytes(JNIEnv* env, jbyteArray array) : present_(array != nullptr) {
        if (!array) return;
        bytes_.resize(static_cast<size_t>(env->GetArrayLength(array)));
        env->GetByteArrayRegion(array, 0, static_cast<jsize>(bytes_.size()),
                                reinterpret_cast<jbyte*>(bytes_.data()));
    }
    ~SecretBytes() {
        volatile char* p = bytes_.data();
        for (size_t i = 0; i < bytes_.size(); ++i)
            p[i] = 0;
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    explicit operator bool() const { return present_; }
    const char* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }

  private:
    bool present_;
    std::vector<char> bytes_;
};

// A new byte[] holding a copy of the bytes (a password found); null when the VM has no room.
inline jbyteArray newByteArray(JNIEnv* env, const void* bytes, jsize length) {
    jbyteArray array = env->NewByteArray(length);
    if (array && length > 0)
        env->SetByteArrayRegion(array, 0, length, static_cast<const jbyte*>(bytes));
    return array;
}

// A status handed back beside a native's result, in the first element of an int[] the caller
// made. False when the array is null or empty.
inline bool storeStatus(JNIEnv* env, jintArray array, jint status) {
    if (!array || env->GetArrayLength(array) < 1) return false;
    env->SetIntArrayRegion(array, 0, 1, &status);
    return true;
}

// The fields of a structure or holder object, each found by name and signature when it is
// read or stored. The object's class is taken once, when the accessor is made.
class Fields {
  public:
    Fields(JNIEnv* env, jobject object)
        : env_(env), object_(object), class_(env->GetObjectClass(object)) {}

    void setInt(const char* name, jint value) {
        env_->SetIntField(object_, env_->GetFieldID(class_, name, "I"), value);
    }
    // A platform 32-bit unsigned value stored bit for bit.
    void setInt(const char* name, uint32_t value) { setInt(name, static_cast<jint>(value)); }
    // A platform 16-bit value stored bit for bit.
    void setShort(const char* name, jshort value) {
        env_->SetShortField(object_, env_->GetFieldID(class_, name, "S"), value);
    }
    void setLong(const char* name, jlong value) {
        env_->SetLongField(object_, env_->GetFieldID(class_, name, "J"), value);
    }
    void setObject(const char* name, const char* signature, jobject value) {
        env_->SetObjectField(object_, env_->GetFieldID(class_, name, signature), value);
    }
    // A new Java string made from NUL-terminated bytes (see newString).
    void setString(const char* name, const char* bytes) {
        setObject(name, "Ljava/lang/String;", newString(env_, bytes));
    }
    // A new byte array holding a copy of the bytes (byte images are never filled in place).
    void setBytes(const char* name, const void* bytes, jsize length) {
        jbyteArray array = env_->NewByteArray(length);
        env_->SetByteArrayRegion(array, 0, length, static_cast<const jbyte*>(bytes));
        setObject(name, "[B", array);
    }

    jint getInt(const char* name) const {
        return env_->GetIntField(object_, env_->GetFieldID(class_, name, "I"));
    }
    jshort getShort(const char* name) const {
        return env_->GetShortField(object_, env_->GetFieldID(class_, name, "S"));
    }
    jobject getObject(const char* name, const char* signature) const {
        return env_->GetObjectField(object_, env_->GetFieldID(class_, name, signature));
    }

  private:
    JNIEnv* env_;
    jobject object_;
    jclass class_;
};

// A new Java string (see newString) whose local reference is deleted when the holder goes out
// of scope: for callbacks that run inside a long native call, where local references would
// otherwise pile up.
class LocalString {
  public:
    LocalString(JNIEnv* env, const char* bytes) : env_(env), string_(newString(env, bytes)) {}
    ~LocalString() {
        if (string_) env_->DeleteLocalRef(string_);
    }
    LocalString(const LocalString&) = delete;
    LocalString& operator=(const LocalString&) = delete;
    jstring get() const { return string_; }
    operator jstring() const { return string_; }

  private:
    JNIEnv* env_;
    jstring string_;
};

// A new Java string (see newString) stored into an element of a String[] the caller made, its
// local reference deleted at once (a table may have more rows than the VM's local references).
// False when the array is null or too short.
inline bool storeString(JNIEnv* env, jobjectArray array, jsize index, const char* bytes) {
    if (!array || index < 0 || index >= env->GetArrayLength(array)) return false;
    LocalString string(env, bytes);
    env->SetObjectArrayElement(array, index, string.get());
    return true;
}

// Status styles of the file and identity natives. Error numbers reach Java in the Mac's
// numbering (<System/errno.h>).

// "error number" after one of the platform's own calls (macos::lstat, macos::getattrlist,
// macos::statfs, macos::mount...): 0 on success, else the errno the call left, which is the
// Mac's number already. Evaluate it right after the call, before anything else can change
// errno. A failure that left no errno is reported as an input/output error, never as success.
inline jint errorNumber(int result) {
    if (result == 0) return 0;
    return errno > 0 ? errno : macos::MAC_EIO;
}

// "error number" after a Linux POSIX call the native makes directly (link, symlink, rename):
// the same, with Linux's errno translated into the Mac's.
inline jint posixErrorNumber(int result) {
    if (result == 0) return 0;
    return errno > 0 ? macos::errnoFromLinux(errno) : macos::MAC_EIO;
}

// "refusal": -1 when the native could not make or use the platform call at all (no such user,
// a missing or short buffer, a disk identifier it cannot read); otherwise its own result.
inline constexpr jint refused = -1;

// "raw result": the failure value of the platform call, -1, also given when the native cannot
// make the call at all (a null path).
inline constexpr jint rawFailure = -1;

// The handle or object name of nothing: what a registry or CoreFoundation native returns when
// it makes or finds no object (a failed look-up, a null name, a stale handle).
inline constexpr jint noHandle = 0;

// The error number a native reports when the caller passed null where an object is needed.
inline constexpr jint nullArgument = macos::MAC_EFAULT;

// The error number a native reports when the VM could not hand out an array's elements.
inline constexpr jint noMemory = macos::MAC_ENOMEM;

// The error number a native reports when a string cannot reach the platform as it is (see
// UTF8Chars).
inline constexpr jint unusableString = macos::MAC_EINVAL;

// Whether UTF-16 units have a faithful UTF-8 form the platform can take as a C string: no
// U+0000 (the platform would read it as the end of the text) and no unpaired surrogate (it
// has no UTF-8 form; U+FFFD in its place would name another file than the caller's).
inline bool isPlatformText(const jchar* units, jsize length) {
    for (jsize i = 0; i < length; ++i) {
        jchar unit = units[i];
        if (unit == 0) return false;
        if (unit < 0xd800 || unit > 0xdfff) continue;
        bool high = unit < 0xdc00;
        if (!high || i + 1 == length || units[i + 1] < 0xdc00 || units[i + 1] > 0xdfff)
            return false;
        ++i;
    }
    return true;
}

// A Java string as every native hands it to the platform (paths, user and device names,
// registry planes and keys, disk identifiers): real UTF-8, NUL-terminated, held for the length
// of a call. Never the VM's modified UTF-8, which writes a character beyond U+FFFF as two
// three-byte surrogates and U+0000 as C0 80, bytes no file name made by anyone else has.
// A null string, a string with U+0000 or an unpaired surrogate (see isPlatformText) and one
// longer than maxUnits test false, and the native returns its failure value.
// Text of U+0001..U+007F alone is the same in both encodings and is copied straight, into the
// holder itself when short; anything else is encoded by CoreFoundation, the same converter
// newString decodes with.
class UTF8Chars {
  public:
    // Far beyond any path, name or key the platform takes (a path ends at 4096 bytes): the
    // bound on what a caller's string can make the holder allocate.
    static constexpr jsize maxUnits = 65536;

    UTF8Chars(JNIEnv* env, jstring string) {
        if (!string) {
            refusal_ = nullArgument;
            return;
        }
        jsize length = env->GetStringLength(string);
        if (length > maxUnits) {
            refusal_ = macos::MAC_ENAMETOOLONG;
            return;
        }
        // Modified UTF-8 takes at most three bytes a unit (and the VM adds a NUL). A character
        // outside U+0001..U+007F starts with a byte of 0x80 or above, so when the first length
        // bytes are all below it, they are the whole text, and already UTF-8.
        char* bytes = room(3 * static_cast<size_t>(length));
        env->GetStringUTFRegion(string, 0, length, bytes);
        jsize ascii = 0;
        while (ascii < length && bytes[ascii] != 0 &&
               static_cast<unsigned char>(bytes[ascii]) < 0x80)
            ++ascii;
        if (ascii == length) {
            bytes[length] = '\0';
            chars_ = bytes;
            return;
        }
        std::vector<jchar> units(static_cast<size_t>(length));
        env->GetStringRegion(string, 0, length, units.data());
        if (!isPlatformText(units.data(), length)) return;
        auto text = cf::CFRef<CFStringRef>::adopt(
            CFStringCreateWithCharacters(kCFAllocatorDefault, units.data(), length));
        std::optional<std::string> utf8 = _CFStringCopyUTF8String(text.get());
        if (!utf8) return;
        heap_ = std::move(*utf8);
        chars_ = heap_.c_str();
    }
    UTF8Chars(const UTF8Chars&) = delete;
    UTF8Chars& operator=(const UTF8Chars&) = delete;

    explicit operator bool() const { return chars_ != nullptr; }
    const char* get() const { return chars_; }
    operator const char*() const { return chars_; }

    // The error number of a string that tests false: EFAULT for null (the caller's missing
    // argument), ENAMETOOLONG beyond maxUnits (what the platform says of a path that long),
    // EINVAL for text the platform cannot be given.
    jint errorNumber() const {
        assert(!chars_);
        return refusal_;
    }

  private:
    // Room for length bytes and a terminator.
    char* room(size_t length) {
        if (length < sizeof inline_) return inline_;
        heap_.resize(length + 1);
        return heap_.data();
    }

    char inline_[1024];
    std::string heap_;
    const char* chars_ = nullptr;
    jint refusal_ = unusableString;
};

// A system property's value; "" when unset or unreadable (an exception is cleared).
inline std::string systemProperty(JNIEnv* env, const char* key) {
    std::string value;
    jclass system = env->FindClass("java/lang/System");
    jmethodID getProperty = system
                                ? env->GetStaticMethodID(system, "getProperty",
                                                         "(Ljava/lang/String;)Ljava/lang/String;")
                                : nullptr;
    jstring name = getProperty ? newString(env, key) : nullptr;
    auto found = name ? static_cast<jstring>(env->CallStaticObjectMethod(system, getProperty, name))
                      : nullptr;
    if (env->ExceptionCheck()) env->ExceptionClear();
    if (found) {
        UTF8Chars chars(env, found);
        if (chars) value = chars.get();
        env->DeleteLocalRef(found);
    }
    if (name) env->DeleteLocalRef(name);
    if (system) env->DeleteLocalRef(system);
    return value;
}

} // namespace jni
