// The tour's sudo command: a tool started as root through Authorization Services, its output
// read through the pipe the natives hand back.
package com.quenlark.quintaver.tour;

import com.quenlark.util.macos.macosx.AuthorizationRef;
import com.quenlark.util.macos.macosx.AuthorizationRight;
import com.quenlark.util.macos.macosx.AuthorizationStatus;
import com.quenlark.util.macos.macosx.MacOSXNativeSecurityRoutines;
import com.quenlark.util.macos.macosx.PipeDescriptor;
import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.IOException;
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
        MacOSXNativeSecurityRoutines security = new MacOSXNativeSecurityRoutines();
        AuthorizationRef ref = new AuthorizationRef();
        AuthorizationRight[] admin = {new AuthorizationRight(MacOSXNativeSecurityRoutines.kAuthorizationRightExecute)};
        int status = security.AuthorizationCreate(admin,
                MacOSXNativeSecurityRoutines.kAuthorizationFlagInteractionAllowed
                        | MacOSXNativeSecurityRoutines.kAuthorizationFlagExtendRights, ref);
        if (status != 0) {
            throw new Failure("system.privilege.admin: " + AuthorizationStatus.nameOf(status) + " (" + status + ")");
        }
        try {
            PipeDescriptor pipe = new PipeDescriptor();
            status = security.AuthorizationExecuteWithPrivileges(ref, args.get(0), 0,
                    args.subList(1, args.size()).toArray(new String[0]), pipe);
            if (status != 0) {
                throw new Failure(args.get(0) + ": " + AuthorizationStatus.nameOf(status) + " (" + status + ")");
            }
            copyToStandardOutput(pipe.fd);
            return 0;
        } finally {
            security.AuthorizationFree(ref.refID, MacOSXNativeSecurityRoutines.kAuthorizationFlagDefaults);
        }
    }

    // The descriptor is the caller's to read and close; a FileInputStream on it does both. The
    // launcher opens java.io to the tour so that the stream can be made on a bare descriptor.
    private static void copyToStandardOutput(int fd) throws Failure {
        FileDescriptor descriptor = new FileDescriptor();
        try {
            var field = FileDescriptor.class.getDeclaredField("fd");
            field.setAccessible(true);
            field.setInt(descriptor, fd);
        } catch (ReflectiveOperationException | RuntimeException e) {
            throw new Failure("cannot read the tool's pipe (run with --add-opens=java.base/java.io=ALL-UNNAMED): " + e);
        }
        try (FileInputStream in = new FileInputStream(descriptor)) {
            byte[] buffer = new byte[8192];
            for (int n; (n = in.read(buffer)) > 0;) {
                System.out.write(buffer, 0, n);
            }
            System.out.flush();
        } catch (IOException e) {
            throw new Failure("reading the tool's output: " + e.getMessage());
        }
    }
}
