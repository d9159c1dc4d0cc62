// The tour's auth command: asks polkit for one right through an authorization reference.
package com.quenlark.quintaver.tour;

import com.quenlark.util.macos.macosx.AuthorizationRef;
import com.quenlark.util.macos.macosx.AuthorizationRight;
import com.quenlark.util.macos.macosx.AuthorizationStatus;
import com.quenlark.util.macos.macosx.MacOSXNativeSecurityRoutines;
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
        MacOSXNativeSecurityRoutines security = new MacOSXNativeSecurityRoutines();
        AuthorizationRef ref = new AuthorizationRef();
        int status = security.AuthorizationCreate(null, MacOSXNativeSecurityRoutines.kAuthorizationFlagDefaults, ref);
        if (status == 0) {
            AuthorizationRight[] rights = {new AuthorizationRight(args.get(0))};
            status = security.AuthorizationCopyRights(ref, rights,
                    MacOSXNativeSecurityRoutines.kAuthorizationFlagInteractionAllowed
                            | MacOSXNativeSecurityRoutines.kAuthorizationFlagExtendRights);
            security.AuthorizationFree(ref.refID, MacOSXNativeSecurityRoutines.kAuthorizationFlagDefaults);
        }
        System.out.println(args.get(0) + ": " + AuthorizationStatus.nameOf(status) + " (" + status + ")");
        return status == 0 ? 0 : 1;
    }
}
