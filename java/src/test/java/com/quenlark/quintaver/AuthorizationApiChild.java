// SPDX-License-Identifier: Apache-2.0
// What AuthorizationApiTest runs in a child JVM as a test user: one use of the Authorization
// API, its outcome printed as key=value lines.
package com.quenlark.quintaver;

import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.HexFormat;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * {@code obtain ALLOWED|NOT_ALLOWED RIGHT}, {@code start INPUT TOOL ARGS...} (INPUT written to
 * the tool's standard input, then closed; "-" keeps it open until the tool's output ends),
 * {@code form}: a form made, redeemed here, used for a start, and redeemed again once closed.
 */
public final class AuthorizationApiChild {
    private AuthorizationApiChild() {}

    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "obtain" -> obtain(Authorization.Interaction.valueOf(args[1]), args[2]);
            case "start" -> start(args[1], Arrays.asList(args).subList(2, args.length));
            case "form" -> form();
            default -> throw new IllegalArgumentException(args[0]);
        }
        System.out.flush();
    }

    static String outcome(AuthorizationException e) {
        return e.getClass().getSimpleName() + " " + e.status().orElseThrow().code();
    }

    static void obtain(Authorization.Interaction interaction, String right) throws Exception {
        try (Authorization auth = Authorization.obtain(interaction, right)) {
            System.out.println("obtain=granted");
            System.out.println("holds=" + auth.holds(right));
        } catch (AuthorizationException e) {
            System.out.println("obtain=" + outcome(e));
        }
    }

    static void start(String input, List<String> command) throws Exception {
        try (Authorization auth = Authorization.obtain(Authorization.Interaction.ALLOWED, Authorization.ADMINISTRATOR)) {
            Process tool = auth.start(command);
            OutputStream in = tool.getOutputStream();
            if (!input.equals("-")) {
                in.write(input.getBytes(StandardCharsets.UTF_8));
                in.close();
            }
            // A tool waiting for its input is running, and says so.
            System.out.println("alive=" + tool.isAlive());
            String output = new String(tool.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            System.out.println("output=" + output.replace("\n", "|"));
            System.out.println("ended=" + tool.waitFor(60, TimeUnit.SECONDS));
            System.out.println("exit=" + tool.exitValue());
            System.out.println("error=" + tool.getErrorStream().read());
        } catch (AuthorizationException e) {
            System.out.println("start=" + outcome(e));
        }
    }

    static void form() throws Exception {
        byte[] form;
        try (Authorization auth = Authorization.obtain(Authorization.Interaction.ALLOWED, Authorization.ADMINISTRATOR)) {
            form = auth.toExternalForm();
            System.out.println("length=" + form.length);
            try (Authorization redeemed = Authorization.fromExternalForm(form)) {
                Process id = redeemed.start("/usr/bin/id", "-u");
                System.out.println("output=" + new String(id.getInputStream().readAllBytes(), StandardCharsets.UTF_8).strip());
                System.out.println("exit=" + id.waitFor());
            }
        }
        // Closed: its rights destroyed, the form is worth nothing.
        try {
            Authorization.fromExternalForm(form).close();
            System.out.println("after-close=redeemed " + HexFormat.of().formatHex(form));
        } catch (AuthorizationException e) {
            System.out.println("after-close=" + outcome(e));
        }
    }
}
