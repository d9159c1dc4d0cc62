// SPDX-License-Identifier: Apache-2.0
// Root's directory for one user, with an access control list through libacl.
#include <Linux/UniqueFd.h>
#include <Linux/UserDirectory.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace linuxsys {

// Returns 0 or an errno value and does not rely on errno afterwards. O_NOFOLLOW makes a symlink at
// path fail with ELOOP, which is reported as ENOTDIR. An existing directory not owned by root
// gives EPERM.
int makeDirectoryForUser(const std::string& path, uid_t uid) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return errno == ELOOP ? ENOTDIR : errno;
    struct stat st;
    if (::fstat(dir.get(), &st) != 0) return errno;
    if (st.st_uid != 0) return EPERM;
    if (::fchmod(dir.get(), 0700) != 0) return errno;
    // The mask r-x caps the named user's entry. That user can list and enter the directory but
    // never write to it, while group and others get nothing.
    std::string text = "u::rwx,g::---,o::---,m::r-x,u:" + std::to_string(uid) + ":r-x";
    acl_t acl = acl_from_text(text.c_str());
    if (!acl) return errno;
    int result = acl_set_fd(dir.get(), acl) == 0 ? 0 : errno;
    acl_free(acl);
    return result;
}

} // namespace linuxsys
