// The messages between the authorization library and the authority daemon: one request a
// packet, one reply a packet, on a SOCK_SEQPACKET socket. Fields are 32-bit integers in the
// host's order, strings as a 32-bit length and the bytes, and the 32 bytes of a form. The
// reader checks every length against the packet, so a short or forged message is refused,
// never read past its end.
#pragma once
#include <Security/Authorization.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace authorization {

// The daemon's socket unless QUINTAVER_AUTHORITY_SOCKET names another.
inline constexpr const char* kDefaultAuthoritySocket = "/run/quintaver/authority/daemon.sock";
inline constexpr const char* kAuthoritySocketEnvironment = "QUINTAVER_AUTHORITY_SOCKET";
std::string authoritySocketPath();

// Longest right name, tool path or argument; most arguments of one start.
inline constexpr uint32_t kMaxField = 4096;
inline constexpr uint32_t kMaxArguments = 256;
inline constexpr uint32_t kMaxRights = 64;
// Most forms one user may hold in the daemon, and so most forms one request names.
inline constexpr uint32_t kMaxForms = 256;

enum Request : uint32_t {
    // interaction, right -> status (the right checked with polkit for the client, its name in
    // the details)
    kCheckRight = 1,
    // count, rights -> status, form (a form for the rights the client holds now)
    kMakeForm,
    // form -> status, count, rights (the rights of a form of the client's user)
    kRedeemForm,
    // hasForm, form, wantsPipe, path, count, arguments -> status (+ the client's end of the
    // tool's socket pair when asked for)
    kExecuteTool,
    // count, forms -> status (those of the forms the client's user made are dropped; the
    // others are left alone)
    kDropForms,
};

using Form = AuthorizationExternalForm;

class MessageWriter {
  public:
    MessageWriter& putInt(uint32_t value);
    MessageWriter& putString(std::string_view text);
    MessageWriter& putForm(const Form& form);
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

class MessageReader {
  public:
    explicit MessageReader(std::span<const uint8_t> message) : message_(message) {}
    std::optional<uint32_t> getInt();
    std::optional<std::string> getString();
    std::optional<Form> getForm();
    // True when everything was read and nothing is left over.
    bool finished() const { return offset_ == message_.size(); }

  private:
    const uint8_t* take(size_t count);
    std::span<const uint8_t> message_;
    size_t offset_ = 0;
};

} // namespace authorization
