// SPDX-License-Identifier: Apache-2.0
// The main class the authorization tests start in a child JVM as a test user: one request
// through the natives, its statuses printed.
package com.quenlark.util.macos.macosx;

import java.io.FileInputStream;
import java.io.FileDescriptor;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.HexFormat;

/**
 * The child JVM of the authorization tests. Scenarios:
 * <ul>
 * <li>{@code copy FLAGS RIGHT}: a new reference asks for RIGHT with FLAGS ("copy=N"), then for
 * the same right with no flags ("held=N"), which a held right answers without asking again;
 * <li>{@code executeAsRoot TOOL ARG...}: the native's result ("result=N") after its messages;
 * <li>{@code execute TOOL ARG...}: obtains the administrator right, starts the tool through
 * AuthorizationExecuteWithPrivileges with a pipe and prints what the tool wrote ("output=...");
 * <li>{@code makeForm RIGHT}: obtains RIGHT and prints its external form ("form=HEX");
 * <li>{@code redeem HEX [TOOL ARG...]}: a reference from the form ("redeem=N"), then, when a
 * tool is named, starts it with that reference as {@code execute} does.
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
                execute(security, ref, Arrays.copyOfRange(args, 1, args.length));
            }
            case "makeForm" -> {
                AuthorizationRef ref = new AuthorizationRef();
                AuthorizationRight[] rights = {new AuthorizationRight(args[1])};
                System.out.println("create=" + security.AuthorizationCreate(rights, 3, ref));
                AuthorizationExternalForm form = new AuthorizationExternalForm();
                System.out.println("make=" + security.AuthorizationMakeExternalForm(ref, form));
                System.out.println("length=" + form.externalFormBytes.length);
                System.out.println("form=" + HexFormat.of().formatHex(form.externalFormBytes));
            }
            case "redeem" -> {
                AuthorizationExternalForm form = new AuthorizationExternalForm();
                form.externalFormBytes = HexFormat.of().parseHex(args[1]);
                AuthorizationRef ref = new AuthorizationRef();
                System.out.println("redeem=" + security.AuthorizationCreateFromExternalForm(form, ref));
                if (args.length > 2) {
                    execute(security, ref, Arrays.copyOfRange(args, 2, args.length));
                }
            }
            default -> throw new IllegalArgumentException(args[0]);
        }
        System.out.flush();
    }

    // Starts tool[0] with the rest as its arguments and prints what it wrote through the pipe.
    private static void execute(MacOSXNativeSecurityRoutines security, AuthorizationRef ref, String[] tool)
            throws IOException {
        PipeDescriptor pipe = new PipeDescriptor();
        int status = security.AuthorizationExecuteWithPrivileges(ref, tool[0], 0,
                Arrays.copyOfRange(tool, 1, tool.length), pipe);
        System.out.println("execute=" + status);
        if (status == 0) {
            System.out.println("output=" + readAll(pipe.fd));
        }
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
        // Read in a loop: readAllBytes would ask a socket for its position.
        try (FileInputStream in = new FileInputStream(descriptor)) {
            var bytes = new java.io.ByteArrayOutputStream();
            byte[] buffer = new byte[4096];
            for (int n; (n = in.read(buffer)) > 0;) {
                bytes.write(buffer, 0, n);
            }
            return bytes.toString(StandardCharsets.UTF_8).strip();
        }
    }
}
