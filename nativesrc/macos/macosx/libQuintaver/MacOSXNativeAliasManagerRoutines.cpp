// Alias records and the Carbon application event loop. The loop holds the calling Java thread
// for as long as it runs; the library installs nothing for it and keeps no state.
#include <Carbon/Carbon.h>
#include <jni.h>

extern "C" {

JNIEXPORT void JNICALL
Java_com_quenlark_util_macos_macosx_MacOSXNativeAliasManagerRoutines_runCarbonEventLoop(JNIEnv*,
                                                                                        jobject) {
    RunApplicationEventLoop();
}

} // extern "C"
