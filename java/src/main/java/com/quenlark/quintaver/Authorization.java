// SPDX-License-Identifier: Apache-2.0
// An authorization: rights obtained from the system's policy, privileged starts as Processes,
// and the external form a helper redeems.
package com.quenlark.quintaver;

import java.lang.ref.Cleaner;
import java.lang.ref.Reference;
import java.util.Arrays;
import java.util.List;
import java.util.Objects;

/**
 * Rights obtained from the system's policy (polkit, with the administrator's rules), held until
 * the authorization is closed. A right the user must authenticate for is asked of the session's
 * authentication agent (or the askpass program, or the terminal) when interaction is allowed.
 *
 * <pre>{@code
 * try (Authorization auth = Authorization.obtain(Authorization.Interaction.ALLOWED,
 *                                                Authorization.ADMINISTRATOR)) {
 *     Process tool = auth.start("/usr/sbin/fdisk", "-l");   // runs as root
 *     String out = new String(tool.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
 *     int exit = tool.waitFor();
 * } catch (AuthorizationCanceledException e) {
 *     // the user cancelled
 * }
 * }</pre>
 *
 * A right refused is an {@link AuthorizationDeniedException}, a cancelled authentication an
 * {@link AuthorizationCanceledException}, a user who could not be asked an
 * {@link AuthorizationInteractionNotAllowedException}. Closing frees the authorization and
 * destroys its rights: its external forms can no longer be redeemed. An authorization dropped
 * without being closed is closed the same way once it is no longer reachable, so keep it
 * reachable while a helper may still redeem one of its forms. An authorization is safe to use
 * from several threads.
 */
public final class Authorization implements AutoCloseable {
    /** The right to run a tool as root, which {@link #start(List)} needs. */
    public static final String ADMINISTRATOR = "system.privilege.admin";
    /** The length of an external form. */
    public static final int EXTERNAL_FORM_LENGTH = 32;

    static final int errAuthorizationInvalidRef = -60002;
    static final int errAuthorizationDenied = -60005;
    static final int errAuthorizationCanceled = -60006;
    static final int errAuthorizationInteractionNotAllowed = -60007;

    private static final int kAuthorizationFlagInteractionAllowed = 1;
    private static final int kAuthorizationFlagExtendRights = 1 << 1;
    private static final int kAuthorizationFlagDestroyRights = 1 << 3;

    /** Whether the user may be asked to authenticate. */
    public enum Interaction {
        /** The user may be asked (a dialog, the askpass program, the terminal). */
        ALLOWED,
        /** Only rights that need no authentication now are obtained; the user is never asked. */
        NOT_ALLOWED
    }

    private static final Cleaner CLEANER = Cleaner.create();

    private final Held held;
    private final Cleaner.Cleanable cleanable;

    /**
     * The reference, apart from the authorization so that the cleaner can free it once the
     * authorization is unreachable.
     */
    private static final class Held implements Runnable {
        /** The handle of the reference; 0 once freed. */
        private int handle;

        Held(int handle) {
            this.handle = handle;
        }

        synchronized int handle() {
            return handle;
        }

        synchronized int take() {
            int taken = handle;
            handle = 0;
            return taken;
        }

        /** The cleaner's close of an authorization dropped unclosed: no one hears a failure. */
        @Override
        public void run() {
            int dropped = take();
            if (dropped != 0) {
                AuthorizationNatives.free(dropped, kAuthorizationFlagDestroyRights);
            }
        }
    }

    private Authorization(int handle) {
        held = new Held(handle);
        cleanable = CLEANER.register(this, held);
    }

    /**
     * An authorization holding no rights yet.
     *
     * @return the authorization, to close
     * @throws AuthorizationException when none could be made
     * @throws NativesUnavailableException when the library cannot be used here
     */
    public static Authorization create() throws QuintaverException {
        NativeLibrary.require();
        int[] handle = new int[1];
        int status = AuthorizationNatives.create(new String[0], 0, handle);
        if (status != 0) {
            throw AuthorizationException.of("making an authorization", status);
        }
        return new Authorization(handle[0]);
    }

    /**
     * An authorization holding every one of the rights, or none: the user authenticates when
     * the policy wants it and interaction allows it.
     *
     * @param interaction whether the user may be asked
     * @param rights the rights' names ({@link #ADMINISTRATOR}, or a name of the application's
     *     own, "com.example.app.backup", that the administrator's polkit rules can tell apart)
     * @return the authorization, to close
     * @throws AuthorizationDeniedException when a right is refused
     * @throws AuthorizationCanceledException when the user cancelled
     * @throws AuthorizationInteractionNotAllowedException when the user would have to be asked
     *     and cannot be
     * @throws AuthorizationException for any other status
     * @throws NativesUnavailableException when the library cannot be used here
     */
    public static Authorization obtain(Interaction interaction, String... rights) throws QuintaverException {
        Authorization authorization = create();
        try {
            authorization.extend(interaction, rights);
            return authorization;
        } catch (AuthorizationException | RuntimeException e) {
            try {
                authorization.close();
            } catch (AuthorizationException suppressed) {
                e.addSuppressed(suppressed);
            }
            throw e;
        }
    }

    /**
     * Obtains more rights: all of them are held afterwards, or none is added. A right held
     * already is answered without asking again (while the policy keeps it, a few minutes).
     *
     * @param interaction whether the user may be asked
     * @param rights the rights' names
     * @throws AuthorizationException as {@link #obtain}; errAuthorizationInvalidRef once closed
     */
    public void extend(Interaction interaction, String... rights) throws AuthorizationException {
        Objects.requireNonNull(interaction, "interaction");
        String[] names = names(rights);
        int flags = kAuthorizationFlagExtendRights
                | (interaction == Interaction.ALLOWED ? kAuthorizationFlagInteractionAllowed : 0);
        int status;
        try {
            status = AuthorizationNatives.copyRights(handle(), names, flags);
        } finally {
            Reference.reachabilityFence(this);
        }
        if (status != 0) {
            throw AuthorizationException.of("obtaining " + String.join(", ", names), status);
        }
    }

    /**
     * Whether the authorization holds a right now, asking no one: a right granted to it and
     * still kept, or one the policy grants without authentication.
     *
     * @param right the right's name
     * @return whether it is held
     * @throws AuthorizationException for a status other than a refusal; errAuthorizationInvalidRef
     *     once closed
     */
    public boolean holds(String right) throws AuthorizationException {
        String[] names = names(new String[] {right});
        int status;
        try {
            status = AuthorizationNatives.copyRights(handle(), names, 0);
        } finally {
            Reference.reachabilityFence(this);
        }
        return switch (status) {
            case 0 -> true;
            case errAuthorizationDenied, errAuthorizationInteractionNotAllowed -> false;
            default -> throw AuthorizationException.of("asking for " + right, status);
        };
    }

    /**
     * Starts a tool as root, as {@link ProcessBuilder#start()} starts a command: the first
     * element is the tool's absolute path, the rest its arguments exactly as given (no shell).
     * The authorization needs {@link #ADMINISTRATOR}; when it does not hold it, it is obtained
     * first with interaction allowed.
     *
     * <p>What the returned {@link Process} gives, and does not: its input stream is the tool's
     * standard output and its output stream the tool's standard input (closing it ends the
     * tool's input); the tool's standard error goes nowhere, so the error stream is empty.
     * {@link Process#waitFor()} and {@link Process#exitValue()} give the tool's exit status, or
     * 128 and the signal that ended it. The tool runs as root in a session of its own, with the
     * environment reset and {@code /} as its directory, so this process cannot signal it:
     * {@link Process#destroy()} closes the tool's standard input and output (its reads end, its
     * writes fail) and does not kill it; {@link Process#pid()} is not supported.
     *
     * @param command the tool's absolute path and its arguments
     * @return the running tool
     * @throws AuthorizationException as {@link #obtain}, or with
     *     errAuthorizationToolEnvironmentError for a path that is not absolute and
     *     errAuthorizationToolExecuteFailure for a tool that could not be started
     * @throws IllegalArgumentException for an empty command
     */
    public Process start(List<String> command) throws AuthorizationException {
        Objects.requireNonNull(command, "command");
        String[] words = command.toArray(new String[0]);
        if (words.length == 0) {
            throw new IllegalArgumentException("the command is empty");
        }
        for (String word : words) {
            Objects.requireNonNull(word, "an element of the command");
        }
        int[] descriptors = new int[2];
        int status;
        try {
            status = AuthorizationNatives.start(handle(), words[0], Arrays.copyOfRange(words, 1, words.length),
                    descriptors);
        } finally {
            Reference.reachabilityFence(this);
        }
        if (status != 0) {
            throw AuthorizationException.of("starting " + words[0], status);
        }
        return new PrivilegedProcess(descriptors[0], descriptors[1]);
    }

    /**
     * Starts a tool as root (see {@link #start(List)}).
     *
     * @param command the tool's absolute path and its arguments
     * @return the running tool
     * @throws AuthorizationException as {@link #start(List)}
     */
    public Process start(String... command) throws AuthorizationException {
        return start(Arrays.asList(Objects.requireNonNull(command, "command")));
    }

    /**
     * The external form: 32 bytes another process of the same user (a helper) turns back into
     * an authorization with {@link #fromExternalForm}, holding the rights this one was granted.
     * Forms cannot be forged, and no other user's process can redeem them; closing this
     * authorization makes its forms worthless.
     *
     * @return a new array of {@link #EXTERNAL_FORM_LENGTH} bytes
     * @throws AuthorizationException when the form cannot be made (no authority daemon:
     *     errAuthorizationExternalizeNotAllowed); errAuthorizationInvalidRef once closed
     */
    public byte[] toExternalForm() throws AuthorizationException {
        int[] status = new int[1];
        byte[] form;
        try {
            form = AuthorizationNatives.makeExternalForm(handle(), status);
        } finally {
            Reference.reachabilityFence(this);
        }
        if (status[0] != 0 || form == null) {
            throw AuthorizationException.of("making the external form", status[0]);
        }
        return form;
    }

    /**
     * The authorization an external form stands for, holding its rights.
     *
     * @param form the {@link #EXTERNAL_FORM_LENGTH} bytes of {@link #toExternalForm()}
     * @return the authorization, to close
     * @throws AuthorizationException with errAuthorizationInternalizeNotAllowed for a form this
     *     user cannot redeem (forged, another user's, or its authorization closed)
     * @throws IllegalArgumentException for a form that is not 32 bytes long
     * @throws NativesUnavailableException when the library cannot be used here
     */
    public static Authorization fromExternalForm(byte[] form) throws QuintaverException {
        Objects.requireNonNull(form, "form");
        if (form.length != EXTERNAL_FORM_LENGTH) {
            throw new IllegalArgumentException("an external form is " + EXTERNAL_FORM_LENGTH + " bytes, not " + form.length);
        }
        NativeLibrary.require();
        int[] handle = new int[1];
        int status = AuthorizationNatives.createFromExternalForm(form, handle);
        if (status != 0) {
            throw AuthorizationException.of("redeeming an external form", status);
        }
        return new Authorization(handle[0]);
    }

    /**
     * Frees the authorization and destroys its rights: they are forgotten, and forms made from
     * it can no longer be redeemed. Tools it started keep running. Closing again does nothing.
     *
     * @throws AuthorizationException when the authority daemon could not be told to drop the
     *     forms (the authorization is freed all the same)
     */
    @Override
    public void close() throws AuthorizationException {
        int closing = held.take();
        // The cleaner has nothing left to do.
        cleanable.clean();
        if (closing == 0) {
            return;
        }
        int status = AuthorizationNatives.free(closing, kAuthorizationFlagDestroyRights);
        if (status != 0) {
            throw AuthorizationException.of("freeing the authorization", status);
        }
    }

    // The handle for a native call; the caller keeps this authorization reachable until the
    // call returns (Reference.reachabilityFence), so the cleaner cannot free it meanwhile.
    private int handle() throws AuthorizationException {
        int handle = held.handle();
        if (handle == 0) {
            throw new AuthorizationException("using a closed authorization", errAuthorizationInvalidRef);
        }
        return handle;
    }

    /** The handle of the reference now, 0 once freed: for the package's tests. */
    int heldHandle() {
        return held.handle();
    }

    private static String[] names(String[] rights) {
        Objects.requireNonNull(rights, "rights");
        String[] names = rights.clone();
        for (String name : names) {
            Keychain.requireText(name, "right");
        }
        return names;
    }
}
