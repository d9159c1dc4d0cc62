// SPDX-License-Identifier: Apache-2.0
// Each message between the library and the authority daemon written and read field by field.
#include "AuthorityMessages.h"

#include <Linux/MessageFields.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace authorization {

// An empty variable counts as unset, so the default socket is used.
std::string authoritySocketPath() {
    const char* path = std::getenv(kAuthoritySocketEnvironment);
    return path && *path ? path : kDefaultAuthoritySocket;
}

namespace {

// Writes the fields given, in order, after the message's kind.
class Out {
  public:
    // Every message begins with its kind, the field that kindOf reads and that In checks first.
    explicit Out(MessageKind kind) { fields_.putInt(kind); }
    Out& operator<<(uint32_t value) { return fields_.putInt(value), *this; }
    // A signed value travels as its 32-bit pattern; In casts it back, so -1 round-trips.
    Out& operator<<(int32_t value) { return fields_.putInt(static_cast<uint32_t>(value)), *this; }
    Out& operator<<(bool value) { return fields_.putInt(value ? 1 : 0), *this; }
    // Two 32-bit fields, low half first: 0x100000002 is written as 2, then 1.
    Out& operator<<(uint64_t value) {
        fields_.putInt(static_cast<uint32_t>(value)).putInt(static_cast<uint32_t>(value >> 32));
        return *this;
    }
    Out& operator<<(const std::string& value) { return fields_.putString(value, kMaxField), *this; }
    Out& operator<<(const Form& form) {
        // A form is raw fixed-size bytes with no length field, so every form is the same size on
        // the wire.
        fields_.putBytes({reinterpret_cast<const uint8_t*>(form.bytes), sizeof form.bytes});
        return *this;
    }
    // Present or not, then the form (an absent one as zeros, so the layout stays fixed).
    Out& operator<<(const std::optional<Form>& form) {
        return *this << form.has_value() << form.value_or(Form{});
    }
    // The count and every element are written even past the bound; the flag makes the conversion
    // below yield nothing.
    template <class T> Out& list(const std::vector<T>& values, uint32_t bound) {
        if (values.size() > bound) failed_ = true;
        *this << static_cast<uint32_t>(values.size());
        for (const T& value : values)
            *this << value;
        return *this;
    }
    // Nothing is returned when a list exceeded its bound, the writer reports a failure, or the
    // message is larger than kMaxMessage. The bytes are moved out, so each Out converts once.
    operator std::optional<Bytes>() {
        if (failed_ || !fields_.ok() || fields_.bytes().size() > kMaxMessage) return std::nullopt;
        return std::move(fields_.bytes());
    }

  private:
    linuxsys::FieldWriter fields_;
    bool failed_ = false;
};

// Reads the fields given, in order; matches() says whether the message was exactly those.
class In {
  public:
    // A wrong kind only raises the flag; the fields are still read, and matches() then says false.
    In(Received bytes, MessageKind kind) : fields_(bytes) {
        if (fields_.getInt() != kind) failed_ = true;
    }
    In& operator>>(uint32_t& value) { return value = fields_.getInt(), *this; }
    In& operator>>(int32_t& value) { return value = static_cast<int32_t>(fields_.getInt()), *this; }
    In& operator>>(bool& value) {
        uint32_t raw = fields_.getInt();
        // Only 0 and 1 are booleans; 2 reads as false but fails the message.
        if (raw > 1) failed_ = true;
        value = raw == 1;
        return *this;
    }
    In& operator>>(uint64_t& value) {
        uint64_t low = fields_.getInt();
        uint64_t high = fields_.getInt();
        value = low | high << 32;
        return *this;
    }
    In& operator>>(std::string& value) {
        // When getString gives null, value keeps what it held before.
        if (const char* text = fields_.getString(kMaxField)) value = text;
        return *this;
    }
    In& operator>>(Form& form) {
        fields_.getBytes({reinterpret_cast<uint8_t*>(form.bytes), sizeof form.bytes});
        return *this;
    }
    // The flag is reset before it is read back, so an earlier value never survives. A zero form
    // with the flag unset is the only absent encoding, so no absent form can carry hidden bytes.
    In& operator>>(std::optional<Form>& form) {
        bool present = false;
        Form bytes{};
        *this >> present >> bytes;
        form.reset();
        if (present) form = bytes;
        // An absent form is written as zeros, and only so.
        else if (std::any_of(std::begin(bytes.bytes), std::end(bytes.bytes),
                             [](char b) { return b != 0; }))
            failed_ = true;
        return *this;
    }
    template <class T> In& list(std::vector<T>& values, uint32_t bound) {
        uint32_t count = fields_.getInt();
        // The count is checked against the bound before any element is made, so a forged count of
        // four billion allocates nothing. The loop also stops as soon as the reader fails.
        values.clear();
        if (!fields_.ok() || count > bound) {
            failed_ = true;
            return *this;
        }
        for (uint32_t i = 0; i < count && fields_.ok(); ++i)
            *this >> values.emplace_back();
        return *this;
    }
    // True only when no check flagged the message and the reader reports it finished, so the
    // message is exactly the fields read.
    bool matches() const { return !failed_ && fields_.finished(); }

  private:
    linuxsys::FieldReader fields_;
    bool failed_ = false;
};

} // namespace

// Only the first field is read; the rest is left for the matching decode to check.
std::optional<uint32_t> kindOf(Received bytes) {
    linuxsys::FieldReader reader(bytes);
    uint32_t kind = reader.getInt();
    if (!reader.ok()) return std::nullopt;
    return kind;
}

// clang-format off
std::optional<Bytes> encode(const CheckRight& m) { return Out(kCheckRight) << m.reference << m.interaction << m.right; }
// Each decode reads the fields in the order its encode writes them. These decodes write into m as
// they go, so m may be partly filled when they return false.
bool decode(Received b, CheckRight& m) { return (In(b, kCheckRight) >> m.reference >> m.interaction >> m.right).matches(); }

std::optional<Bytes> encode(const MakeForm& m) { return (Out(kMakeForm) << m.reference << m.redeemedFrom).list(m.rights, kMaxRights); }
bool decode(Received b, MakeForm& m) { return (In(b, kMakeForm) >> m.reference >> m.redeemedFrom).list(m.rights, kMaxRights).matches(); }

std::optional<Bytes> encode(const RedeemForm& m) { return Out(kRedeemForm) << m.form; }
bool decode(Received b, RedeemForm& m) { return (In(b, kRedeemForm) >> m.form).matches(); }

std::optional<Bytes> encode(const ExecuteTool& m) { return (Out(kExecuteTool) << m.reference << m.redeemedFrom << m.wantsPipe << m.wantsExit << m.path).list(m.arguments, kMaxArguments); }
bool decode(Received b, ExecuteTool& m) { return (In(b, kExecuteTool) >> m.reference >> m.redeemedFrom >> m.wantsPipe >> m.wantsExit >> m.path).list(m.arguments, kMaxArguments).matches(); }

std::optional<Bytes> encode(const DestroyRights& m) { return (Out(kDestroyRights) << m.reference).list(m.forms, kMaxForms); }
bool decode(Received b, DestroyRights& m) { return (In(b, kDestroyRights) >> m.reference).list(m.forms, kMaxForms).matches(); }

std::optional<Bytes> encode(const StatusAnswer& m) { return Out(kStatusAnswer) << static_cast<int32_t>(m.status); }
// The status is stored even when the message fails to match.
bool decode(Received b, StatusAnswer& m) { int32_t s = 0; bool ok = (In(b, kStatusAnswer) >> s).matches(); m.status = s; return ok; }

std::optional<Bytes> encode(const FormAnswer& m) { return Out(kFormAnswer) << m.form; }
bool decode(Received b, FormAnswer& m) { return (In(b, kFormAnswer) >> m.form).matches(); }

std::optional<Bytes> encode(const RightsAnswer& m) { return Out(kRightsAnswer).list(m.rights, kMaxRights); }
bool decode(Received b, RightsAnswer& m) { return (In(b, kRightsAnswer).list(m.rights, kMaxRights)).matches(); }
// clang-format on

// An exit status and a signal both, or either out of range, are no tool's end.
std::optional<Bytes> encode(const ToolExit& m) {
    // Status must be 0–255 and signal 0–127, never both nonzero: status 1 with signal 0 passes,
    // status 0 with signal 9 passes, and status 1 with signal 9 is refused.
    if (m.status < 0 || m.status > 255 || m.signal < 0 || m.signal > 127 || (m.signal && m.status))
        return std::nullopt;
    return Out(kToolExit) << m.status << m.signal;
}
bool decode(Received b, ToolExit& m) {
    ToolExit read;
    // Decoding reads into a local and runs encode's own check, so m changes only to a value that
    // encode accepts.
    if (!(In(b, kToolExit) >> read.status >> read.signal).matches() || !encode(read)) return false;
    m = read;
    return true;
}

// Time left only with a grant, and never more than a day.
std::optional<Bytes> encode(const GrantAnswer& m) {
    // Time left must be at most kMaxGrantLeftMs and must be zero unless the status is success: a
    // success with 5000 passes, while a refusal with 5000 is refused.
    if (m.leftMs > kMaxGrantLeftMs || (m.status != errAuthorizationSuccess && m.leftMs != 0))
        return std::nullopt;
    return Out(kGrantAnswer) << static_cast<int32_t>(m.status) << m.leftMs;
}
bool decode(Received b, GrantAnswer& m) {
    int32_t status = 0;
    GrantAnswer read;
    if (!(In(b, kGrantAnswer) >> status >> read.leftMs).matches()) return false;
    read.status = status;
    // The same check as encode's, so a decoded GrantAnswer never carries time without a grant; m
    // is untouched on failure.
    if (!encode(read)) return false;
    m = read;
    return true;
}

} // namespace authorization
