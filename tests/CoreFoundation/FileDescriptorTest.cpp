// SPDX-License-Identifier: Apache-2.0
// File-descriptor objects in a run loop: a callback per enabled kind, one-shot until enabled
// again, and an invalidated object leaves the loop.
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// Owns both ends of a pipe and closes whichever are still non-negative. A test that hands an end
// away sets it to -1 to avoid a second close.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
};

// Appends the callback types of each call to the vector passed as the context's info.
void record(CFFileDescriptorRef, CFOptionFlags types, void* info) {
    static_cast<std::vector<CFOptionFlags>*>(info)->push_back(types);
}

TEST(FileDescriptor, ReadCallbackIsOneShotUntilEnabledAgain) {
    Pipe p;
    std::vector<CFOptionFlags> calls;
    // Context version 0 with info pointing at calls and no retain, release or description
    // callbacks, so calls must outlive f.
    CFFileDescriptorContext context = {0, &calls, nullptr, nullptr, nullptr};
    // closeOnInvalidate is false, so fds[0] stays owned by the Pipe.
    CFFileDescriptorRef f = CFFileDescriptorCreate(nullptr, p.fds[0], false, record, &context);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CFFileDescriptorGetNativeDescriptor(f), p.fds[0]);
    CFRunLoopSourceRef source = CFFileDescriptorCreateRunLoopSource(nullptr, f, 0);
    ASSERT_NE(source, nullptr);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);

    ASSERT_EQ(write(p.fds[1], "x", 1), 1);
    // Not enabled yet: the data waits.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true), kCFRunLoopRunTimedOut);
    EXPECT_TRUE(calls.empty());

    CFFileDescriptorEnableCallBacks(f, kCFFileDescriptorReadCallBack);
    // Runs for up to one second, but returnAfterSourceHandled stops it as soon as the read
    // callback has run.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1, true), kCFRunLoopRunHandledSource);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], static_cast<CFOptionFlags>(kCFFileDescriptorReadCallBack));
    // Still readable, but the callback fired once and is off until enabled again.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true), kCFRunLoopRunTimedOut);
    EXPECT_EQ(calls.size(), 1u);
    CFFileDescriptorEnableCallBacks(f, kCFFileDescriptorReadCallBack);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(calls.size(), 2u);

    CFFileDescriptorInvalidate(f);
    EXPECT_FALSE(CFFileDescriptorIsValid(f));
    EXPECT_FALSE(CFRunLoopSourceIsValid(source));
    // Invalidation removed the only source, so the mode is empty and the run returns Finished at
    // once.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true), kCFRunLoopRunFinished);
    CFRelease(source);
    CFRelease(f);
}

TEST(FileDescriptor, CloseOnInvalidateClosesTheDescriptor) {
    Pipe p;
    std::vector<CFOptionFlags> calls;
    CFFileDescriptorContext context = {0, &calls, nullptr, nullptr, nullptr};
    CFFileDescriptorRef f = CFFileDescriptorCreate(nullptr, p.fds[0], true, record, &context);
    ASSERT_NE(f, nullptr);
    CFFileDescriptorInvalidate(f);
    // F_GETFD fails with -1 on a closed descriptor, showing that closeOnInvalidate true closed it.
    EXPECT_EQ(fcntl(p.fds[0], F_GETFD), -1);
    // Marks the end as closed so ~Pipe does not close a number the process may already have
    // reused.
    p.fds[0] = -1;
    CFRelease(f);
    // A negative descriptor is refused with null, even with a null context.
    EXPECT_EQ(CFFileDescriptorCreate(nullptr, -1, false, record, nullptr), nullptr);
}

} // namespace
