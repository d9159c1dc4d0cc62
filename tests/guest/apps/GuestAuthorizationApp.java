// SPDX-License-Identifier: Apache-2.0
// The guest's authorization suite's application: a Java program of the test user in the active
// session that asks the library for rights an administrator must authenticate for, one case
// after the other, while the suite answers the session's polkit agent from outside:
//   cancelled  the administrator right; the dialog is cancelled
//   wrong      the administrator right; a wrong password, then the dialog is cancelled
//   granted    a right of the application's own (asked every time); the right password
//   start      a tool started as root by a new authorization, which asks for the administrator
//              right first; the right password; the tool's output is its user id and name
//   kept       the administrator right once more, no interaction allowed: polkit keeps it
//              for this process a few minutes after the start's authentication
// Says "asking CASE" before each request and "CASE: RESULT" after it, one line each, RESULT
// being granted, canceled, denied, not-allowed, or failed with the exception; the start case adds
// the tool's output and exit status. Ends with status 0 when every case ran, whatever their
// results: the suite judges them.
//   java -cp quintaver.jar:apps.jar GuestAuthorizationApp
import com.quenlark.quintaver.Authorization;
import com.quenlark.quintaver.AuthorizationCanceledException;
import com.quenlark.quintaver.AuthorizationDeniedException;
import com.quenlark.quintaver.AuthorizationInteractionNotAllowedException;
import com.quenlark.quintaver.QuintaverException;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.TimeUnit;

public final class GuestAuthorizationApp {
    /** The application's own right: polkit's action for such rights asks every time. */
    static final String OWN_RIGHT = "com.quenlark.quintaver.guest.report";
    private static final long TOOL_SECONDS = 60;

    private GuestAuthorizationApp() {}

    private static void say(String line) {
        System.out.println(line);
        System.out.flush();
    }

    /** One request's outcome in a word. */
    private interface Request {
        String run() throws QuintaverException, InterruptedException;
    }

    private static void attempt(String name, Request request) {
        say("asking " + name);
        String result;
        try {
            result = request.run();
        } catch (AuthorizationCanceledException e) {
            result = "canceled";
        } catch (AuthorizationDeniedException e) {
            result = "denied";
        } catch (AuthorizationInteractionNotAllowedException e) {
            result = "not-allowed";
        } catch (QuintaverException | InterruptedException | RuntimeException e) {
            result = "failed " + e;
        }
        say(name + ": " + result);
    }

    private static String obtain(Authorization.Interaction interaction, String right) throws QuintaverException {
        try (Authorization auth = Authorization.obtain(interaction, right)) {
            return auth.holds(right) ? "granted" : "granted but not held";
        }
    }

    private static String startTool() throws QuintaverException, InterruptedException {
        try (Authorization auth = Authorization.create()) {
            Process tool = auth.start("/bin/sh", "-c", "id -u; id -un");
            String output;
            try {
                output = new String(tool.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            } catch (java.io.IOException e) {
                return "failed reading the tool's output: " + e;
            }
            if (!tool.waitFor(TOOL_SECONDS, TimeUnit.SECONDS)) {
                return "failed: the tool did not end";
            }
            for (String line : output.strip().split("\n")) {
                say("tool said " + line);
            }
            say("tool exit " + tool.exitValue());
            return "granted";
        }
    }

    public static void main(String[] args) {
        attempt("cancelled", () -> obtain(Authorization.Interaction.ALLOWED, Authorization.ADMINISTRATOR));
        attempt("wrong", () -> obtain(Authorization.Interaction.ALLOWED, Authorization.ADMINISTRATOR));
        attempt("granted", () -> obtain(Authorization.Interaction.ALLOWED, OWN_RIGHT));
        attempt("start", GuestAuthorizationApp::startTool);
        attempt("kept", () -> obtain(Authorization.Interaction.NOT_ALLOWED, Authorization.ADMINISTRATOR));
        say("done");
    }
}
