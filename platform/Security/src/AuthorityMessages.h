// SPDX-License-Identifier: Apache-2.0
// The messages between the authorization library and the authority daemon, one struct each
// with one encode/decode pair, over the fields of <Linux/MessageFields.h>. One request a
// connection (SOCK_SEQPACKET), one packet each way: a 32-bit message kind, then the message's
// fields in order. encode() gives nothing when a field is over its bound or the message over
// kMaxMessage (nothing is ever cut); decode() fills the struct only when the bytes are exactly
// that message: its kind, every field within its bound, nothing left over.
//
// A reference is named by the process that holds it (the daemon knows the peer's pid, start
// time and user) and a number that process gave it: what the daemon granted is recorded for
// that pair, so the forms and tool starts of a reference need no second decision.
#pragma once
#include <Security/Authorization.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace authorization {

// The daemon's socket unless QUINTAVER_AUTHORITY_SOCKET names another.
inline constexpr const char* kDefaultAuthoritySocket = "/run/quintaver/authority/daemon.sock";
inline constexpr const char* kAuthoritySocketEnvironment = "QUINTAVER_AUTHORITY_SOCKET";
std::string authoritySocketPath();

// Largest packet either side sends or takes (the daemon's message server drops, and answers,
// anything longer).
inline constexpr size_t kMaxMessage = 64 * 1024;
// Longest right name, tool path or argument; most arguments of one start; most rights of one
// form; most forms one user may hold in the daemon, and so most forms one request names.
inline constexpr uint32_t kMaxField = 4096;
inline constexpr uint32_t kMaxArguments = 256;
inline constexpr uint32_t kMaxRights = 64;
inline constexpr uint32_t kMaxForms = 256;

// The one status a message the daemon cannot read is answered with.
inline constexpr OSStatus kMalformedRequest = errAuthorizationInternal;

using Form = AuthorizationExternalForm;
using Bytes = std::vector<uint8_t>;
using Received = std::span<const uint8_t>;

enum MessageKind : uint32_t {
    kCheckRight = 1,
    kMakeForm,
    kRedeemForm,
    kExecuteTool,
    kDestroyRights,
    kStatusAnswer = 100,
    kFormAnswer,
    kRightsAnswer,
    kToolExit,
    kGrantAnswer,
};

// The answer to a start whose reference does not hold the administrator right in the daemon's
// record (no grant, no form carrying it): the library obtains the right, then asks again.
inline constexpr OSStatus kRightNotHeld = errAuthorizationDenied;

// --- requests ---------------------------------------------------------------------------------

// Decide right for the client's reference (polkit asked with the right's name in its details,
// with interaction when allowed). Answered with GrantAnswer: the daemon's record of the grant is
// the only one while the daemon runs, and the client keeps it for as long as it says.
struct CheckRight {
    uint64_t reference = 0;
    bool interaction = false;
    std::string right;
};
// A form for those of rights the daemon granted the reference, or that the form it was
// redeemed from carries. Answered with FormAnswer, or StatusAnswer on failure.
struct MakeForm {
    uint64_t reference = 0;
    std::optional<Form> redeemedFrom;
    std::vector<std::string> rights; // at most kMaxRights
};
// The rights of a form of the client's user. Answered with RightsAnswer, or StatusAnswer.
struct RedeemForm {
    Form form{};
};
// Start path as root with arguments, when the reference (or the form it was redeemed from)
// holds the administrator right. Answered with StatusAnswer; a started tool's answer carries
// the client's end of the tool's socket pair when wantsPipe, and after it, when wantsExit, the
// client's end of a packet socket on which the daemon sends ToolExit once it has reaped the
// tool (the socket closes then; it closes without one only when the daemon ends first).
struct ExecuteTool {
    uint64_t reference = 0;
    std::optional<Form> redeemedFrom;
    bool wantsPipe = false;
    bool wantsExit = false;
    std::string path;
    std::vector<std::string> arguments; // at most kMaxArguments
};
// The reference's rights are destroyed: forget what was granted to it and drop the forms made
// from it (only those of the client's user). Answered with StatusAnswer.
struct DestroyRights {
    uint64_t reference = 0;
    std::vector<Form> forms; // at most kMaxForms
};

// --- answers ------------------------------------------------------------------------------------

struct StatusAnswer {
    OSStatus status = errAuthorizationSuccess;
};
struct FormAnswer {
    Form form{};
};
// A right decided: its status, and for a right granted how long the daemon holds the grant from
// now (at most a day, in milliseconds; 0 otherwise).
struct GrantAnswer {
    OSStatus status = errAuthorizationSuccess;
    uint32_t leftMs = 0;
};
inline constexpr uint32_t kMaxGrantLeftMs = 24u * 60 * 60 * 1000;
struct RightsAnswer {
    std::vector<std::string> rights; // at most kMaxRights
};
// How a tool started with wantsExit ended: its exit status (0-255) when it exited, or the
// signal (1-127) that ended it with status 0.
struct ToolExit {
    int32_t status = 0;
    int32_t signal = 0;
};

std::optional<Bytes> encode(const CheckRight& message);
bool decode(Received bytes, CheckRight& message);
std::optional<Bytes> encode(const MakeForm& message);
bool decode(Received bytes, MakeForm& message);
std::optional<Bytes> encode(const RedeemForm& message);
bool decode(Received bytes, RedeemForm& message);
std::optional<Bytes> encode(const ExecuteTool& message);
bool decode(Received bytes, ExecuteTool& message);
std::optional<Bytes> encode(const DestroyRights& message);
bool decode(Received bytes, DestroyRights& message);
std::optional<Bytes> encode(const StatusAnswer& message);
bool decode(Received bytes, StatusAnswer& message);
std::optional<Bytes> encode(const FormAnswer& message);
bool decode(Received bytes, FormAnswer& message);
std::optional<Bytes> encode(const RightsAnswer& message);
bool decode(Received bytes, RightsAnswer& message);
std::optional<Bytes> encode(const ToolExit& message);
bool decode(Received bytes, ToolExit& message);
std::optional<Bytes> encode(const GrantAnswer& message);
bool decode(Received bytes, GrantAnswer& message);

// The kind of a received message; nothing when it is shorter than one.
std::optional<uint32_t> kindOf(Received bytes);

// The decoded message of type M, or nothing when bytes are not one.
template <class M> std::optional<M> decodeAs(Received bytes) {
    M message;
    if (!decode(bytes, message)) return std::nullopt;
    return message;
}

} // namespace authorization
