// SPDX-License-Identifier: Apache-2.0
// What the desktop's disk service's answers mean to whoever asked it: a refusal, a busy disk, a
// service that is not there (the asker may act by itself), and one that did not answer in time,
// which may still be at work on the disk and so is never taken for absent.
#include <Linux/UDisks.h>

#include <cerrno>
#include <gtest/gtest.h>

namespace {

TEST(UDisksErrors, OnlyAnAbsentServiceLetsTheAskerActAndATimeoutIsATimeout) {
    struct Case {
        const char* name;
        int error;
    } cases[] = {
        {"org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", EPERM},
        {"org.freedesktop.UDisks2.Error.NotAuthorizedDismissed", EPERM},
        {"org.freedesktop.UDisks2.Error.DeviceBusy", EBUSY},
        {"org.freedesktop.UDisks2.Error.Timedout", ETIMEDOUT},
        {SD_BUS_ERROR_NO_REPLY, ETIMEDOUT},
        {SD_BUS_ERROR_TIMEOUT, ETIMEDOUT},
        {SD_BUS_ERROR_SERVICE_UNKNOWN, EAGAIN},
        {SD_BUS_ERROR_NAME_HAS_NO_OWNER, EAGAIN},
        {SD_BUS_ERROR_UNKNOWN_OBJECT, EAGAIN},
        {SD_BUS_ERROR_UNKNOWN_METHOD, EAGAIN},
        {SD_BUS_ERROR_DISCONNECTED, EIO},
        {"org.freedesktop.UDisks2.Error.Failed", EIO},
    };
    for (const Case& c : cases) {
        linuxsys::BusError error;
        sd_bus_error_set(error.get(), c.name, "test");
        EXPECT_EQ(linuxsys::udisks::errnoOf(error), c.error) << c.name;
    }
}

} // namespace
