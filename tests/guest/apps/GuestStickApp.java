// SPDX-License-Identifier: Apache-2.0
// The guest's USB stick suite's application: a Java program that watches the disks through the
// library and acts on them as the commands on its standard input say, one a line, each naming a
// stick by its volume's label. It says every disk event as it happens and the outcome of each
// command, one line each on standard output:
//   appeared ID TYPE LABEL ejectable=B whole=B     a disk there or plugged in ("-" for no label)
//   listed                                         every disk there at the start has been told
//   changed ID mount=PATH                          mounted or unmounted ("" for not mounted)
//   unmount-done ID status=N requester=PID|none    an unmount done or refused, by anyone
//   eject-done ID status=N requester=PID|none      an eject done or refused; a disk that went
//                                                  away without one: status 0, requester none
//   ok COMMAND LABEL [WHAT]    / failed COMMAND LABEL EXCEPTION-CLASS MESSAGE
// Commands (each waits at most 120 s for the stick to be there):
//   mount LABEL      through the disk arbitration daemon; ok gives the mount point
//   write LABEL      a file written on the mounted stick and read back; ok gives its path
//   unmount LABEL    ok, or failed with DiskRefusedByApplicationException pid=PID program=PATH
//   eject LABEL      the stick's drive ejected (its volumes unmounted first)
//   alias LABEL      an alias made to the file write wrote (the stick mounted)
//   resolve LABEL    that alias resolved with the flag that lets it mount the volume; ok gives
//                    the resolver's result and the file's path
//   quit
// A refused request's failure names the refusing application's process and program.
//   java -cp quintaver.jar:apps.jar GuestStickApp < commands
import com.quenlark.quintaver.Disk;
import com.quenlark.quintaver.DiskListener;
import com.quenlark.quintaver.DiskOutcome;
import com.quenlark.quintaver.DiskRefusedByApplicationException;
import com.quenlark.quintaver.DiskWatcher;
import com.quenlark.quintaver.Disks;
import com.quenlark.util.macos.macosx.AliasRecord;
import com.quenlark.util.macos.macosx.FSRef;
import com.quenlark.util.macos.macosx.MacOSXNativeAliasManagerRoutines;
import com.quenlark.util.macos.macosx.MacOSXNativeFileManagerRoutines;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HashMap;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.TimeUnit;

public final class GuestStickApp {
    private static final long WAIT_SECONDS = 120;

    /** The disk id of each label told so far; removed when the disk goes. */
    private final Map<String, String> disks = new ConcurrentHashMap<>();
    private final Map<String, Path> mounted = new HashMap<>();
    private final Map<String, Path> written = new HashMap<>();
    private final Map<String, AliasRecord> aliases = new HashMap<>();
    private final MacOSXNativeAliasManagerRoutines aliasManager = new MacOSXNativeAliasManagerRoutines();
    private final MacOSXNativeFileManagerRoutines fileManager = new MacOSXNativeFileManagerRoutines();

    private GuestStickApp() {}

    static synchronized void say(String line) {
        System.out.println(line);
        System.out.flush();
    }

    private static String requester(DiskOutcome outcome) {
        return outcome.requester().isPresent() ? Long.toString(outcome.requester().getAsLong()) : "none";
    }

    private final DiskListener listener = new DiskListener() {
        @Override
        public void diskAppeared(Disk disk) {
            if (!disk.volumeName().isEmpty()) {
                disks.put(disk.volumeName(), disk.id());
            }
            say("appeared " + disk.id() + " " + disk.fileSystemType() + " "
                + (disk.volumeName().isEmpty() ? "-" : disk.volumeName())
                + " ejectable=" + disk.ejectable() + " whole=" + disk.whole());
        }

        @Override
        public void disksListed() {
            say("listed");
        }

        @Override
        public void diskChanged(String disk, String mountPoint, String volumeName) {
            say("changed " + disk + " mount=" + mountPoint);
        }

        @Override
        public void unmounted(String disk, DiskOutcome outcome) {
            say("unmount-done " + disk + " status=" + outcome.status() + " requester=" + requester(outcome));
        }

        @Override
        public void ejected(String disk, DiskOutcome outcome) {
            if (outcome.done()) {
                disks.values().remove(disk);
            }
            say("eject-done " + disk + " status=" + outcome.status() + " requester=" + requester(outcome));
        }
    };

    /** The disk id of the stick labelled so, waited for. */
    private String diskOf(String label) throws InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(WAIT_SECONDS);
        while (System.nanoTime() < deadline) {
            String id = disks.get(label);
            if (id != null) {
                return id;
            }
            Thread.sleep(100);
        }
        throw new IllegalStateException("no disk labelled " + label + " within " + WAIT_SECONDS + " s");
    }

    private static <T> T await(java.util.concurrent.CompletableFuture<T> request) throws Exception {
        try {
            return request.get(WAIT_SECONDS, TimeUnit.SECONDS);
        } catch (ExecutionException e) {
            throw e.getCause() instanceof Exception cause ? cause : e;
        }
    }

    /** What a command did, for its ok line. */
    private String run(String command, String label) throws Exception {
        switch (command) {
            case "mount": {
                Path where = await(Disks.mount(diskOf(label)));
                mounted.put(label, where);
                return where.toString();
            }
            case "write": {
                Path where = mounted.get(label);
                if (where == null) {
                    throw new IllegalStateException(label + " was not mounted here");
                }
                Path file = where.resolve("written-by-" + System.getProperty("user.name") + ".txt");
                String text = "hello from the session on " + label + "\n";
                Files.writeString(file, text, StandardCharsets.UTF_8);
                if (!Files.readString(file, StandardCharsets.UTF_8).equals(text)) {
                    throw new IllegalStateException("read back something else from " + file);
                }
                written.put(label, file);
                return file.toString();
            }
            case "unmount":
                await(Disks.unmount(diskOf(label)));
                return "";
            case "eject":
                await(Disks.eject(diskOf(label)));
                return "";
            case "alias": {
                Path file = written.get(label);
                if (file == null) {
                    throw new IllegalStateException("nothing written on " + label);
                }
                FSRef ref = new FSRef();
                int status = fileManager.FSPathMakeRef(file.toString(), ref, false);
                AliasRecord alias = new AliasRecord();
                if (status == 0) {
                    status = aliasManager.FSNewAlias(null, ref, alias);
                }
                if (status != 0) {
                    throw new IllegalStateException("no alias to " + file + ": " + status);
                }
                aliases.put(label, alias);
                return file.toString();
            }
            case "resolve": {
                AliasRecord alias = aliases.get(label);
                if (alias == null) {
                    throw new IllegalStateException("no alias made on " + label);
                }
                FSRef found = new FSRef();
                int result = aliasManager.FSResolveAliasWithMountFlags(null, alias, found,
                        MacOSXNativeAliasManagerRoutines.kARMMountVol | MacOSXNativeAliasManagerRoutines.kARMNoUI);
                if (result < 0) {
                    throw new IllegalStateException("the alias did not resolve: " + result);
                }
                return result + " " + fileManager.FSRefMakePath(found);
            }
            default:
                throw new IllegalArgumentException("no command " + command);
        }
    }

    private static String failure(Exception e) {
        String named = "";
        if (e instanceof DiskRefusedByApplicationException refused) {
            named = " pid=" + refused.pid() + " program=" + refused.program().orElse("?");
        }
        return e.getClass().getSimpleName() + named + " " + e.getMessage();
    }

    private void serve() throws Exception {
        try (DiskWatcher watcher = DiskWatcher.start(listener);
             BufferedReader commands = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8))) {
            say(watcher.isOpen() ? "watching pid=" + ProcessHandle.current().pid() : "not watching");
            for (String line; (line = commands.readLine()) != null; ) {
                String[] words = line.trim().split("\\s+", 2);
                if (words[0].equals("quit")) {
                    break;
                }
                if (words.length != 2) {
                    say("failed " + line + " IllegalArgumentException a command names a label");
                    continue;
                }
                try {
                    String did = run(words[0], words[1]);
                    say("ok " + words[0] + " " + words[1] + (did.isEmpty() ? "" : " " + did));
                } catch (Exception e) {
                    say("failed " + words[0] + " " + words[1] + " " + failure(e));
                }
            }
        }
    }

    public static void main(String[] args) throws Exception {
        new GuestStickApp().serve();
    }
}
