// SPDX-License-Identifier: Apache-2.0
// The tour's sudo command: a tool started as root through an authorization of the Java API,
// its output read from the Process it gives, its exit status the command's.
package com.quenlark.quintaver.tour;

import com.quenlark.quintaver.Authorization;
import com.quenlark.quintaver.AuthorizationException;
import com.quenlark.quintaver.QuintaverException;
import com.quenlark.util.macos.macosx.AuthorizationStatus;
import java.io.IOException;
import java.io.InputStream;
import java.util.List;

/** {@code quintaver sudo TOOL ARGS...}: runs TOOL as root and shows what it writes. */
final class SudoCommand implements Command {
    @Override
    public String name() {
        return "sudo";
    }

    @Override
    public String usage() {
        return "TOOL [ARGS...]";
    }

    @Override
    public String summary() {
        return "obtain system.privilege.admin and run TOOL (absolute path) as root, output piped";
    }

    @Override
    public int run(List<String> args) throws Failure {
        if (args.isEmpty()) {
            throw Failure.usage(this);
        }
        Authorization authorization;
        try {
            authorization = Authorization.obtain(Authorization.Interaction.ALLOWED, Authorization.ADMINISTRATOR);
        } catch (QuintaverException e) {
            throw failure(Authorization.ADMINISTRATOR, e);
        }
        try {
            Process tool;
            try {
                tool = authorization.start(args);
            } catch (AuthorizationException e) {
                throw failure(args.get(0), e);
            }
            tool.getOutputStream().close();
            copyToStandardOutput(tool.getInputStream());
            return tool.waitFor();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new Failure("interrupted waiting for " + args.get(0));
        } catch (IOException e) {
            throw new Failure("reading the tool's output: " + e.getMessage());
        } finally {
            try {
                authorization.close();
            } catch (AuthorizationException e) {
                // the daemon could not be told to drop the rights; the tool ran all the same
            }
        }
    }

    private static Failure failure(String what, QuintaverException e) {
        int status = AuthCommand.statusOf(e);
        return new Failure(what + ": " + AuthorizationStatus.nameOf(status) + " (" + status + ")");
    }

    private static void copyToStandardOutput(InputStream in) throws IOException {
        try (in) {
            byte[] buffer = new byte[8192];
            for (int n; (n = in.read(buffer)) > 0;) {
                System.out.write(buffer, 0, n);
            }
            System.out.flush();
        }
    }
}
