// SPDX-License-Identifier: Apache-2.0
// hangup-server SOCKET: listens on a Unix seqpacket socket, prints "listening", and closes
// every connection as soon as it is accepted. Tests use it as a daemon whose clients are cut
// off at once, to run a client's connect-and-loop path many times.
#include <Linux/UniqueFd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hangup-server SOCKET\n");
        return 2;
    }
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (std::strlen(argv[1]) >= sizeof address.sun_path) {
        std::fprintf(stderr, "hangup-server: socket path too long\n");
        return 2;
    }
    std::strcpy(address.sun_path, argv[1]);
    linuxsys::UniqueFd listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    ::unlink(argv[1]);
    if (!listener ||
        bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener.get(), 64) != 0) {
        std::perror("hangup-server");
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    for (;;) {
        linuxsys::UniqueFd client(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client && errno != EINTR && errno != ECONNABORTED) {
            std::perror("hangup-server: accept");
            return 1;
        }
    }
}
