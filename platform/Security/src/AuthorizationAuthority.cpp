// External forms and privileged starts through the authority daemon, and the daemon's
// checks of rights whose name polkit must see.
#include "AuthorizationAuthority.h"
#include "AuthorizationRefInternal.h"

#include <Linux/UnixSocket.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace authorization {
namespace {

// The wait for a request that never waits for the user.
constexpr int kQuickTimeoutMs = 30000;
// A check may wait for the user, as polkit lets an authentication wait.
constexpr int kInteractiveTimeoutMs = 10 * 60 * 1000;
// The receive buffer's size: the answer is grown to it before receiving and cut to the packet's
// length after.
constexpr size_t kMaxAnswer = 64 * 1024;

// Maps the daemon's status to a decision; any status not listed, internal errors included, becomes
// failed.
Decision decisionOf(OSStatus status) {
    switch (status) {
    case errAuthorizationSuccess:
        return Decision::granted;
    case errAuthorizationInteractionNotAllowed:
        return Decision::challenge;
    case errAuthorizationDenied:
        return Decision::denied;
    case errAuthorizationCanceled:
        return Decision::dismissed;
    default:
        return Decision::failed;
    }
}

std::optional<OSStatus> statusIn(MessageReader& reader) {
    auto status = reader.getInt();
    if (!status) return std::nullopt;
    return static_cast<OSStatus>(*status);
}

} // namespace

// Connects, sends the request with no descriptors, waits for the answer, then receives one packet
// with at most one descriptor, and only when descriptor is given. Every failure returns a negative
// errno, and a missing socket or a refused connection comes from connecting.
int askAuthority(const MessageWriter& request, std::vector<uint8_t>& answer,
                 linuxsys::UniqueFd* descriptor, int timeoutMs) {
    linuxsys::UniqueFd socket = linuxsys::connectUnixSocket(authoritySocketPath());
    if (!socket) return -errno;
    ssize_t sent = linuxsys::sendWithDescriptors(socket.get(), request.bytes(), {});
    if (sent < 0) return static_cast<int>(sent);
    pollfd p = {socket.get(), POLLIN, 0};
    int ready;
    // A signal restarts the wait with the full timeout.
    while ((ready = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    // poll returning 0 means nothing came within timeoutMs.
    if (ready != 1) return ready == 0 ? -ETIMEDOUT : -errno;
    answer.resize(kMaxAnswer);
    std::vector<linuxsys::UniqueFd> descriptors;
    ssize_t got;
    while ((got = linuxsys::receiveWithDescriptors(socket.get(), answer, descriptors,
                                                   descriptor ? 1 : 0)) == -EINTR) {
    }
    // A packet of no bytes means the daemon closed without answering.
    if (got <= 0) return got == 0 ? -ECONNRESET : static_cast<int>(got);
    answer.resize(static_cast<size_t>(got));
    if (descriptor && !descriptors.empty()) *descriptor = std::move(descriptors[0]);
    return 0;
}

// The request is the kind, 1 or 0 for interaction, then the right. Nothing is returned only when
// the daemon could not be asked, so the caller can fall back; an answer without a readable status
// is a failed decision.
std::optional<Decision> checkWithAuthority(const std::string& right, bool allowInteraction) {
    MessageWriter request;
    request.putInt(kCheckRight).putInt(allowInteraction ? 1 : 0).putString(right);
    std::vector<uint8_t> answer;
    if (askAuthority(request, answer, nullptr,
                     allowInteraction ? kInteractiveTimeoutMs : kQuickTimeoutMs) < 0)
        return std::nullopt;
    MessageReader reader(answer);
    auto status = statusIn(reader);
    if (!status) return Decision::failed;
    return decisionOf(*status);
}

// The request is the kind, the count, then each form's bytes. The assert holds only in builds that
// keep asserts.
OSStatus dropFormsWithAuthority(const std::vector<Form>& forms) {
    assert(forms.size() <= kMaxForms);
    MessageWriter request;
    request.putInt(kDropForms).putInt(static_cast<uint32_t>(forms.size()));
    for (const Form& form : forms)
        request.putForm(form);
    std::vector<uint8_t> answer;
    int asked = askAuthority(request, answer, nullptr, kQuickTimeoutMs);
    // A missing socket or nobody listening counts as success.
    if (asked == -ENOENT || asked == -ECONNREFUSED) return errAuthorizationSuccess;
    if (asked < 0) return errAuthorizationInternal;
    MessageReader reader(answer);
    auto status = statusIn(reader);
    // The answer must be exactly one status.
    if (!status || !reader.finished()) return errAuthorizationInternal;
    return *status;
}

} // namespace authorization

using namespace authorization;

// Sends the rights the reference holds now. The daemon answers with a status, then a form on
// success, and the form is both returned and recorded on the reference.
OSStatus AuthorizationMakeExternalForm(AuthorizationRef authorization,
                                       AuthorizationExternalForm* externalForm) {
    __AuthorizationRef* reference = objectOf(authorization);
    if (!reference) return errAuthorizationInvalidRef;
    if (!externalForm) return errAuthorizationInvalidPointer;
    std::vector<std::string> rights = heldRights(reference);
    MessageWriter request;
    request.putInt(kMakeForm).putInt(static_cast<uint32_t>(rights.size()));
    for (const std::string& right : rights)
        request.putString(right);
    std::vector<uint8_t> answer;
    // Any failure to reach the daemon is reported as externalizing not being allowed.
    if (askAuthority(request, answer, nullptr, kQuickTimeoutMs) < 0)
        return errAuthorizationExternalizeNotAllowed;
    MessageReader reader(answer);
    auto status = statusIn(reader);
    if (!status) return errAuthorizationInternal;
    if (*status != errAuthorizationSuccess) return *status;
    auto form = reader.getForm();
    if (!form || !reader.finished()) return errAuthorizationInternal;
    *externalForm = *form;
    std::lock_guard guard(reference->mutex);
    reference->form = *form;
    // The daemon keeps no more of one user's forms than this, so an older one is gone already.
    if (reference->madeForms.size() == kMaxForms)
        reference->madeForms.erase(reference->madeForms.begin());
    reference->madeForms.push_back(*form);
    return errAuthorizationSuccess;
}

// The answer is a status, then a count, the rights, and nothing after. The new reference is
// granted those rights and keeps the form it came from.
OSStatus AuthorizationCreateFromExternalForm(const AuthorizationExternalForm* externalForm,
                                             AuthorizationRef* authorization) {
    if (!externalForm || !authorization) return errAuthorizationInvalidPointer;
    MessageWriter request;
    request.putInt(kRedeemForm).putForm(*externalForm);
    std::vector<uint8_t> answer;
    if (askAuthority(request, answer, nullptr, kQuickTimeoutMs) < 0)
        return errAuthorizationInternalizeNotAllowed;
    MessageReader reader(answer);
    auto status = statusIn(reader);
    if (!status) return errAuthorizationInternal;
    if (*status != errAuthorizationSuccess) return *status;
    auto count = reader.getInt();
    // The count is bounded before the loop, so a forged count cannot make it read more than
    // kMaxRights strings.
    if (!count || *count > kMaxRights) return errAuthorizationInternal;
    std::vector<std::string> rights;
    for (uint32_t i = 0; i < *count; ++i) {
        auto right = reader.getString();
        if (!right) return errAuthorizationInternal;
        rights.push_back(*right);
    }
    if (!reader.finished()) return errAuthorizationInternal;
    __AuthorizationRef* reference = newReference();
    if (!reference) return errAuthorizationInternal;
    grant(reference, rights);
    reference->form = *externalForm;
    *authorization = reference;
    return errAuthorizationSuccess;
}

// Checks the arguments, obtains the administrator right when the reference lacks it, and sends the
// request with the reference's form, if any, so the daemon can find the grant. The daemon's answer
// may bring back a descriptor that becomes the tool's pipe.
OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags options, char* const* arguments,
                                            FILE** communicationsPipe) {
    // Cleared first, so every failure leaves the caller with no stream.
    if (communicationsPipe) *communicationsPipe = nullptr;
    __AuthorizationRef* reference = objectOf(authorization);
    if (!reference) return errAuthorizationInvalidRef;
    if (!pathToTool) return errAuthorizationInvalidPointer;
    if (options != 0) return errAuthorizationInvalidFlags;
    // A relative path is refused before the daemon is asked.
    if (pathToTool[0] != '/') return errAuthorizationToolEnvironmentError;
    if (!holds(reference, kAuthorizationRightExecute)) {
        AuthorizationItem admin = {kAuthorizationRightExecute, 0, nullptr, 0};
        AuthorizationRights rights = {1, &admin};
        // The user may be asked, and the right is recorded on the reference; any failure status is
        // returned as it is.
        OSStatus status = AuthorizationCopyRights(
            authorization, &rights, nullptr,
            kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights, nullptr);
        if (status != errAuthorizationSuccess) return status;
    }
    std::optional<AuthorizationExternalForm> form;
    {
        std::lock_guard guard(reference->mutex);
        // Copied under the lock, as another thread may be making a form for the same reference.
        form = reference->form;
    }
    uint32_t count = 0;
    // Null arguments means none. Counting stops at the terminating null: a 257th argument makes
    // count 257, over kMaxArguments, and the start fails before anything is sent.
    while (arguments && arguments[count]) {
        if (++count > kMaxArguments || std::strlen(arguments[count - 1]) > kMaxField)
            return errAuthorizationToolExecuteFailure;
    }
    MessageWriter request;
    // Form bytes are always written, a zeroed form when the flag is 0, so the layout after it is
    // the same either way.
    request.putInt(kExecuteTool).putInt(form ? 1 : 0).putForm(form ? *form : Form{});
    request.putInt(communicationsPipe ? 1 : 0).putString(pathToTool).putInt(count);
    for (uint32_t i = 0; i < count; ++i)
        request.putString(arguments[i]);
    if (std::strlen(pathToTool) > kMaxField) return errAuthorizationToolExecuteFailure;
    std::vector<uint8_t> answer;
    linuxsys::UniqueFd pipe;
    if (askAuthority(request, answer, &pipe, kQuickTimeoutMs) < 0)
        return errAuthorizationToolExecuteFailure;
    MessageReader reader(answer);
    auto status = statusIn(reader);
    if (!status) return errAuthorizationInternal;
    if (*status != errAuthorizationSuccess) return *status;
    // On success, release hands the descriptor to the stream; if fdopen fails, pipe still owns the
    // descriptor and closes it.
    if (communicationsPipe) {
        if (!pipe) return errAuthorizationToolExecuteFailure;
        FILE* stream = ::fdopen(pipe.get(), "r+");
        if (!stream) return errAuthorizationToolExecuteFailure;
        pipe.release();
        *communicationsPipe = stream;
    }
    return errAuthorizationSuccess;
}
