// SPDX-License-Identifier: Apache-2.0
// Unix-domain SOCK_SEQPACKET sockets (one message a packet): listening and connecting on a
// path, who is at the other end (with the start time that tells a reused pid apart), and
// descriptors passed along with a message (SCM_RIGHTS).
#pragma once
#include <Linux/UniqueFd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

namespace linuxsys {

// A non-blocking listening socket at path with the given permission bits. A socket file that
// nobody answers on is a leftover of a process that died and is replaced; one that answers
// belongs to a live listener and is left alone (EADDRINUSE). Invalid with errno set on failure
// (ENAMETOOLONG for a path that does not fit a socket address).
UniqueFd listenUnixSocket(const std::string& path, mode_t mode);

// A socket connected to the listener at path; invalid with errno set when none answers.
UniqueFd connectUnixSocket(const std::string& path);

// The same, waiting no later than deadline: a listener whose queue of connections is full
// (EAGAIN) or that refuses (ECONNREFUSED: a daemon between two lives) is tried again until
// the deadline, then ETIMEDOUT. Only a path with no socket (ENOENT) fails at once: no listener
// there. The socket returned blocks, as connectUnixSocket's does.
UniqueFd connectUnixSocket(const std::string& path, std::chrono::steady_clock::time_point deadline);

// Who holds the other end of a connected socket, as it was when it connected.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    uint64_t startTime = 0; // clock ticks after boot at which the process started
};

// The peer of a connected socket; nothing (errno set) when it cannot be told, as when the
// process has already gone, so that its pid cannot be taken for a later process's.
std::optional<PeerCredentials> peerCredentials(int socket);
// Only the uid of the peer (SO_PEERCRED): asked without opening a descriptor.
std::optional<uid_t> peerUid(int socket);

// The start time of process pid from /proc/<pid>/stat; nothing (errno set) once it is gone.
std::optional<uint64_t> processStartTime(pid_t pid);

// True while pid is still the process that started at startTime: false once it has exited,
// even when the pid was given to another process since.
bool isSameProcess(pid_t pid, uint64_t startTime);

// Sends one message with the descriptors attached (none: a plain send). Never raises
// SIGPIPE. The bytes sent, or a negative errno.
ssize_t sendWithDescriptors(int socket, std::span<const uint8_t> message,
                            std::span<const int> descriptors, int flags = 0);

// Receives one message into buffer and the descriptors that came with it, each held and
// close-on-exec. A message or its descriptors cut short (longer than buffer, more than
// maxDescriptors) is refused with -EMSGSIZE and whatever descriptors arrived are closed. The
// byte count (0 at end of stream), or a negative errno.
ssize_t receiveWithDescriptors(int socket, std::span<uint8_t> buffer,
                               std::vector<UniqueFd>& descriptors, size_t maxDescriptors,
                               int flags = 0);

} // namespace linuxsys
