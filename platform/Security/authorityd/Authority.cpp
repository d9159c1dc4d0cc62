// SPDX-License-Identifier: Apache-2.0
// The authority daemon's glue: requests in, polkit checks out through the bounded queue
// (asynchronously, so that a client waiting for its user never holds up another), what was
// granted recorded, forms, and tool starts with their record in the system log; a tool whose
// client asked for its end has it sent once the tool is reaped.
#include "Authority.h"
#include "AuthorityMessages.h"
#include "AuthorizationPolkit.h"
#include "CheckQueue.h"
#include "FormTable.h"
#include "GrantTable.h"
#include "ToolLauncher.h"

#include <Linux/BusOnLoop.h>
#include <Linux/DaemonProcess.h>
#include <Linux/EventLoop.h>
#include <Linux/MessageServer.h>
#include <Linux/SystemLog.h>
#include <Linux/UnixSocket.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <pwd.h>
#include <span>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <variant>
#include <vector>

namespace authorization {
namespace {

using linuxsys::MessageServer;
using ClientId = MessageServer::ClientId;
using Clock = std::chrono::steady_clock;
constexpr auto kLifetime = std::chrono::seconds(kAuthorizationCredentialLifetime);
constexpr int kFailed = 1;

// A request waiting for polkit's answer, in the queue or out.
struct Pending {
    ReferenceKey key;
    std::variant<CheckRight, ExecuteTool> request;
    bool interaction = false;
    CheckQueue::Ticket ticket = 0;
    PendingCheck check;
};

const char* decisionName(Decision decision) {
    switch (decision) {
    case Decision::granted:
        return "granted";
    case Decision::challenge:
        return "asked for authentication (no agent answered)";
    case Decision::denied:
        return "denied";
    case Decision::dismissed:
        return "dismissed";
    case Decision::failed:
        break;
    }
    return "check failed";
}

std::string userName(uid_t uid) {
    const passwd* user = ::getpwuid(uid);
    return user && user->pw_name ? user->pw_name : "#" + std::to_string(uid);
}

// The command as a log shows it: each word escaped, so no argument can forge a record.
std::string commandLine(const ExecuteTool& tool) {
    std::string line = linuxsys::escapeForLog(tool.path);
    for (const std::string& argument : tool.arguments)
        line += " " + linuxsys::escapeForLog(argument);
    return line;
}

const char* statusText(OSStatus status) {
    switch (status) {
    case errAuthorizationDenied:
        return "not authorized";
    case errAuthorizationCanceled:
        return "authentication canceled";
    case errAuthorizationInteractionNotAllowed:
        return "authentication needed";
    case errAuthorizationToolEnvironmentError:
        return "path not absolute";
    case errAuthorizationToolExecuteFailure:
        return "could not be started";
    default:
        return "polkit could not be asked";
    }
}

class Service {
  public:
    explicit Service(const AuthorityOptions& options)
        : options_(options), bus_(
                                 loop_, [this] { drain(); }, [this] { busLost(); }),
          forms_(kLifetime), grants_(kLifetime),
          log_("authorityd", LOG_AUTHPRIV, options.logSocket) {}
    ~Service() {
        pending_.clear();
        server_.reset();
        if (listening_) ::unlink(options_.socketPath.c_str());
    }
    bool setUp();
    int run() { return loop_.run() < 0 ? kFailed : 0; }

  private:
    void onMessage(ClientId client, std::span<const uint8_t> message);
    void onGone(ClientId client);
    template <class Message>
    void reply(ClientId client, const Message& message, std::span<const int> descriptors = {});
    void replyStatus(ClientId client, OSStatus status) { reply(client, StatusAnswer{status}); }
    // A right decided for a reference: granted with the time the grant has left, the record the
    // client keeps as its own.
    void replyGrant(ClientId client, const ReferenceKey& key, const std::string& right,
                    OSStatus status) {
        GrantAnswer answer{status, 0};
        if (status == errAuthorizationSuccess)
            answer.leftMs = static_cast<uint32_t>(
                std::min<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      grants_.left(key, right, Clock::now()))
                                      .count(),
                                  kMaxGrantLeftMs));
        reply(client, answer);
    }

    void checkRight(ClientId client, const ReferenceKey& key, CheckRight request);
    void makeForm(ClientId client, const ReferenceKey& key, const MakeForm& request);
    void redeemForm(ClientId client, uid_t uid, const RedeemForm& request);
    void executeTool(ClientId client, const ReferenceKey& key, ExecuteTool request);
    void destroyRights(ClientId client, const ReferenceKey& key, const DestroyRights& request);

    // Queues a polkit check of right for the request's client; decided() runs with the answer.
    void enqueue(ClientId client, Pending pending, const std::string& right);
    void startCheck(ClientId client, const std::string& right, CheckQueue::Ticket ticket,
                    bool interaction);
    void decided(ClientId client, Decision decision);
    // Records what polkitd answered for the request (and why a check failed).
    void logDecision(const Pending& pending, Decision decision);
    void launch(ClientId client, const ReferenceKey& key, const ExecuteTool& tool,
                const char* grantedBy);
    // Answers a start that was refused or could not be made, and records it.
    void refuse(ClientId client, const ReferenceKey& key, const ExecuteTool& tool, OSStatus status);
    // The rights a form the client names carries, when it is the client's user's and lasts.
    const std::vector<std::string>* formRights(const std::optional<Form>& form, uid_t uid);
    void busLost();
    void reapChildren();
    // Finishes the requests whose answers came in (outside sd-bus's own processing).
    void drain();

    const AuthorityOptions& options_;
    linuxsys::EventLoop loop_;
    linuxsys::BusOnLoop bus_;
    FormTable forms_;
    GrantTable grants_;
    // Checks that may wait for a person (a dialog open until it is answered) and quick ones
    // go out under bounds of their own: users with unanswered dialogs hold up no quick check.
    // A user answers one dialog at a time.
    CheckQueue quick_;
    CheckQueue interactive_{CheckQueue::Limits{.perUser = 2, .overall = 32},
                            CheckQueue::Ticket{1} << 62};
    CheckQueue& queueFor(bool interaction) { return interaction ? interactive_ : quick_; }
    linuxsys::SystemLog log_;
    std::unique_ptr<MessageServer> server_;
    std::unique_ptr<linuxsys::SignalWatch> signals_;
    std::map<ClientId, Pending> pending_;
    // The daemon's end of the exit socket of each running tool whose client asked for its end.
    std::map<pid_t, linuxsys::UniqueFd> watched_;
    std::vector<std::pair<ClientId, Decision>> decisions_; // answers in, to finish
    bool draining_ = false;
    bool listening_ = false;
};

bool Service::setUp() {
    signals_ = std::make_unique<linuxsys::SignalWatch>(
        loop_, std::initializer_list<int>{SIGTERM, SIGINT, SIGCHLD}, [this](int signal) {
            if (signal == SIGCHLD)
                reapChildren();
            else
                loop_.stop();
        });
    if (!loop_.valid() || !signals_->valid()) {
        std::perror("authorityd: set-up");
        return false;
    }
    std::string socketDirectory = options_.socketPath.substr(0, options_.socketPath.rfind('/'));
    struct stat existing;
    if (!socketDirectory.empty() && ::stat(socketDirectory.c_str(), &existing) != 0) {
        if (int error = linuxsys::makeStateDirectory(socketDirectory)) {
            std::fprintf(stderr, "authorityd: socket directory %s: %s\n", socketDirectory.c_str(),
                         std::strerror(-error));
            return false;
        }
    }
    // Every user may ask; what each gets is polkit's decision about that user's process.
    linuxsys::UniqueFd listener = linuxsys::listenUnixSocket(options_.socketPath, 0666);
    if (!listener) {
        std::fprintf(stderr, "authorityd: cannot listen on %s: %s\n", options_.socketPath.c_str(),
                     std::strerror(errno));
        return false;
    }
    listening_ = true;
    linuxsys::ServerLimits limits;
    limits.maxMessage = kMaxMessage;
    MessageServer::Handlers handlers;
    handlers.connected = [](ClientId, const linuxsys::PeerCredentials&) {};
    handlers.message = [this](ClientId client, std::span<const uint8_t> message) {
        onMessage(client, message);
        drain();
    };
    handlers.gone = [this](ClientId client) {
        onGone(client);
        drain();
    };
    // A message too long to take is answered like any other malformed one.
    handlers.oversized = [this](ClientId client) {
        if (!pending_.count(client)) replyStatus(client, kMalformedRequest);
    };
    server_ =
        std::make_unique<MessageServer>(loop_, std::move(listener), std::move(handlers), limits);
    return server_->valid();
}

void Service::reapChildren() {
    int wait = 0;
    pid_t pid;
    while ((pid = ::waitpid(-1, &wait, WNOHANG)) > 0) {
        auto found = watched_.find(pid);
        if (found == watched_.end()) continue;
        ToolExit end;
        if (WIFSIGNALED(wait))
            end.signal = WTERMSIG(wait) & 0x7f;
        else
            end.status = WEXITSTATUS(wait);
        // One small packet on a fresh socket never waits; a client gone meanwhile is no matter.
        if (auto bytes = encode(end))
            (void)linuxsys::sendWithDescriptors(found->second.get(), *bytes, {});
        watched_.erase(found);
    }
}

template <class Message>
void Service::reply(ClientId client, const Message& message, std::span<const int> descriptors) {
    auto bytes = encode(message);
    if (!bytes) bytes = encode(StatusAnswer{errAuthorizationInternal});
    server_->send(client, *bytes, descriptors);
    // One request a connection: the answer ends it.
    server_->disconnect(client);
}

void Service::onGone(ClientId client) {
    auto found = pending_.find(client);
    if (found == pending_.end()) return;
    CheckQueue::Ticket ticket = found->second.ticket;
    bool interaction = found->second.interaction;
    pending_.erase(found); // drops a check in flight: polkit is told to end it
    if (ticket) queueFor(interaction).finished(ticket);
}

void Service::onMessage(ClientId client, std::span<const uint8_t> message) {
    const linuxsys::PeerCredentials* peer = server_->peer(client);
    if (!peer) return;
    // One request a connection; a second one while the first waits is malformed.
    if (pending_.count(client)) return replyStatus(client, kMalformedRequest);
    auto keyOf = [&](uint64_t reference) {
        return ReferenceKey{peer->pid, peer->startTime, peer->uid, reference};
    };
    switch (kindOf(message).value_or(0)) {
    case kCheckRight:
        if (auto request = decodeAs<CheckRight>(message))
            return checkRight(client, keyOf(request->reference), std::move(*request));
        break;
    case kMakeForm:
        if (auto request = decodeAs<MakeForm>(message))
            return makeForm(client, keyOf(request->reference), *request);
        break;
    case kRedeemForm:
        if (auto request = decodeAs<RedeemForm>(message))
            return redeemForm(client, peer->uid, *request);
        break;
    case kExecuteTool:
        if (auto request = decodeAs<ExecuteTool>(message))
            return executeTool(client, keyOf(request->reference), std::move(*request));
        break;
    case kDestroyRights:
        if (auto request = decodeAs<DestroyRights>(message))
            return destroyRights(client, keyOf(request->reference), *request);
        break;
    default:
        break;
    }
    replyStatus(client, kMalformedRequest);
}

void Service::checkRight(ClientId client, const ReferenceKey& key, CheckRight request) {
    if (!isRightName(request.right.c_str())) return replyStatus(client, errAuthorizationInvalidTag);
    auto now = Clock::now();
    // Root is granted every right without asking, as in the library.
    if (key.uid == 0) grants_.grant(key, request.right, now);
    if (grants_.holds(key, request.right, now))
        return replyGrant(client, key, request.right, errAuthorizationSuccess);
    std::string right = request.right;
    bool interaction = request.interaction;
    Pending pending{key, std::move(request), interaction, 0, {}};
    enqueue(client, std::move(pending), right);
}

const std::vector<std::string>* Service::formRights(const std::optional<Form>& form, uid_t uid) {
    return form ? forms_.redeem(*form, uid, Clock::now()) : nullptr;
}

void Service::makeForm(ClientId client, const ReferenceKey& key, const MakeForm& request) {
    // A form carries what this daemon granted the reference, or what the form it was redeemed
    // from carries: never a right decided anew, so making forms costs polkit nothing.
    auto now = Clock::now();
    const std::vector<std::string>* inherited = formRights(request.redeemedFrom, key.uid);
    std::vector<std::string> rights;
    for (const std::string& right : request.rights) {
        bool carried = inherited && std::count(inherited->begin(), inherited->end(), right);
        if (key.uid == 0 || grants_.holds(key, right, now) || carried) rights.push_back(right);
    }
    Form form;
    if (!forms_.make(key.uid, std::move(rights), form, now))
        return replyStatus(client, errAuthorizationInternal);
    reply(client, FormAnswer{form});
}

void Service::redeemForm(ClientId client, uid_t uid, const RedeemForm& request) {
    const std::vector<std::string>* rights = forms_.redeem(request.form, uid, Clock::now());
    if (!rights) return replyStatus(client, errAuthorizationInternalizeNotAllowed);
    reply(client, RightsAnswer{*rights});
}

void Service::destroyRights(ClientId client, const ReferenceKey& key,
                            const DestroyRights& request) {
    // Forms are bound to the user who made them, so a client drops only its own user's.
    for (const Form& form : request.forms)
        forms_.drop(form, key.uid);
    grants_.drop(key);
    replyStatus(client, errAuthorizationSuccess);
}

void Service::executeTool(ClientId client, const ReferenceKey& key, ExecuteTool request) {
    // What stands for the administrator right: root itself, the daemon's own grant to the
    // reference, or a form of this user that carries it. Else the right is not held: the start
    // is refused as such, and the library obtains the right through the one decider (asking
    // the user where it may) before it asks again; no second decision is made here.
    if (key.uid == 0) return launch(client, key, request, "root");
    if (grants_.holds(key, kAuthorizationRightExecute, Clock::now()))
        return launch(client, key, request, "grant");
    const std::vector<std::string>* carried = formRights(request.redeemedFrom, key.uid);
    if (carried && std::count(carried->begin(), carried->end(), kAuthorizationRightExecute))
        return launch(client, key, request, "form");
    refuse(client, key, request, kRightNotHeld);
}

void Service::enqueue(ClientId client, Pending pending, const std::string& right) {
    uid_t uid = pending.key.uid;
    bool interaction = pending.interaction;
    pending_[client] = std::move(pending);
    // The start may run before submit returns: the ticket is noted by whichever comes first.
    CheckQueue::Ticket ticket =
        queueFor(interaction)
            .submit(uid, [this, client, right, interaction](CheckQueue::Ticket ticket) {
                startCheck(client, right, ticket, interaction);
            });
    if (auto found = pending_.find(client); found != pending_.end()) found->second.ticket = ticket;
}

void Service::startCheck(ClientId client, const std::string& right, CheckQueue::Ticket ticket,
                         bool interaction) {
    auto found = pending_.find(client);
    if (found == pending_.end()) return queueFor(interaction).finished(ticket);
    Pending& pending = found->second;
    pending.ticket = ticket;
    sd_bus* bus = bus_.bus();
    if (bus) {
        Subject subject{pending.key.pid, pending.key.startTime, pending.key.uid};
        pending.check =
            checkRightAsync(bus, subject, right, pending.interaction,
                            [this, client](Decision decision) { decided(client, decision); });
    }
    if (!pending.check) {
        decided(client, Decision::failed);
        return;
    }
    bus_.process();
}

void Service::decided(ClientId client, Decision decision) {
    decisions_.emplace_back(client, decision);
}

void Service::busLost() {
    for (auto& [client, pending] : pending_)
        if (pending.check) {
            pending.check = PendingCheck{};
            decided(client, Decision::failed);
        }
}

void Service::drain() {
    // Finishing one may start and even finish others: the outer call takes those too.
    if (draining_) return;
    draining_ = true;
    while (!decisions_.empty()) {
        auto [client, decision] = decisions_.front();
        decisions_.erase(decisions_.begin());
        auto found = pending_.find(client);
        if (found == pending_.end()) continue; // the client went meanwhile
        Pending pending = std::move(found->second);
        pending_.erase(found);
        queueFor(pending.interaction).finished(pending.ticket);
        logDecision(pending, decision);
        if (auto* check = std::get_if<CheckRight>(&pending.request)) {
            if (decision == Decision::granted)
                grants_.grant(pending.key, check->right, Clock::now());
            replyGrant(client, pending.key, check->right, statusOf(decision));
        } else if (auto* tool = std::get_if<ExecuteTool>(&pending.request)) {
            if (decision == Decision::granted) {
                launch(client, pending.key, *tool, "polkit");
            } else {
                OSStatus status = statusOf(decision);
                // Nobody can be asked for a start: a challenge refuses it.
                refuse(client, pending.key, *tool,
                       status == errAuthorizationInteractionNotAllowed ? errAuthorizationDenied
                                                                       : status);
            }
        }
    }
    draining_ = false;
}

void Service::logDecision(const Pending& pending, Decision decision) {
    const auto* check = std::get_if<CheckRight>(&pending.request);
    std::string right = check ? check->right : kAuthorizationRightExecute;
    std::string line = userName(pending.key.uid) + ": polkit " + decisionName(decision) +
                       " [RIGHT=" + linuxsys::escapeForLog(right) +
                       "] [ACTION=" + actionFor(right) +
                       "] [PID=" + std::to_string(pending.key.pid) +
                       "] [INTERACTIVE=" + (pending.interaction ? "yes" : "no") + "]";
    if (decision == Decision::failed) {
        std::string why = pending.check.failure();
        if (why.empty()) why = "no answer: the check could not be sent, or the system bus went";
        line += " [ERROR=" + linuxsys::escapeForLog(why) + "]";
    }
    log_.write(decision == Decision::failed ? LOG_WARNING : LOG_INFO, line);
}

void Service::refuse(ClientId client, const ReferenceKey& key, const ExecuteTool& tool,
                     OSStatus status) {
    bool notStarted = status == errAuthorizationToolExecuteFailure ||
                      status == errAuthorizationToolEnvironmentError;
    log_.write(LOG_WARNING,
               userName(key.uid) +
                   (notStarted ? ": Could not start command: " : ": Refused command: ") +
                   statusText(status) + " [USER=root] [RIGHT=" + kAuthorizationRightExecute +
                   "] [PID=" + std::to_string(key.pid) + "] [COMMAND=" + commandLine(tool) + "]");
    replyStatus(client, status);
}

void Service::launch(ClientId client, const ReferenceKey& key, const ExecuteTool& tool,
                     const char* grantedBy) {
    // The client that asked, not a later process given its pid.
    if (!linuxsys::isSameProcess(key.pid, key.startTime))
        return refuse(client, key, tool, errAuthorizationDenied);
    const linuxsys::PeerCredentials* peer = server_->peer(client);
    if (!peer) return;
    // The exit socket is made before the start, so that a tool that could be started is never
    // started without the end its client asked for.
    linuxsys::UniqueFd exitEnds[2];
    if (tool.wantsExit) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            return refuse(client, key, tool, errAuthorizationToolExecuteFailure);
        exitEnds[0].reset(pair[0]);
        exitEnds[1].reset(pair[1]);
    }
    Launch started =
        launchTool(tool.path, tool.arguments, tool.wantsPipe, Requester{key.uid, peer->gid});
    if (started.status != errAuthorizationSuccess) return refuse(client, key, tool, started.status);
    // Reaped only in this loop (SIGCHLD is read through the signalfd), so the entry is in place
    // before the tool's end can be seen.
    if (tool.wantsExit) watched_[started.pid] = std::move(exitEnds[0]);
    log_.write(
        LOG_NOTICE,
        userName(key.uid) + ": Executing command [USER=root] [RIGHT=" + kAuthorizationRightExecute +
            "] [GRANTED_BY=" + grantedBy + "] [PID=" + std::to_string(key.pid) +
            "] [TOOL_PID=" + std::to_string(started.pid) + "] [COMMAND=" + commandLine(tool) + "]");
    std::vector<int> descriptors;
    if (started.clientEnd) descriptors.push_back(started.clientEnd.get());
    if (exitEnds[1]) descriptors.push_back(exitEnds[1].get());
    reply(client, StatusAnswer{errAuthorizationSuccess}, descriptors);
}

} // namespace

int runAuthority(const AuthorityOptions& options) {
    Service service(options);
    if (!service.setUp()) return kFailed;
    return service.run();
}

} // namespace authorization
