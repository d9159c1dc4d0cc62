// authorization-agent: a polkit authentication agent for one process, started by the library
// when no agent of the session serves it.
//   authorization-agent --pid PID --start-time TICKS --uid UID (--text | --askpass PROGRAM)
// It registers with polkitd for that process alone, sends AgentRegistered (AgentMessages.h)
// on descriptor 3 once registered, and leaves when descriptor 3 closes. --text asks on the
// controlling terminal (polkit's own textual agent, which opens the terminal itself, not its
// standard streams);
// --askpass runs PROGRAM by the convention of Askpass.h (the prompt its argument, the password
// the first line of its standard output, an exit status other than 0 cancelling, at most ten
// minutes). The password goes only to polkit's helper through the agent session and is wiped
// after. The library starts it with standard input, output and error /dev/null, which polkit's
// helper inherits, so what either prints (such as a failed PAM conversation) goes nowhere.
#define POLKIT_AGENT_I_KNOW_API_IS_SUBJECT_TO_CHANGE
#include <polkitagent/polkitagent.h>

#include <glib-unix.h>

#include "AgentMessages.h"
#include "Askpass.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kControlFd = 3;
const char* askpassProgram = nullptr;

// One authentication in progress.
struct Attempt {
    GTask* task;
    PolkitAgentSession* session;
    std::string message; // polkit's, naming the program and what it asks for
    bool cancelled = false;
    gulong cancelHandler = 0;
};

void finish(Attempt* attempt) {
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

void onRequest(PolkitAgentSession* session, const gchar* request, gboolean, gpointer data) {
    auto* attempt = static_cast<Attempt*>(data);
    char* password = static_cast<char*>(g_malloc(askpass::kMaxPassword));
    // One line: what is asked for, then polkit's prompt ("Password: ").
    std::string prompt = attempt->message.empty() ? request : attempt->message + ". " + request;
    bool answered =
        askpass::askPassword(askpassProgram, prompt.c_str(), password, askpass::kMaxPassword);
    if (answered) {
        polkit_agent_session_response(session, password);
    } else {
        attempt->cancelled = true;
        polkit_agent_session_cancel(session);
    }
    explicit_bzero(password, askpass::kMaxPassword);
    g_free(password);
}

void onCompleted(PolkitAgentSession*, gboolean, gpointer data) {
    finish(static_cast<Attempt*>(data));
}

void onCancelled(GCancellable*, gpointer data) {
    auto* attempt = static_cast<Attempt*>(data);
    attempt->cancelled = true;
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
    auto* attempt = new Attempt{task, polkit_agent_session_new(identity, cookie), oneLine(message)};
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

int usage() {
    std::fprintf(stderr, "usage: authorization-agent --pid PID --start-time TICKS --uid UID "
                         "(--text | --askpass PROGRAM)\n");
    return 2;
}

gboolean onControl(gint, GIOCondition, gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv) {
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
    polkit_agent_listener_unregister(registration);
    g_main_loop_unref(loop);
    g_object_unref(listener);
    return 0;
}
