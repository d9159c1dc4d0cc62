// SPDX-License-Identifier: Apache-2.0
// Authorization costs through the natives, as a user whom a polkit rule allows without a
// prompt: a right already held, a first grant, and a tool started as root against pkexec.
package com.quenlark.bench;

import com.quenlark.util.macos.macosx.AuthorizationRef;
import com.quenlark.util.macos.macosx.AuthorizationRight;
import com.quenlark.util.macos.macosx.MacOSXNativeSecurityRoutines;
import com.quenlark.util.macos.macosx.PipeDescriptor;
import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.concurrent.TimeUnit;

/**
 * Run as root with polkitd answering and the project's policy installed (as
 * tests/Security/polkit-fixture leaves the machine): makes the user qvauth-bench and a rule
 * that grants it the administrator right, one named right and pkexec without a prompt, starts
 * a private authorityd, and measures in a child JVM of that user. Everything made is removed.
 */
final class AuthorizationBench implements Benchmark {
    static final String USER = "qvauth-bench";
    static final Path RULES = Path.of("/etc/polkit-1/rules.d/49-quintaver-bench-only.rules");
    static final String ADMIN = "system.privilege.admin";
    static final String NAMED = "com.quenlark.bench.allowed";

    @Override
    public String name() {
        return "auth";
    }

    @Override
    public void run() throws Exception {
        if (!"root".equals(System.getProperty("user.name"))
                || run("pkaction", "--action-id", "com.quenlark.quintaver.authorization.admin") != 0
                || !Files.isExecutable(Path.of("/usr/bin/pkexec"))) {
            System.out.println("auth: skipped, needs root, polkitd with the project's policy installed, and pkexec");
            return;
        }
        String libdir = System.getProperty("java.library.path").split(":")[0];
        Path bin = Path.of(libdir).getParent().resolve("bin");
        run("userdel", "--force", "--remove", USER);
        if (run("useradd", "--create-home", USER) != 0) {
            System.out.println("auth: skipped, cannot make the user " + USER);
            return;
        }
        // The user, the rule, the daemon and the directory it works in go whatever happens.
        try (ScratchDirectory scratch = new ScratchDirectory("auth-bench")) {
            Path dir = scratch.path();
            Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxr-xr-x"));
            Path socket = dir.resolve("authority.sock");
            Process daemon = null;
            try {
                Files.writeString(RULES, "// Test-only: the authorization benchmark's user, removed after the run.\n"
                        + "polkit.addRule(function(action, subject) {\n"
                        + "    if (subject.user != \"" + USER + "\") return polkit.Result.NOT_HANDLED;\n"
                        + "    if (action.id == \"com.quenlark.quintaver.authorization.admin\" ||\n"
                        + "        action.id == \"org.freedesktop.policykit.exec\" ||\n"
                        + "        (action.id == \"com.quenlark.quintaver.authorization.right\" &&\n"
                        + "         action.lookup(\"right\") == \"" + NAMED + "\"))\n"
                        + "        return polkit.Result.YES;\n"
                        + "});\n");
                Thread.sleep(2000); // polkitd reads the rules again when it notices them
                daemon = new ProcessBuilder(bin.resolve("authorityd").toString(), "--socket", socket.toString())
                        .redirectErrorStream(true).redirectOutput(dir.resolve("authorityd.log").toFile()).start();
                for (int i = 0; i < 200 && !Files.exists(socket); i++) {
                    Thread.sleep(10);
                }
                ProcessBuilder child = new ProcessBuilder("setpriv", "--reuid=" + USER, "--regid=" + USER,
                        "--init-groups", "setsid", "--wait", System.getProperty("java.home") + "/bin/java",
                        // No /tmp/hsperfdata_<user> left behind by the user's JVM.
                        "-XX:-UsePerfData", "--add-opens=java.base/java.io=ALL-UNNAMED",
                        "-Djava.library.path=" + System.getProperty("java.library.path"), "-cp",
                        System.getProperty("java.class.path"), AuthorizationBench.class.getName())
                        .inheritIO().directory(dir.toFile());
                child.environment().put("QUINTAVER_AUTHORITY_SOCKET", socket.toString());
                child.environment().remove("QUINTAVER_ASKPASS");
                child.start().waitFor();
            } finally {
                if (daemon != null) {
                    daemon.destroy();
                    daemon.waitFor(10, TimeUnit.SECONDS);
                }
            }
        } finally {
            Files.deleteIfExists(RULES);
            run("userdel", "--force", "--remove", USER);
        }
    }

    private static int run(String... command) throws IOException, InterruptedException {
        Process p = new ProcessBuilder(command).redirectErrorStream(true)
                .redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
        return p.waitFor();
    }

    /** The child JVM, as the benchmark's user. */
    public static void main(String[] args) throws Exception {
        MacOSXNativeSecurityRoutines security = new MacOSXNativeSecurityRoutines();
        AuthorizationRight[] admin = {new AuthorizationRight(ADMIN)};
        AuthorizationRight[] named = {new AuthorizationRight(NAMED)};
        AuthorizationRef held = new AuthorizationRef();
        check(security.AuthorizationCreate(admin, 3, held), "granting " + ADMIN);
        check(security.AuthorizationCopyRights(held, named, 3), "granting " + NAMED);

        Harness.table("AuthorizationCopyRights: a right held, and a first grant by a polkit rule (no prompt)")
                .add("held " + ADMIN + " (no polkit)", () -> check(security.AuthorizationCopyRights(held, admin, 3), "held"))
                .add("first grant " + ADMIN, () -> firstGrant(security, admin))
                .add("first grant " + NAMED + " (via authorityd)", () -> firstGrant(security, named))
                .note("a first grant: AuthorizationCreate, AuthorizationCopyRights (flags 3), AuthorizationFree")
                .print();

        Harness.table("/bin/true as root, to its end, under the same rule")
                .add("AuthorizationExecuteWithPrivileges", () -> {
                    PipeDescriptor pipe = new PipeDescriptor();
                    check(security.AuthorizationExecuteWithPrivileges(held, "/bin/true", 0, null, pipe), "execute");
                    drain(pipe.fd); // the tool's end closes when it exits
                })
                .add("pkexec /bin/true", () -> {
                    Process p = new ProcessBuilder("/usr/bin/pkexec", "/bin/true")
                            .redirectErrorStream(true).redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
                    p.getOutputStream().close();
                    check(p.waitFor(), "pkexec");
                })
                .note("the native's figure includes reading its pipe until the tool's end closes")
                .print();
        security.AuthorizationFree(held.refID, 0);
    }

    private static void firstGrant(MacOSXNativeSecurityRoutines security, AuthorizationRight[] rights) {
        AuthorizationRef ref = new AuthorizationRef();
        check(security.AuthorizationCreate(null, 0, ref), "create");
        check(security.AuthorizationCopyRights(ref, rights, 3), "first grant");
        security.AuthorizationFree(ref.refID, 0);
    }

    private static void check(int status, String what) {
        if (status != 0) {
            throw new IllegalStateException(what + ": status " + status);
        }
    }

    private static void drain(int fd) throws Exception {
        FileDescriptor descriptor = new FileDescriptor();
        var field = FileDescriptor.class.getDeclaredField("fd");
        field.setAccessible(true);
        field.setInt(descriptor, fd);
        try (FileInputStream in = new FileInputStream(descriptor)) {
            byte[] buffer = new byte[256];
            while (in.read(buffer) > 0) {
                Harness.sink++;
            }
        }
    }
}
