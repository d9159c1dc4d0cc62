// SPDX-License-Identifier: Apache-2.0
// GnomePrompt: the keychain's access dialog through gcr's system prompt, which GNOME's
// gcr-prompter shows (see DesktopPrompt.h).
#include "DesktopPrompt.h"

#define GCR_API_SUBJECT_TO_CHANGE
#include <gcr/gcr-base.h>

namespace keychain {
namespace {

// How long a dialog being closed, or a call given up, is waited for.
constexpr guint kCloseMs = 5000;

// One asynchronous call's outcome, delivered on the prompt's own context. A call still
// outstanding when the wait ends keeps it (abandoned) and frees it when it completes.
struct Pending {
    GAsyncResult* result = nullptr;
    bool abandoned = false;
    static void done(GObject*, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        if (pending->abandoned) {
            delete pending;
            return;
        }
        pending->result = G_ASYNC_RESULT(g_object_ref(result));
    }
};

// The context the prompt's calls complete on, the thread's default while it lives.
class PromptContext {
  public:
    PromptContext() : context_(g_main_context_new()) {
        g_main_context_push_thread_default(context_);
    }
    ~PromptContext() {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    PromptContext(const PromptContext&) = delete;
    PromptContext& operator=(const PromptContext&) = delete;

    // Runs the context until the call completes or the deadline (monotonic microseconds)
    // passes: its result (owned by the caller), or null with the call abandoned.
    GAsyncResult* wait(Pending* pending, gint64 deadline) {
        GSource* timer = nullptr;
        while (!pending->result) {
            gint64 left = deadline - g_get_monotonic_time();
            if (left <= 0) break;
            timer = g_timeout_source_new(static_cast<guint>(left / 1000 + 1));
            g_source_set_callback(
                timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(timer, context_);
            g_main_context_iteration(context_, TRUE);
            g_source_destroy(timer);
            g_source_unref(timer);
        }
        GAsyncResult* result = pending->result;
        if (result)
            delete pending;
        else
            pending->abandoned = true;
        return result;
    }

  private:
    GMainContext* context_;
};

gint64 deadlineAfter(gint64 milliseconds) {
    return g_get_monotonic_time() + milliseconds * 1000;
}

// Closes the prompt, waiting a little for the prompter to take it down.
void close(PromptContext& context, GcrPrompt* prompt) {
    auto* pending = new Pending;
    gcr_system_prompt_close_async(GCR_SYSTEM_PROMPT(prompt), nullptr, Pending::done, pending);
    if (GAsyncResult* result = context.wait(pending, deadlineAfter(kCloseMs))) {
        gcr_system_prompt_close_finish(GCR_SYSTEM_PROMPT(prompt), result, nullptr);
        g_object_unref(result);
    }
}

} // namespace

AccessAnswer askThroughGcr(const AccessQuestion& question, int timeoutSeconds) {
    if (timeoutSeconds <= 0) return AccessAnswer::unanswered;
    gint64 deadline = deadlineAfter(static_cast<gint64>(timeoutSeconds) * 1000);
    PromptContext context;
    GCancellable* cancellable = g_cancellable_new();

    // Opening waits while another program's prompt is shown, within the same bound.
    auto* opening = new Pending;
    gcr_system_prompt_open_async(timeoutSeconds, cancellable, Pending::done, opening);
    GAsyncResult* opened = context.wait(opening, deadline);
    if (!opened) {
        g_cancellable_cancel(cancellable);
        g_object_unref(cancellable);
        return AccessAnswer::unanswered;
    }
    GError* error = nullptr;
    GcrPrompt* prompt = gcr_system_prompt_open_finish(opened, &error);
    g_object_unref(opened);
    if (!prompt) {
        bool busy = g_error_matches(error, GCR_SYSTEM_PROMPT_ERROR, GCR_SYSTEM_PROMPT_IN_PROGRESS);
        g_clear_error(&error);
        g_object_unref(cancellable);
        return busy ? AccessAnswer::unanswered : AccessAnswer::notAsked;
    }

    gcr_prompt_set_title(prompt, kDesktopPromptTitle);
    gcr_prompt_set_message(prompt, promptMessage(question).c_str());
    std::string description = promptDetails(question) +
                              "\n\nThe program is not among those the item trusts. \"Always "
                              "allow\" adds it to them, so that it is not asked about again.";
    gcr_prompt_set_description(prompt, description.c_str());
    gcr_prompt_set_continue_label(prompt, "Allow");
    gcr_prompt_set_cancel_label(prompt, "Deny");
    gcr_prompt_set_choice_label(prompt, "Always allow");
    gcr_prompt_set_choice_chosen(prompt, FALSE);

    auto* confirming = new Pending;
    gcr_prompt_confirm_async(prompt, cancellable, Pending::done, confirming);
    GAsyncResult* confirmed = context.wait(confirming, deadline);
    AccessAnswer answer = AccessAnswer::unanswered;
    if (confirmed) {
        GcrPromptReply reply = gcr_prompt_confirm_finish(prompt, confirmed, &error);
        g_object_unref(confirmed);
        if (error)
            answer = AccessAnswer::notAsked;
        else if (reply == GCR_PROMPT_REPLY_CONTINUE)
            answer = gcr_prompt_get_choice_chosen(prompt) ? AccessAnswer::alwaysAllow
                                                          : AccessAnswer::allow;
        else
            answer = AccessAnswer::deny;
        g_clear_error(&error);
    } else {
        g_cancellable_cancel(cancellable);
    }
    close(context, prompt);
    g_object_unref(prompt);
    g_object_unref(cancellable);
    return answer;
}

} // namespace keychain
