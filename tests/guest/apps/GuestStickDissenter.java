// SPDX-License-Identifier: Apache-2.0
// The guest's USB stick suite's second application: a Java program of the session user that
// watches the disks through the library and refuses every request to unmount the disk whose
// volume carries LABEL (an application whose files there are open, say), allowing the rest.
// Says "ready pid=PID" once it watches and "refused unmount ID" for each refusal, one line
// each; ends after GUEST_APP_SECONDS (300) or when stopped.
//   java -cp quintaver.jar:apps.jar GuestStickDissenter LABEL
import com.quenlark.quintaver.Disk;
import com.quenlark.quintaver.DiskAnswer;
import com.quenlark.quintaver.DiskListener;
import com.quenlark.quintaver.DiskWatcher;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;

public final class GuestStickDissenter {
    /** EBUSY: the refusal's code, which the requester gets as its status. */
    private static final int BUSY = 16;

    private GuestStickDissenter() {}

    public static void main(String[] args) throws Exception {
        if (args.length != 1) {
            System.err.println("usage: GuestStickDissenter LABEL");
            return;
        }
        String label = args[0];
        Map<String, String> labels = new ConcurrentHashMap<>();
        DiskListener listener = new DiskListener() {
            @Override
            public void diskAppeared(Disk disk) {
                labels.put(disk.id(), disk.volumeName());
            }

            @Override
            public void disksListed() {
                GuestStickApp.say("ready pid=" + ProcessHandle.current().pid());
            }

            @Override
            public DiskAnswer unmountRequested(String disk) {
                if (!label.equals(labels.get(disk))) {
                    return DiskAnswer.ALLOW;
                }
                GuestStickApp.say("refused unmount " + disk);
                return DiskAnswer.refuse(BUSY);
            }
        };
        long seconds = Long.parseLong(System.getenv().getOrDefault("GUEST_APP_SECONDS", "300"));
        try (DiskWatcher watcher = DiskWatcher.start(listener)) {
            if (!watcher.isOpen()) {
                GuestStickApp.say("not watching");
            }
            Thread.sleep(seconds * 1000);
        }
    }
}
