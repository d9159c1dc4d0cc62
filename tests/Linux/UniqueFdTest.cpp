// SPDX-License-Identifier: Apache-2.0
// The descriptor owner: it closes what it holds once, hands it on when moved or released, and
// keeps the errno being reported across its close.
#include <Linux/UniqueFd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesOnceWhateverPathItTakes) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    {
        linuxsys::UniqueFd a(fds[0]);
        linuxsys::UniqueFd b(std::move(a));
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), fds[0]);
        linuxsys::UniqueFd c;
        c = std::move(b);
        EXPECT_TRUE(isOpen(fds[0]));
        c.reset(fds[1]); // the first closes, the second is held
        EXPECT_FALSE(isOpen(fds[0]));
        EXPECT_TRUE(isOpen(fds[1]));
        errno = EPERM;
    }
    EXPECT_EQ(errno, EPERM) << "closing keeps the errno of the failure being reported";
    EXPECT_FALSE(isOpen(fds[1]));

    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    int kept;
    {
        linuxsys::UniqueFd owner(fds[0]);
        kept = owner.release();
        EXPECT_FALSE(owner);
        linuxsys::UniqueFd other(fds[1]);
    }
    EXPECT_TRUE(isOpen(kept)) << "released, not closed";
    EXPECT_FALSE(isOpen(fds[1]));
    close(kept);
}

} // namespace
