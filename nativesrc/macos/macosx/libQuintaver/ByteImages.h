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
#include <jni.h>

namespace jni {

// The field's id on the holder's class, or null (nothing pending) when the holder is null or
// its class lacks the field.
inline jfieldID imageField(JNIEnv* env, jobject holder, const char* field) {
    if (!holder) return nullptr;
    jclass holderClass = env->GetObjectClass(holder);
    jfieldID id = env->GetFieldID(holderClass, field, "[B");
    if (!id) env->ExceptionClear(); // NoSuchFieldError
    env->DeleteLocalRef(holderClass);
    return id;
}

// An input image: the elements of the holder's array, when it holds exactly `length` bytes,
// given back (mode 0) by release() or at the latest when the reader goes out of scope.
class ImageIn {
  public:
    ImageIn(JNIEnv* env, jobject holder, const char* field, jsize length) : env_(env) {
        jfieldID id = imageField(env, holder, field);
        if (!id) return;
        array_ = static_cast<jbyteArray>(env->GetObjectField(holder, id));
        if (!array_ || env->GetArrayLength(array_) != length) return;
        elements_ = env->GetByteArrayElements(array_, nullptr);
        if (!elements_) env->ExceptionClear();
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
    JNIEnv* env_;
    jbyteArray array_ = nullptr;
    jbyte* elements_ = nullptr;
};

// Stores a new array holding the record's bytes into the holder's field. False, with nothing
// stored and nothing pending, when the holder lacks the field or the array cannot be made.
inline bool storeImage(JNIEnv* env, jobject holder, const char* field, const void* record,
                       jsize length) {
    jfieldID id = imageField(env, holder, field);
    if (!id) return false;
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

} // namespace jni
