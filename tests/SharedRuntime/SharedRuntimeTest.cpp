// SPDX-License-Identifier: Apache-2.0
// One copy of the frameworks' state per process: an executable linked against CoreFoundation
// and Mach and a library it loads with dlopen (RTLD_LOCAL, as a plug-in or a JNI library is
// loaded) see the same handles and port names. A library carrying copies of the frameworks
// would keep tables of its own, where the executable's references name nothing.
#include "Plugin.h"

#include <CoreFoundation/CFHandle.h>
#include <CoreFoundation/CoreFoundation.h>
#include <mach/mach.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

namespace {

// The plug-in, loaded once for the whole run and never unloaded: port objects it made may
// outlive a test.
class SharedRuntime : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        image = dlopen(PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(image, nullptr) << dlerror();
    }

    template <class F> static F* entry(const char* name) {
        void* address = dlsym(image, name);
        EXPECT_NE(address, nullptr) << name;
        return reinterpret_cast<F*>(address);
    }

    static std::string textOf(uint32_t handle) {
        auto string = static_cast<CFStringRef>(_CFObjectFromHandle(handle));
        if (string == nullptr || CFGetTypeID(string) != CFStringGetTypeID()) return "<none>";
        char bytes[256];
        if (!CFStringGetCString(string, bytes, sizeof bytes, kCFStringEncodingUTF8)) return "<?>";
        return bytes;
    }

    static inline void* image = nullptr;
};

TEST_F(SharedRuntime, AStringMadeInThePluginResolvesHereAndDiesForBoth) {
    auto make = entry<decltype(pluginMakeString)>("pluginMakeString");
    auto holds = entry<decltype(pluginHoldsString)>("pluginHoldsString");
    ASSERT_TRUE(make && holds);
    uint32_t handle = make("made in the plug-in");
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(textOf(handle), "made in the plug-in");
    EXPECT_TRUE(_CFHandleRelease(handle));
    EXPECT_FALSE(holds(handle, "made in the plug-in"));
}

TEST_F(SharedRuntime, AStringMadeHereResolvesInThePlugin) {
    auto holds = entry<decltype(pluginHoldsString)>("pluginHoldsString");
    ASSERT_TRUE(holds);
    CFStringRef string = CFStringCreateWithCString(nullptr, "made here", kCFStringEncodingUTF8);
    uint32_t handle = _CFHandleFromObject(string);
    EXPECT_TRUE(holds(handle, "made here"));
    CFRelease(string);
    EXPECT_FALSE(holds(handle, "made here"));
}

TEST_F(SharedRuntime, APortNameMadeInThePluginIsCountedHere) {
    auto make = entry<decltype(pluginMakePortName)>("pluginMakePortName");
    auto references = entry<decltype(pluginPortReferences)>("pluginPortReferences");
    ASSERT_TRUE(make && references);
    mach_port_name_t name = make();
    ASSERT_TRUE(MACH_PORT_VALID(name));
    mach_port_urefs_t here = 0;
    EXPECT_EQ(mach_port_get_refs(mach_task_self(), name, MACH_PORT_RIGHT_SEND, &here),
              KERN_SUCCESS);
    EXPECT_EQ(here, 1u);
    EXPECT_EQ(mach_port_mod_refs(mach_task_self(), name, MACH_PORT_RIGHT_SEND, 1), KERN_SUCCESS);
    EXPECT_EQ(references(name), 2u);
    EXPECT_EQ(mach_port_mod_refs(mach_task_self(), name, MACH_PORT_RIGHT_SEND, -2), KERN_SUCCESS);
    EXPECT_EQ(references(name), 0u);
}

} // namespace
