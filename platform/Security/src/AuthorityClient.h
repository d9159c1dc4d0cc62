// SPDX-License-Identifier: Apache-2.0
// The library's side of the authority daemon: one connection a request, its answer awaited
// with a bound. Every call tells apart "no daemon listens" (the process then decides itself)
// from a daemon that answered.
#pragma once
#include "AuthorityMessages.h"

#include <Linux/UniqueFd.h>

#include <optional>
#include <span>
#include <type_traits>
#include <variant>

namespace authorization {

// A request's outcome: no daemon listens on the socket; the daemon could not be asked or gave
// no readable answer (errAuthorizationInternal-like); or its answer.
struct NoDaemon {};
struct Unanswered {};
template <class Answer>
using Outcome = std::conditional_t<std::is_same_v<Answer, StatusAnswer>,
                                   std::variant<NoDaemon, Unanswered, StatusAnswer>,
                                   std::variant<NoDaemon, Unanswered, StatusAnswer, Answer>>;

// How long a request may wait: one that may wait for the user as long as polkit lets an
// authentication wait, the others briefly.
inline constexpr int kQuickTimeoutMs = 30000;
inline constexpr int kInteractiveTimeoutMs = 10 * 60 * 1000;

// Sends the encoded request and reads the answer as Answer or StatusAnswer; descriptor, when
// given, receives a descriptor that came with the answer.
template <class Answer>
Outcome<Answer> askAuthority(const Bytes& request, int timeoutMs,
                             linuxsys::UniqueFd* descriptor = nullptr);

// The same, taking up to descriptors.size() descriptors that came with the answer, in order;
// the places beyond those that came stay empty.
Outcome<StatusAnswer> askAuthority(const Bytes& request, int timeoutMs,
                                   std::span<linuxsys::UniqueFd> descriptors);

// The status of an outcome whose only answer is a status: the answer's; fallback when no
// daemon listens; errAuthorizationInternal when it gave no readable answer.
OSStatus statusOf(const Outcome<StatusAnswer>& outcome, OSStatus noDaemon);

} // namespace authorization
