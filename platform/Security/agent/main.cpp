// SPDX-License-Identifier: Apache-2.0
// authorization-agent: a polkit authentication agent for one process, started by the library
// when no agent of the session serves it.
//   authorization-agent --pid PID --start-time TICKS --uid UID (--text | --askpass PROGRAM)
// It registers with polkitd for that process alone, sends AgentRegistered (AgentMessages.h)
// on descriptor 3 once registered, and leaves when descriptor 3 closes. --text asks on the
// controlling terminal (polkit's own textual agent, which opens the terminal itself, not its
// standard streams);
// --askpass runs PROGRAM by the convention of Askpass.h (the prompt its argument, the password
// the first line of its standard output, an exit status other than 0 cancelling, at most ten
// minutes), as a child watched from the agent's loop: a cancelled authentication (the caller
// gave up) ends it at once. The password goes only to polkit's helper through the agent session
// and is wiped after. The library starts it with standard input, output and error /dev/null, which
// polkit's helper inherits, so what either prints (such as a failed PAM conversation) goes nowhere.
#define POLKIT_AGENT_I_KNOW_API_IS_SUBJECT_TO_CHANGE
#include <polkitagent/polkitagent.h>

#include <glib-unix.h>

#include "AgentMessages.h"
#include "Askpass.h"

#include <Linux/ChildProcess.h>
#include <Linux/ProgramOptions.h>
#include <Linux/UniqueFd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <set>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kControlFd = 3;
const char* askpassProgram = nullptr;

// One authentication in progress.
struct Attempt {
    GTask* task = nullptr;
    PolkitAgentSession* session = nullptr;
    std::string message; // polkit's, naming the program and what it asks for
    bool cancelled = false;
    gulong cancelHandler = 0;
    // The askpass program asking now, watched from the loop: its output, its time bound.
    std::optional<linuxsys::ChildProcess> askpass;
    linuxsys::UniqueFd output;
    guint outputWatch = 0, timeout = 0;
    char* password = nullptr; // askpass::kMaxPassword bytes, wiped before it is freed
    size_t length = 0;
    bool overflowed = false;
};

// The authentications in progress, so that the agent ends their askpass programs when it
// leaves (the process it serves has gone).
std::set<Attempt*> attempts;

// Ends the askpass run: its watches removed, the child killed if it still runs (a cancellation
// or the time bound) and reaped; its wait status, or none when it was killed.
std::optional<int> stopAskpass(Attempt* attempt, bool kill) {
    if (attempt->outputWatch) g_source_remove(attempt->outputWatch);
    if (attempt->timeout) g_source_remove(attempt->timeout);
    attempt->outputWatch = attempt->timeout = 0;
    attempt->output.reset();
    std::optional<int> status;
    if (attempt->askpass && attempt->askpass->owned())
        status = kill ? attempt->askpass->end(0) : attempt->askpass->end(2000);
    attempt->askpass.reset();
    if (attempt->password) {
        explicit_bzero(attempt->password, askpass::kMaxPassword);
        g_free(attempt->password);
        attempt->password = nullptr;
    }
    return kill ? std::nullopt : status;
}

void finish(Attempt* attempt) {
    attempts.erase(attempt);
    stopAskpass(attempt, true);
    if (attempt->cancelHandler)
        g_cancellable_disconnect(g_task_get_cancellable(attempt->task), attempt->cancelHandler);
    if (attempt->cancelled)
        g_task_return_new_error(attempt->task, POLKIT_ERROR, POLKIT_ERROR_CANCELLED,
                                "The authentication was cancelled");
    else
        g_task_return_boolean(attempt->task, TRUE);
    g_object_unref(attempt->session);
    g_object_unref(attempt->task);
    delete attempt;
}

// The askpass program has closed its output (or failed): its answer goes to polkit's session.
void askpassAnswered(Attempt* attempt) {
    if (attempt->outputWatch) g_source_remove(attempt->outputWatch);
    attempt->outputWatch = 0;
    attempt->output.reset(); // what it still writes fails
    // Closing its output is its answer; the exit follows at once.
    std::optional<int> status =
        attempt->askpass && attempt->askpass->owned() ? attempt->askpass->end(2000) : std::nullopt;
    attempt->askpass.reset();
    bool answered = status && askpass::passwordFromOutput(attempt->password, attempt->length,
                                                          attempt->overflowed, *status);
    if (answered) {
        polkit_agent_session_response(attempt->session, attempt->password);
    } else {
        attempt->cancelled = true;
        polkit_agent_session_cancel(attempt->session);
    }
    stopAskpass(attempt, true);
}

gboolean onAskpassOutput(gint fd, GIOCondition, gpointer data) {
    auto* attempt = static_cast<Attempt*>(data);
    // One byte stays for the terminating NUL; one more read past it tells that there was more.
    size_t room = askpass::kMaxPassword - 1 - attempt->length;
    char extra;
    ssize_t got =
        room > 0 ? ::read(fd, attempt->password + attempt->length, room) : ::read(fd, &extra, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
    if (got > 0 && room > 0) {
        attempt->length += static_cast<size_t>(got);
        return G_SOURCE_CONTINUE;
    }
    if (got > 0) {
        explicit_bzero(&extra, sizeof extra);
        attempt->overflowed = true;
    }
    attempt->outputWatch = 0; // removed by returning G_SOURCE_REMOVE
    askpassAnswered(attempt);
    return G_SOURCE_REMOVE;
}

gboolean onAskpassTimeout(gpointer data) {
    auto* attempt = static_cast<Attempt*>(data);
    attempt->timeout = 0;
    stopAskpass(attempt, true);
    attempt->cancelled = true;
    polkit_agent_session_cancel(attempt->session);
    return G_SOURCE_REMOVE;
}

// Asks through the askpass program without waiting for it: the loop goes on, so a cancellation
// (the caller gave up, polkitd ended the authentication) ends the program at once.
void onRequest(PolkitAgentSession* session, const gchar* request, gboolean, gpointer data) {
    auto* attempt = static_cast<Attempt*>(data);
    stopAskpass(attempt, true); // a second request of the session: the first run is over
    // One line: what is asked for, then polkit's prompt ("Password: ").
    std::string prompt = attempt->message.empty() ? request : attempt->message + ". " + request;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        attempt->cancelled = true;
        polkit_agent_session_cancel(session);
        return;
    }
    linuxsys::UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    linuxsys::ChildCommand command = askpass::passwordCommand(askpassProgram, prompt.c_str());
    command.descriptors.emplace_back(STDOUT_FILENO, writeEnd.get());
    attempt->askpass = linuxsys::ChildProcess::start(command);
    writeEnd.reset();
    if (!attempt->askpass) {
        attempt->cancelled = true;
        polkit_agent_session_cancel(session);
        return;
    }
    attempt->password = static_cast<char*>(g_malloc0(askpass::kMaxPassword));
    attempt->length = 0;
    attempt->overflowed = false;
    attempt->output = std::move(readEnd);
    attempt->outputWatch = g_unix_fd_add(attempt->output.get(),
                                         static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                         onAskpassOutput, attempt);
    attempt->timeout = g_timeout_add(askpass::kRunTimeoutMs, onAskpassTimeout, attempt);
}

void onCompleted(PolkitAgentSession*, gboolean, gpointer data) {
    finish(static_cast<Attempt*>(data));
}

// Runs inside the cancellable's emission, and cancelling the session completes it at once:
// finish() must not disconnect this handler then (GLib's disconnect waits for a running
// handler to return, which would wait on itself for ever). A cancellable is cancelled once, so
// the handler left connected never runs again.
void onCancelled(GCancellable*, gpointer data) {
    auto* attempt = static_cast<Attempt*>(data);
    attempt->cancelHandler = 0;
    attempt->cancelled = true;
    stopAskpass(attempt, true); // not a moment longer than the request it serves
    polkit_agent_session_cancel(attempt->session);
}

// polkit's message on one line (an askpass program takes its prompt as one argument).
std::string oneLine(const char* message) {
    std::string line = message ? message : "";
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    return line;
}

// The identity to authenticate as: the user's own when polkit accepts it, else the first
// user it names (the password of which the user would then have to know).
PolkitIdentity* chooseIdentity(GList* identities) {
    PolkitIdentity* first = nullptr;
    for (GList* l = identities; l; l = l->next) {
        auto* identity = static_cast<PolkitIdentity*>(l->data);
        if (!POLKIT_IS_UNIX_USER(identity)) continue;
        if (!first) first = identity;
        if (static_cast<uid_t>(polkit_unix_user_get_uid(POLKIT_UNIX_USER(identity))) == ::getuid())
            return identity;
    }
    return first;
}

} // namespace

G_BEGIN_DECLS
typedef struct {
    PolkitAgentListener parent;
} AskpassListener;
typedef struct {
    PolkitAgentListenerClass parentClass;
} AskpassListenerClass;
GType askpass_listener_get_type(void);
G_END_DECLS

G_DEFINE_TYPE(AskpassListener, askpass_listener, POLKIT_AGENT_TYPE_LISTENER)

static void askpass_listener_init(AskpassListener*) {}

static void askpassInitiate(PolkitAgentListener* listener, const gchar*, const gchar* message,
                            const gchar*, PolkitDetails*, const gchar* cookie, GList* identities,
                            GCancellable* cancellable, GAsyncReadyCallback callback,
                            gpointer userData) {
    GTask* task = g_task_new(listener, cancellable, callback, userData);
    PolkitIdentity* identity = chooseIdentity(identities);
    if (!identity) {
        g_task_return_new_error(task, POLKIT_ERROR, POLKIT_ERROR_FAILED, "No user to authenticate");
        g_object_unref(task);
        return;
    }
    auto* attempt = new Attempt;
    attempt->task = task;
    attempt->session = polkit_agent_session_new(identity, cookie);
    attempt->message = oneLine(message);
    attempts.insert(attempt);
    g_signal_connect(attempt->session, "request", G_CALLBACK(onRequest), attempt);
    g_signal_connect(attempt->session, "completed", G_CALLBACK(onCompleted), attempt);
    if (cancellable)
        attempt->cancelHandler =
            g_cancellable_connect(cancellable, G_CALLBACK(onCancelled), attempt, nullptr);
    polkit_agent_session_initiate(attempt->session);
}

static gboolean askpassFinish(PolkitAgentListener*, GAsyncResult* result, GError** error) {
    return g_task_propagate_boolean(G_TASK(result), error);
}

static void askpass_listener_class_init(AskpassListenerClass* klass) {
    auto* listenerClass = POLKIT_AGENT_LISTENER_CLASS(klass);
    listenerClass->initiate_authentication = askpassInitiate;
    listenerClass->initiate_authentication_finish = askpassFinish;
}

namespace {

bool number(const char* text, unsigned long long& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0';
}

const char usageText[] =
    "usage: authorization-agent --pid PID --start-time TICKS --uid UID (--text | --askpass "
    "PROGRAM)\n"
    "       authorization-agent --version | --help\n"
    "The polkit authentication agent libQuintaver starts for one process (PID, started at TICKS,\n"
    "of user UID) when no agent of the session serves it; it leaves when descriptor 3 closes.\n"
    "  --text             asks on the controlling terminal\n"
    "  --askpass PROGRAM  asks through PROGRAM (the prompt its argument, the password its first\n"
    "                     line of output)\n";

int usage() {
    std::fputs(usageText, stderr);
    return 2;
}

gboolean onControl(gint, GIOCondition, gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv) {
    if (auto status =
            linuxsys::answerStandardOption(argc, argv, "authorization-agent", usageText)) {
        return *status;
    }
    unsigned long long pid = 0, start = 0, uid = 0;
    bool text = false, havePid = false, haveStart = false, haveUid = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--text") {
            text = true;
            continue;
        }
        if (!value) return usage();
        ++i;
        if (arg == "--pid")
            havePid = number(value, pid);
        else if (arg == "--start-time")
            haveStart = number(value, start);
        else if (arg == "--uid")
            haveUid = number(value, uid);
        else if (arg == "--askpass")
            askpassProgram = value;
        else
            return usage();
    }
    if (!havePid || !haveStart || !haveUid || text == (askpassProgram != nullptr)) return usage();
    // Nothing of the starting process's but the control socket is ours to keep.
    ::close_range(kControlFd + 1, ~0u, 0);

    GError* error = nullptr;
    PolkitAgentListener* listener =
        text ? polkit_agent_text_listener_new(nullptr, &error)
             : POLKIT_AGENT_LISTENER(g_object_new(askpass_listener_get_type(), nullptr));
    if (!listener) {
        std::fprintf(stderr, "authorization-agent: %s\n", error ? error->message : "no listener");
        return 1;
    }
    PolkitSubject* subject = polkit_unix_process_new_for_owner(
        static_cast<gint>(pid), static_cast<guint64>(start), static_cast<gint>(uid));
    gpointer registration = polkit_agent_listener_register(
        listener, POLKIT_AGENT_REGISTER_FLAGS_NONE, subject, nullptr, nullptr, &error);
    g_object_unref(subject);
    if (!registration) {
        std::fprintf(stderr, "authorization-agent: cannot register: %s\n", error->message);
        return 1;
    }
    std::vector<uint8_t> ready =
        authorization::encode(authorization::AgentRegistered{static_cast<int32_t>(::getpid())});
    if (::send(kControlFd, ready.data(), ready.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(ready.size()))
        return 1;

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_fd_add(kControlFd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onControl,
                  loop);
    g_main_loop_run(loop);
    // The process served has gone: nobody is left to answer for.
    for (Attempt* attempt : attempts)
        stopAskpass(attempt, true);
    polkit_agent_listener_unregister(registration);
    g_main_loop_unref(loop);
    g_object_unref(listener);
    return 0;
}
