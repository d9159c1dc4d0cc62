// The authority daemon's glue: requests in, polkit checks out (asynchronously, so that a
// client waiting for its user never holds up another), forms, and tool starts.
#include "Authority.h"
#include "AuthorityProtocol.h"
#include "AuthorizationPolkit.h"
#include "FormTable.h"
#include "ToolLauncher.h"

#include <Linux/Bus.h>
#include <Linux/DaemonProcess.h>
#include <Linux/EventLoop.h>
#include <Linux/MessageServer.h>
#include <Linux/UnixSocket.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace authorization {
namespace {

using linuxsys::MessageServer;
using ClientId = MessageServer::ClientId;
using Clock = std::chrono::steady_clock;
constexpr auto kLifetime = std::chrono::seconds(kAuthorizationCredentialLifetime);
constexpr int kFailed = 1;

// The system bus driven by the daemon's loop: its descriptor watched for what sd-bus wants,
// its next timeout on a timer.
class BusOnLoop {
  public:
    // processed runs after each round of sd-bus's work (replies delivered); lost when the
    // connection broke, after which no pending call will be answered.
    BusOnLoop(linuxsys::EventLoop& loop, std::function<void()> processed,
              std::function<void()> lost)
        : loop_(loop), timer_(loop, [this] { process(); }), processed_(std::move(processed)),
          lost_(std::move(lost)) {}
    ~BusOnLoop() { loop_.remove(watch_); }

    // The connection, opened again when it was lost; nullptr when the bus cannot be reached.
    sd_bus* bus() {
        if (bus_) return bus_.get();
        if (linuxsys::openSystemBus(bus_) < 0) return nullptr;
        watch_ = loop_.add(sd_bus_get_fd(bus_.get()), 0, [this](uint32_t) { process(); });
        return bus_.get();
    }

    // Lets sd-bus send and deliver what it can, then waits for what it wants next.
    void process() {
        if (!bus_) return;
        int r;
        while ((r = sd_bus_process(bus_.get(), nullptr)) > 0) {
        }
        if (r < 0) {
            // Lost: pending calls are answered as failed by sd-bus; a new connection next time.
            loop_.remove(watch_);
            watch_ = linuxsys::EventLoop::kNoWatch;
            timer_.cancel();
            lost_();
            bus_.reset();
            processed_();
            return;
        }
        loop_.setEvents(watch_, static_cast<uint32_t>(sd_bus_get_events(bus_.get())));
        uint64_t until = 0;
        if (sd_bus_get_timeout(bus_.get(), &until) >= 0 && until != UINT64_MAX) {
            timespec now;
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            uint64_t nowUsec = uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
            uint64_t waitMs = until > nowUsec ? (until - nowUsec + 999) / 1000 : 0;
            timer_.start(std::chrono::milliseconds(std::max<uint64_t>(waitMs, 1)));
        } else {
            timer_.cancel();
        }
        processed_();
    }

  private:
    linuxsys::EventLoop& loop_;
    linuxsys::BusConnection bus_;
    linuxsys::EventLoop::Watch watch_ = linuxsys::EventLoop::kNoWatch;
    linuxsys::Timer timer_;
    std::function<void()> processed_, lost_;
};

// A request waiting for polkit's answers.
struct Pending {
    Request kind;
    std::vector<std::string> rights;
    std::vector<Decision> decisions;
    std::vector<PendingCheck> checks;
    size_t outstanding = 0;
    // kExecuteTool
    std::string path;
    std::vector<std::string> arguments;
    bool wantsPipe = false;
};

class Service {
  public:
    explicit Service(const AuthorityOptions& options)
        : options_(options), bus_(
                                 loop_, [this] { drain(); },
                                 [this] {
                                     for (auto& [client, pending] : pending_) {
                                         pending.checks.clear();
                                         if (pending.outstanding) answered_.push_back(client);
                                         pending.outstanding = 0;
                                     }
                                 }),
          forms_(kLifetime) {}
    ~Service() {
        server_.reset();
        if (listening_) ::unlink(options_.socketPath.c_str());
    }
    bool setUp();
    int run() { return loop_.run() < 0 ? kFailed : 0; }

  private:
    void onMessage(ClientId client, std::span<const uint8_t> message);
    void onGone(ClientId client) { pending_.erase(client); }
    void reply(ClientId client, const MessageWriter& message, int descriptor = -1);
    void replyStatus(ClientId client, OSStatus status) {
        reply(client, MessageWriter().putInt(static_cast<uint32_t>(status)));
    }
    // Asks polkit about each right for the client; finish() runs once all have answered.
    void check(ClientId client, Pending pending, bool interaction);
    void finish(ClientId client);
    void finishExecute(ClientId client, Pending& pending, const linuxsys::PeerCredentials& peer);
    void reapChildren();
    // Finishes the requests whose answers are all in.
    void drain() {
        std::vector<ClientId> ready = std::move(answered_);
        answered_.clear();
        for (ClientId client : ready)
            finish(client);
    }

    const AuthorityOptions& options_;
    linuxsys::EventLoop loop_;
    BusOnLoop bus_;
    FormTable forms_;
    std::unique_ptr<MessageServer> server_;
    std::unique_ptr<linuxsys::SignalWatch> signals_;
    std::map<ClientId, Pending> pending_;
    std::vector<ClientId> answered_; // requests whose checks are all in, to finish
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
    server_ = std::make_unique<MessageServer>(
        loop_, std::move(listener),
        MessageServer::Handlers{[](ClientId, const linuxsys::PeerCredentials&) {},
                                [this](ClientId client, std::span<const uint8_t> message) {
                                    onMessage(client, message);
                                    drain();
                                },
                                [this](ClientId client) { onGone(client); }});
    return server_->valid();
}

void Service::reapChildren() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

void Service::reply(ClientId client, const MessageWriter& message, int descriptor) {
    std::span<const int> descriptors;
    if (descriptor >= 0) descriptors = std::span<const int>(&descriptor, 1);
    server_->send(client, message.bytes(), descriptors);
    // One request a connection: the answer ends it.
    server_->disconnect(client);
}

void Service::onMessage(ClientId client, std::span<const uint8_t> message) {
    const linuxsys::PeerCredentials* peer = server_->peer(client);
    if (!peer) return;
    if (pending_.count(client)) return replyStatus(client, errAuthorizationInternal);
    MessageReader reader(message);
    auto kind = reader.getInt();
    if (!kind) return replyStatus(client, errAuthorizationInternal);
    Pending pending;
    pending.kind = static_cast<Request>(*kind);
    switch (*kind) {
    case kCheckRight: {
        auto interaction = reader.getInt();
        auto right = reader.getString();
        if (!interaction || !right || !reader.finished() || !isRightName(right->c_str()))
            return replyStatus(client, errAuthorizationInvalidTag);
        pending.rights.push_back(*right);
        return check(client, std::move(pending), *interaction != 0);
    }
    case kMakeForm: {
        auto count = reader.getInt();
        if (!count || *count > kMaxRights) return replyStatus(client, errAuthorizationInvalidSet);
        for (uint32_t i = 0; i < *count; ++i) {
            auto right = reader.getString();
            if (!right || !isRightName(right->c_str()))
                return replyStatus(client, errAuthorizationInvalidSet);
            pending.rights.push_back(*right);
        }
        if (!reader.finished()) return replyStatus(client, errAuthorizationInvalidSet);
        // Only what polkit grants the client now, without asking anyone, goes into the form.
        return check(client, std::move(pending), false);
    }
    case kRedeemForm: {
        auto form = reader.getForm();
        if (!form || !reader.finished())
            return replyStatus(client, errAuthorizationInternalizeNotAllowed);
        const std::vector<std::string>* rights = forms_.redeem(*form, peer->uid, Clock::now());
        if (!rights) return replyStatus(client, errAuthorizationInternalizeNotAllowed);
        MessageWriter answer;
        answer.putInt(errAuthorizationSuccess).putInt(static_cast<uint32_t>(rights->size()));
        for (const std::string& right : *rights)
            answer.putString(right);
        return reply(client, answer);
    }
    case kExecuteTool: {
        auto hasForm = reader.getInt();
        auto form = reader.getForm();
        auto wantsPipe = reader.getInt();
        auto path = reader.getString();
        auto count = reader.getInt();
        if (!hasForm || !form || !wantsPipe || !path || !count || *count > kMaxArguments)
            return replyStatus(client, errAuthorizationInternal);
        for (uint32_t i = 0; i < *count; ++i) {
            auto argument = reader.getString();
            if (!argument) return replyStatus(client, errAuthorizationInternal);
            pending.arguments.push_back(*argument);
        }
        if (!reader.finished()) return replyStatus(client, errAuthorizationInternal);
        pending.path = *path;
        pending.wantsPipe = *wantsPipe != 0;
        pending.rights.push_back(kAuthorizationRightExecute);
        // A form of this user that carries the right stands for it; else polkit is asked.
        if (*hasForm) {
            const std::vector<std::string>* rights = forms_.redeem(*form, peer->uid, Clock::now());
            if (rights && std::count(rights->begin(), rights->end(), kAuthorizationRightExecute)) {
                pending.decisions.push_back(Decision::granted);
                pending_[client] = std::move(pending);
                answered_.push_back(client);
                return;
            }
        }
        return check(client, std::move(pending), false);
    }
    case kDropForms: {
        // Forms are bound to the user who made them, so a client drops only its own user's.
        auto count = reader.getInt();
        if (!count || *count > kMaxForms) return replyStatus(client, errAuthorizationInternal);
        std::vector<Form> forms;
        for (uint32_t i = 0; i < *count; ++i) {
            auto form = reader.getForm();
            if (!form) return replyStatus(client, errAuthorizationInternal);
            forms.push_back(*form);
        }
        if (!reader.finished()) return replyStatus(client, errAuthorizationInternal);
        for (const Form& form : forms)
            forms_.drop(form, peer->uid);
        return replyStatus(client, errAuthorizationSuccess);
    }
    default:
        return replyStatus(client, errAuthorizationInternal);
    }
}

void Service::check(ClientId client, Pending pending, bool interaction) {
    const linuxsys::PeerCredentials* peer = server_->peer(client);
    sd_bus* bus = bus_.bus();
    if (!bus) return replyStatus(client, errAuthorizationInternal);
    Subject subject{peer->pid, peer->startTime, peer->uid};
    size_t count = pending.rights.size();
    pending.decisions.assign(count, Decision::failed);
    pending.outstanding = count;
    Pending& stored = pending_[client] = std::move(pending);
    if (count == 0) {
        answered_.push_back(client);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        PendingCheck call = checkRightAsync(bus, subject, stored.rights[i], interaction,
                                            [this, client, i](Decision decision) {
                                                auto found = pending_.find(client);
                                                if (found == pending_.end()) return;
                                                found->second.decisions[i] = decision;
                                                if (--found->second.outstanding == 0)
                                                    answered_.push_back(client);
                                            });
        if (!call) {
            stored.decisions[i] = Decision::failed;
            if (--stored.outstanding == 0) answered_.push_back(client);
        } else {
            stored.checks.push_back(std::move(call));
        }
    }
    bus_.process();
}

void Service::finish(ClientId client) {
    auto found = pending_.find(client);
    if (found == pending_.end()) return; // the client went meanwhile
    Pending pending = std::move(found->second);
    pending_.erase(found);
    const linuxsys::PeerCredentials* peer = server_->peer(client);
    if (!peer) return;
    switch (pending.kind) {
    case kCheckRight:
        return replyStatus(client, statusOf(pending.decisions.at(0)));
    case kMakeForm: {
        std::vector<std::string> granted;
        for (size_t i = 0; i < pending.rights.size(); ++i)
            if (pending.decisions[i] == Decision::granted) granted.push_back(pending.rights[i]);
        Form form;
        if (!forms_.make(peer->uid, std::move(granted), form, Clock::now()))
            return replyStatus(client, errAuthorizationInternal);
        return reply(client, MessageWriter().putInt(errAuthorizationSuccess).putForm(form));
    }
    case kExecuteTool:
        return finishExecute(client, pending, *peer);
    default:
        return replyStatus(client, errAuthorizationInternal);
    }
}

void Service::finishExecute(ClientId client, Pending& pending,
                            const linuxsys::PeerCredentials& peer) {
    if (pending.decisions.at(0) != Decision::granted)
        return replyStatus(client,
                           statusOf(pending.decisions[0]) == errAuthorizationInteractionNotAllowed
                               ? errAuthorizationDenied
                               : statusOf(pending.decisions[0]));
    // The client that asked, not a later process given its pid.
    if (!linuxsys::isSameProcess(peer.pid, peer.startTime)) return;
    Launch launch = launchTool(pending.path, pending.arguments, pending.wantsPipe,
                               Requester{peer.uid, peer.gid});
    reply(client, MessageWriter().putInt(static_cast<uint32_t>(launch.status)),
          launch.clientEnd ? launch.clientEnd.get() : -1);
}

} // namespace

int runAuthority(const AuthorityOptions& options) {
    Service service(options);
    if (!service.setUp()) return kFailed;
    return service.run();
}

} // namespace authorization
