// The main class the authorization tests start in a child JVM as a test user: one request
// through the natives, its statuses printed.
package com.quenlark.util.macos.macosx;

import java.io.FileInputStream;
import java.io.FileDescriptor;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * The child JVM of the authorization tests. Scenarios:
 * <ul>
 * <li>{@code copy FLAGS RIGHT}: a new reference asks for RIGHT with FLAGS ("copy=N"), then for
 * the same right with no flags ("held=N"), which a held right answers without asking again;
 * <li>{@code executeAsRoot TOOL ARG...}: the native's result ("result=N") after its messages;
 * <li>{@code execute TOOL ARG...}: obtains the administrator right, starts the tool through
 * AuthorizationExecuteWithPrivileges with a pipe and prints what the tool wrote ("output=...").
 * </ul>
 */
public final class AuthorizationChild {
    private AuthorizationChild() {}

    public static void main(String[] args) throws IOException {
        MacOSXNativeSecurityRoutines security = new MacOSXNativeSecurityRoutines();
        switch (args[0]) {
            case "copy" -> {
                int flags = Integer.parseInt(args[1]);
                AuthorizationRight[] rights = {new AuthorizationRight(args[2])};
                AuthorizationRef ref = new AuthorizationRef();
                System.out.println("create=" + security.AuthorizationCreate(null, 0, ref));
                System.out.println("copy=" + security.AuthorizationCopyRights(ref, rights, flags));
                System.out.println("held=" + security.AuthorizationCopyRights(ref, rights, 0));
                System.out.println("free=" + security.AuthorizationFree(ref.refID, 0));
            }
            case "executeAsRoot" -> {
                int result = security.executeAsRoot(args[1], Arrays.copyOfRange(args, 2, args.length));
                System.out.println("result=" + result);
            }
            case "execute" -> {
                AuthorizationRef ref = new AuthorizationRef();
                AuthorizationRight[] admin = {new AuthorizationRight("system.privilege.admin")};
                System.out.println("create=" + security.AuthorizationCreate(admin, 3, ref));
                PipeDescriptor pipe = new PipeDescriptor();
                int status = security.AuthorizationExecuteWithPrivileges(ref, args[1], 0,
                        Arrays.copyOfRange(args, 2, args.length), pipe);
                System.out.println("execute=" + status);
                if (status == 0) {
                    System.out.println("output=" + readAll(pipe.fd));
                }
            }
            default -> throw new IllegalArgumentException(args[0]);
        }
        System.out.flush();
    }

    // What the tool writes until it closes its end, through the descriptor the native gave.
    private static String readAll(int fd) throws IOException {
        FileDescriptor descriptor = new FileDescriptor();
        try {
            var field = FileDescriptor.class.getDeclaredField("fd");
            field.setAccessible(true);
            field.setInt(descriptor, fd);
        } catch (ReflectiveOperationException e) {
            throw new IOException(e);
        }
        try (FileInputStream in = new FileInputStream(descriptor)) {
            return new String(in.readAllBytes(), StandardCharsets.UTF_8);
        }
    }
}
