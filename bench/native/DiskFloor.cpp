// SPDX-License-Identifier: Apache-2.0
// The disk benchmark's eject request: DiskArbEjectRequest_auto called from the benchmark's JVM,
// beside the client loop the natives run there (the same client library, one copy a process).
#include <DiskArbitration/DiskArbitration.h>

#include <jni.h>

extern "C" JNIEXPORT jint JNICALL Java_com_quenlark_bench_DiskFloor_ejectRequest(JNIEnv* env,
                                                                                 jclass,
                                                                                 jstring disk) {
    if (!disk) return -1;
    const char* id = env->GetStringUTFChars(disk, nullptr);
    if (!id) return -1; // out of memory: an exception is pending
    kern_return_t status = DiskArbEjectRequest_auto(id, 0);
    env->ReleaseStringUTFChars(disk, id);
    return status;
}
