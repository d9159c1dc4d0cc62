// SPDX-License-Identifier: Apache-2.0
// The guest's USB stick suite's application: a Java program of the test user in the active
// session that waits for the disk whose volume carries LABEL (there already or plugged in),
// mounts it through the library (the disk arbitration daemon, no password asked), writes a file
// on it, and ejects it. Says each step on standard output, one line each; ends with status 1
// on the first step that fails, saying why.
//   java -cp quintaver.jar:apps.jar GuestStickApp LABEL
import com.quenlark.quintaver.Disk;
import com.quenlark.quintaver.DiskListener;
import com.quenlark.quintaver.DiskWatcher;
import com.quenlark.quintaver.Disks;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;

public final class GuestStickApp {
    private static final long WAIT_SECONDS = 120;

    private GuestStickApp() {}

    private static void say(String line) {
        System.out.println(line);
        System.out.flush();
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 1) {
            System.err.println("usage: GuestStickApp LABEL");
            System.exit(64);
        }
        String label = args[0];
        CompletableFuture<Disk> stick = new CompletableFuture<>();
        DiskListener listener = new DiskListener() {
            @Override
            public void diskAppeared(Disk disk) {
                if (disk.volumeName().equals(label)) {
                    stick.complete(disk);
                }
            }
        };
        try (DiskWatcher watcher = DiskWatcher.start(listener)) {
            say(watcher.isOpen() ? "watching" : "not watching");
            Disk disk = stick.get(WAIT_SECONDS, TimeUnit.SECONDS);
            say("appeared " + disk.id() + " " + disk.fileSystemType() + " ejectable=" + disk.ejectable());
            Path where = Disks.mount(disk.id()).get(WAIT_SECONDS, TimeUnit.SECONDS);
            say("mounted " + where);
            Path file = where.resolve("written-by-" + System.getProperty("user.name") + ".txt");
            Files.writeString(file, "hello from the session\n", StandardCharsets.UTF_8);
            say("wrote " + file);
            Disks.eject(disk.id()).get(WAIT_SECONDS, TimeUnit.SECONDS);
            say("ejected " + disk.id());
        } catch (Exception e) {
            say("failed " + e);
            System.exit(1);
        }
    }
}
