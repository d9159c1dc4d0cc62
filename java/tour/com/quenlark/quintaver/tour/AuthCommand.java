// SPDX-License-Identifier: Apache-2.0
// The tour's auth command: asks polkit for one right through an authorization of the Java API.
package com.quenlark.quintaver.tour;

import com.quenlark.quintaver.Authorization;
import com.quenlark.quintaver.AuthorizationException;
import com.quenlark.quintaver.QuintaverException;
import com.quenlark.util.macos.macosx.AuthorizationStatus;
import java.util.List;

/** {@code quintaver auth RIGHT}: asks for a right, the user authenticating if polkit wants it. */
final class AuthCommand implements Command {
    @Override
    public String name() {
        return "auth";
    }

    @Override
    public String usage() {
        return "RIGHT";
    }

    @Override
    public String summary() {
        return "ask polkit for a right (e.g. system.privilege.admin) and print the status";
    }

    @Override
    public int run(List<String> args) throws Failure {
        if (args.size() != 1) {
            throw Failure.usage(this);
        }
        int status = 0;
        try {
            Authorization.obtain(Authorization.Interaction.ALLOWED, args.get(0)).close();
        } catch (QuintaverException e) {
            status = statusOf(e);
        }
        System.out.println(args.get(0) + ": " + AuthorizationStatus.nameOf(status) + " (" + status + ")");
        return status == 0 ? 0 : 1;
    }

    /** The status a failure carries, as the tour prints it. */
    static int statusOf(QuintaverException e) {
        return e.status().map(s -> s.code()).orElse(AuthorizationStatus.errAuthorizationInternal);
    }
}
