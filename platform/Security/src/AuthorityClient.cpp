// SPDX-License-Identifier: Apache-2.0
// Connecting to the authority daemon, sending one request and reading its one answer.
#include "AuthorityClient.h"

#include <Linux/UnixSocket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>

namespace authorization {
namespace {

// The raw answer; a negative errno when no daemon listens or none answered in time.
int exchange(const Bytes& request, int timeoutMs, Bytes& answer,
             std::span<linuxsys::UniqueFd> wanted) {
    // One deadline for the whole exchange, connecting included: a daemon whose queue another
    // user's flood fills is waited for no longer than for its answer.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    linuxsys::UniqueFd socket = linuxsys::connectUnixSocket(authoritySocketPath(), deadline);
    if (!socket) return -errno;
    ssize_t sent = linuxsys::sendWithDescriptors(socket.get(), request, {});
    if (sent < 0) return static_cast<int>(sent);
    pollfd p = {socket.get(), POLLIN, 0};
    int ready;
    do {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    } while (ready < 0 && errno == EINTR);
    if (ready != 1) return ready == 0 ? -ETIMEDOUT : -errno;
    answer.resize(kMaxMessage);
    std::vector<linuxsys::UniqueFd> descriptors;
    ssize_t got;
    while ((got = linuxsys::receiveWithDescriptors(socket.get(), answer, descriptors,
                                                   wanted.size())) == -EINTR) {
    }
    if (got <= 0) return got == 0 ? -ECONNRESET : static_cast<int>(got);
    answer.resize(static_cast<size_t>(got));
    for (size_t i = 0; i < descriptors.size() && i < wanted.size(); ++i)
        wanted[i] = std::move(descriptors[i]);
    return 0;
}

// What an exchange's result and answer bytes come to.
template <class Answer> Outcome<Answer> outcomeOf(int asked, const Bytes& answer) {
    // Only a missing socket means that no daemon runs; one that refused until the deadline
    // may be a daemon between two lives, and who decides must not change with that.
    if (asked == -ENOENT) return NoDaemon{};
    if (asked < 0) return Unanswered{};
    if constexpr (!std::is_same_v<Answer, StatusAnswer>)
        if (auto typed = decodeAs<Answer>(answer)) return *typed;
    if (auto status = decodeAs<StatusAnswer>(answer)) return *status;
    return Unanswered{};
}

} // namespace

template <class Answer>
Outcome<Answer> askAuthority(const Bytes& request, int timeoutMs, linuxsys::UniqueFd* descriptor) {
    Bytes answer;
    std::span<linuxsys::UniqueFd> wanted;
    if (descriptor) wanted = std::span<linuxsys::UniqueFd>(descriptor, 1);
    int asked = exchange(request, timeoutMs, answer, wanted);
    return outcomeOf<Answer>(asked, answer);
}

template Outcome<StatusAnswer> askAuthority<StatusAnswer>(const Bytes&, int, linuxsys::UniqueFd*);
template Outcome<FormAnswer> askAuthority<FormAnswer>(const Bytes&, int, linuxsys::UniqueFd*);
template Outcome<RightsAnswer> askAuthority<RightsAnswer>(const Bytes&, int, linuxsys::UniqueFd*);
template Outcome<GrantAnswer> askAuthority<GrantAnswer>(const Bytes&, int, linuxsys::UniqueFd*);

Outcome<StatusAnswer> askAuthority(const Bytes& request, int timeoutMs,
                                   std::span<linuxsys::UniqueFd> descriptors) {
    Bytes answer;
    int asked = exchange(request, timeoutMs, answer, descriptors);
    return outcomeOf<StatusAnswer>(asked, answer);
}

OSStatus statusOf(const Outcome<StatusAnswer>& outcome, OSStatus noDaemon) {
    if (std::holds_alternative<NoDaemon>(outcome)) return noDaemon;
    if (auto* answer = std::get_if<StatusAnswer>(&outcome)) return answer->status;
    return errAuthorizationInternal;
}

} // namespace authorization
