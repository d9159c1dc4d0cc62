// SPDX-License-Identifier: Apache-2.0
// Byte images: platform records that cross to Java as the exact bytes of the record, in a
// byte[] field of a holder object the caller supplies. The field is looked up by name and "[B"
// on the holder's own class at every call. An input image is read in place, and only when its
// length is the record's; an output image is a new array stored into the field, only once the
// platform call succeeded, so the array the field held before is never changed.
// A holder without the field, a null holder or field, or an array the VM cannot make is a
// failure like any other: the exception the VM raised is cleared and the native returns its
// failure value.
#pragma once
#include "JNIFrame.h"

#include <cassert>
#include <cstdint>
#include <jni.h>

namespace jni {

// The id of a field of that name and signature on the holder's class, or null (nothing
// pending) when the holder is null or its class lacks the field.
inline jfieldID holderField(JNIEnv* env, jobject holder, const char* field, const char* signature) {
    if (!holder) return nullptr;
    jclass holderClass = env->GetObjectClass(holder);
    jfieldID id = env->GetFieldID(holderClass, field, signature);
    if (!id) env->ExceptionClear(); // NoSuchFieldError
    env->DeleteLocalRef(holderClass);
    return id;
}

// The id of the holder's byte[] field (see holderField).
inline jfieldID imageField(JNIEnv* env, jobject holder, const char* field) {
    return holderField(env, holder, field, "[B");
}

// A record that says its own length: an unsigned 16-bit size, in the host's order, at sizeAt
// of a header of headerLength bytes. Its image must hold the header and the whole record (it
// may be longer), so that the platform, which reads the record in place, never reads past it.
struct SelfSized {
    jsize headerLength;
    jsize sizeAt;
};

// An input image: the elements of the holder's array, when it holds exactly `length` bytes
// (or, for a self-sized record, the record entire), given back (mode 0) by release() or at
// the latest when the reader goes out of scope.
class ImageIn {
  public:
    ImageIn(JNIEnv* env, jobject holder, const char* field, jsize length) : env_(env) {
        if (!find(holder, field) || env->GetArrayLength(array_) != length) return;
        obtain();
    }
    ImageIn(JNIEnv* env, jobject holder, const char* field, SelfSized rule) : env_(env) {
        assert(rule.sizeAt + 2 <= rule.headerLength);
        if (!find(holder, field)) return;
        jsize length = env->GetArrayLength(array_);
        if (length < rule.headerLength) return;
        uint16_t size = 0;
        env->GetByteArrayRegion(array_, rule.sizeAt, sizeof size, reinterpret_cast<jbyte*>(&size));
        if (length < size) return;
        obtain();
    }
    ~ImageIn() { release(); }
    ImageIn(const ImageIn&) = delete;
    ImageIn& operator=(const ImageIn&) = delete;

    explicit operator bool() const { return elements_ != nullptr; }
    template <typename Record> Record* record() const {
        assert(elements_);
        return reinterpret_cast<Record*>(elements_);
    }
    // Copies the bytes back into the array and frees the elements (before a status is looked
    // at, so that every path gives them back).
    void release() {
        if (elements_) env_->ReleaseByteArrayElements(array_, elements_, 0);
        elements_ = nullptr;
    }

  private:
    bool find(jobject holder, const char* field) {
        jfieldID id = imageField(env_, holder, field);
        if (id) array_ = static_cast<jbyteArray>(env_->GetObjectField(holder, id));
        return array_ != nullptr;
    }
    void obtain() {
        elements_ = env_->GetByteArrayElements(array_, nullptr);
        if (!elements_) env_->ExceptionClear();
    }

    JNIEnv* env_;
    jbyteArray array_ = nullptr;
    jbyte* elements_ = nullptr;
};

// Stores a new array holding the record's bytes into the holder's field, found already by
// imageField in this call. False, with nothing stored and nothing pending, when the array
// cannot be made.
inline bool storeImage(JNIEnv* env, jobject holder, jfieldID id, const void* record, jsize length) {
    assert(id);
    jbyteArray array = env->NewByteArray(length);
    if (!array) {
        env->ExceptionClear();
        return false;
    }
    env->SetByteArrayRegion(array, 0, length, static_cast<const jbyte*>(record));
    env->SetObjectField(holder, id, array);
    env->DeleteLocalRef(array);
    return true;
}

// Stores a new array holding the record's bytes into the holder's field. False, with nothing
// stored and nothing pending, when the holder lacks the field or the array cannot be made.
inline bool storeImage(JNIEnv* env, jobject holder, const char* field, const void* record,
                       jsize length) {
    jfieldID id = imageField(env, holder, field);
    return id && storeImage(env, holder, id, record, length);
}

} // namespace jni
