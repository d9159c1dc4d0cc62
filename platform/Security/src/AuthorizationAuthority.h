// The library's side of the authority daemon: one connection a request, the answer awaited.
#pragma once
#include "AuthorityProtocol.h"
#include "AuthorizationPolkit.h"

#include <Linux/UniqueFd.h>

#include <optional>
#include <string>
#include <vector>

namespace authorization {

// Sends request and waits for the answer (at most timeoutMs), with the descriptor that came
// with it when descriptor is given. 0, -ENOENT-like negative errno when no daemon answers.
int askAuthority(const MessageWriter& request, std::vector<uint8_t>& answer,
                 linuxsys::UniqueFd* descriptor, int timeoutMs);

// The daemon's decision on right for this process (its name in polkit's details); nothing when
// no daemon answers.
std::optional<Decision> checkWithAuthority(const std::string& right, bool allowInteraction);

// Asks the daemon to drop forms (those this process's user made). Success also when no daemon
// listens, as the forms went with it; errAuthorizationInternal when it could not be asked.
OSStatus dropFormsWithAuthority(const std::vector<Form>& forms);

} // namespace authorization
