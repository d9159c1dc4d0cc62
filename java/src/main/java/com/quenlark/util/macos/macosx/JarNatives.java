// SPDX-License-Identifier: Apache-2.0
// The native libraries quintaver.jar carries: extracted once per version into a private folder of
// the user's cache (or of a runtime or temporary folder when the cache is unusable or other users
// can change it), checked against the jar's SHA-256 sums and loaded.
package com.quenlark.util.macos.macosx;

import com.sun.security.auth.module.UnixSystem;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;
import java.util.Set;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;

/**
 * Extracts and checks the jar's native libraries; see {@link QuintaverLibrary}. Everything is
 * loaded from a folder whose path, from the file-system root down, no other user can change
 * ({@link TrustedFolder}): the checks made here then hold for the paths System.load and the
 * dynamic loader ({@code $ORIGIN}) open afterwards.
 */
final class JarNatives {
    /** The jar's folder of native libraries for this machine. */
    static final String RESOURCE_FOLDER = "/META-INF/native/linux-" + System.getProperty("os.arch") + "/";
    /** The index in that folder: "sha256  file name" a line, libQuintaver first. */
    static final String INDEX = "libraries.sha256";

    private static final Pattern INDEX_LINE = Pattern.compile("([0-9a-f]{64})  (lib[A-Za-z0-9_.+-]+\\.so)");
    private static final Set<PosixFilePermission> OWNER_ONLY = PosixFilePermissions.fromString("rwx------");
    private static final Set<PosixFilePermission> READ_ONLY = PosixFilePermissions.fromString("r-x------");
    private static final int VERSION_HEX_DIGITS = 32;
    /** How many times a version is extracted while other processes keep removing it. */
    private static final int EXTRACTION_ATTEMPTS = 5;

    /** One library of the index. */
    private record Entry(String name, String sha256) {}

    private JarNatives() {}

    /**
     * Loads libQuintaver from the jar's copies, from the first place where they can be
     * extracted, pass the checks and be run, and gives the path it was loaded by. A place that
     * cannot be used (not trusted, not writable, full, on a file system that runs no code) is
     * passed over for the next; a library that fails the checks, or that needs what no place
     * can give (a system library), ends the search with an {@link UnsatisfiedLinkError}.
     */
    static Path load() {
        byte[] index = resource(INDEX);
        if (index == null) {
            throw new UnsatisfiedLinkError("lib" + QuintaverLibrary.NAME + ".so is not on java.library.path ("
                    + System.getProperty("java.library.path") + ") and the jar carries no natives for "
                    + RESOURCE_FOLDER + ": set " + QuintaverLibrary.LIBRARY_PATH_PROPERTY
                    + " to a folder that holds it and its frameworks");
        }
        List<Entry> entries = parse(index);
        List<String> names = entries.stream().map(Entry::name).toList();
        String version = sha256(index).substring(0, VERSION_HEX_DIGITS);
        long user = currentUser();
        List<String> passedOver = new ArrayList<>();
        for (Place place : places(user)) {
            if (place.root() == null) {
                passedOver.add(place.problem());
                continue;
            }
            Path base;
            try {
                base = TrustedFolder.resolve(place.root(), user, place.create()).resolve(place.folder());
            } catch (TrustedFolder.Untrusted e) {
                passedOver.add(place.what() + ": " + e.getMessage());
                continue;
            }
            Extracted extracted;
            boolean fresh = false;
            try {
                try {
                    privateFolder(base);
                } catch (IOException | UnsatisfiedLinkError e) {
                    if (!place.shared()) {
                        throw e;
                    }
                    // The name is known in advance, and someone else may have taken it: a
                    // folder of a name nobody can guess instead, for this run alone.
                    base = Files.createTempDirectory(base.getParent(), base.getFileName() + "-", ownerOnly());
                    fresh = true;
                }
                extracted = extract(base, version, entries);
            } catch (IOException e) {
                passedOver.add(place.what() + ": " + describe(e));
                continue;
            } catch (UnsatisfiedLinkError e) {
                if (passedOver.isEmpty()) {
                    throw e;
                }
                throw new UnsatisfiedLinkError(e.getMessage() + " (" + place.what() + " is used because "
                        + String.join("; ", passedOver) + ")");
            }
            Path library = extracted.library();
            try {
                System.load(library.toString());
            } catch (UnsatisfiedLinkError e) {
                release(extracted.lock());
                LoadFailure failure = LoadFailure.of(e);
                String why = failure.explain(library.toString(), names);
                if (!failure.folderAtFault()) {
                    UnsatisfiedLinkError error = new UnsatisfiedLinkError("cannot load lib" + QuintaverLibrary.NAME
                            + ".so from quintaver.jar: " + why);
                    error.initCause(e);
                    throw error;
                }
                passedOver.add(place.what() + ": " + why);
                continue;
            }
            extracted.lock().keepForLife();
            if (fresh) {
                removeOnExit(base);
            } else {
                OldVersions.removeUnused(base, version, user);
            }
            return library;
        }
        throw new UnsatisfiedLinkError("cannot load lib" + QuintaverLibrary.NAME
                + ".so from quintaver.jar: no folder to extract it into is usable: " + String.join("; ", passedOver)
                + ". Set the system property " + QuintaverLibrary.CACHE_DIR_PROPERTY
                + " to a folder of yours, on a file system that is writable and runs programs (not mounted noexec),"
                + " for the libraries to be extracted into, or " + QuintaverLibrary.LIBRARY_PATH_PROPERTY
                + " to a folder that holds lib" + QuintaverLibrary.NAME + ".so and its frameworks");
    }

    /**
     * Has a folder made for this run alone removed with what it holds when the JVM exits: each
     * path registered before what is in it, so that the JVM deletes the contents first.
     */
    private static void removeOnExit(Path folder) {
        try (Stream<Path> paths = Files.walk(folder)) {
            paths.forEach(path -> path.toFile().deleteOnExit());
        } catch (IOException | UncheckedIOException e) {
            // Left for the system's cleaning of its temporary folder.
        }
    }

    /** The names of the libraries the jar carries (libQuintaver and its frameworks), or none. */
    static List<String> libraryNames() {
        byte[] index = resource(INDEX);
        return index == null ? List.of() : parse(index).stream().map(Entry::name).toList();
    }

    /** An extracted version's libQuintaver, and the version folder's lock, held. */
    private record Extracted(Path library, VersionLock lock) {}

    /**
     * Extracts the version if it is not there yet, takes its lock and checks it. The folder may
     * be removed (by a JVM of another version that found it unused) between its extraction and
     * the lock; it is extracted again then.
     */
    private static Extracted extract(Path base, String version, List<Entry> entries) throws IOException {
        Path folder = base.resolve(version);
        for (int attempt = 1; ; attempt++) {
            if (!Files.exists(folder, LinkOption.NOFOLLOW_LINKS)) {
                OldVersions.removeAbandonedStaging(base);
                unpack(base, folder, entries);
            }
            VersionLock lock = VersionLock.share(folder);
            if (lock != null) {
                boolean checked = false;
                try {
                    check(folder, entries);
                    checked = true;
                } finally {
                    if (!checked) {
                        release(lock);
                    }
                }
                return new Extracted(folder.resolve(entries.get(0).name()), lock);
            }
            if (attempt == EXTRACTION_ATTEMPTS) {
                throw new IOException(folder + " was removed by other processes " + attempt
                        + " times while this one extracted it");
            }
        }
    }

    private static void release(VersionLock lock) {
        try {
            lock.release();
        } catch (IOException e) {
            // Closing a lock file fails only when it is gone, and the lock with it.
        }
    }

    /** What went wrong with a file, without the exception's class: "/x/quintaver: Read-only file system". */
    private static String describe(IOException e) {
        if (e instanceof FileSystemException f) {
            String reason = f.getReason();
            if (reason == null) {
                reason = e instanceof AccessDeniedException ? "permission denied"
                        : e instanceof NoSuchFileException ? "does not exist"
                        : e.getClass().getSimpleName();
            }
            return f.getFile() == null ? reason : f.getFile() + ": " + reason;
        }
        return String.valueOf(e.getMessage());
    }

    /**
     * A folder to extract into (unless problem says why there is none), and what to call it
     * there; shared, for a place every user may write to, where another may take that name first.
     */
    private record Place(String what, Path root, String problem, boolean create, String folder, boolean shared) {
        Place(String what, Path root, String problem, boolean create, String folder) {
            this(what, root, problem, create, folder, false);
        }
    }

    /**
     * Where the libraries may go, in order: the cache (the folder quintaver.cache.dir names, else
     * the user's cache), the runtime folder, the temporary folder.
     */
    private static List<Place> places(long user) {
        return List.of(cache(),
                absolute("$XDG_RUNTIME_DIR", System.getenv("XDG_RUNTIME_DIR"), "quintaver"),
                shared(absolute("java.io.tmpdir", System.getProperty("java.io.tmpdir"), "quintaver-" + user)));
    }

    private static Place shared(Place place) {
        return new Place(place.what(), place.root(), place.problem(), place.create(), place.folder(), true);
    }

    /** The folder quintaver.cache.dir names, made when missing; it must be an absolute path. */
    private static Place cache() {
        String property = QuintaverLibrary.CACHE_DIR_PROPERTY;
        String named = System.getProperty(property, "");
        if (named.isEmpty()) {
            return cacheHome();
        }
        try {
            if (named.startsWith("/")) {
                return new Place(property, Path.of(named), null, true, "quintaver");
            }
        } catch (InvalidPathException e) {
            // Reported below like a relative path.
        }
        return new Place(property, null, property + " is not an absolute path (" + named + ")", true, "quintaver");
    }

    /** $XDG_CACHE_HOME when it is an absolute path, else ~/.cache; never a relative path. */
    private static Place cacheHome() {
        String xdg = System.getenv("XDG_CACHE_HOME");
        if (xdg != null && xdg.startsWith("/")) {
            return new Place("the cache ($XDG_CACHE_HOME)", Path.of(xdg), null, true, "quintaver");
        }
        String home = System.getProperty("user.home", "");
        if (!home.startsWith("/")) {
            return new Place("the cache", null, "no XDG_CACHE_HOME and no home folder (user.home is " + home + ")",
                    true, "quintaver");
        }
        return new Place("the cache (~/.cache)", Path.of(home, ".cache"), null, true, "quintaver");
    }

    /** A folder named by a variable or property, which must be set and absolute; never made. */
    private static Place absolute(String what, String value, String folder) {
        if (value == null || value.isEmpty()) {
            return new Place(what, null, what + " is not set", false, folder);
        }
        if (!value.startsWith("/")) {
            return new Place(what, null, what + " is not an absolute path (" + value + ")", false, folder);
        }
        return new Place(what, Path.of(value), null, false, folder);
    }

    private static List<Entry> parse(byte[] index) {
        List<Entry> entries = new ArrayList<>();
        for (String line : new String(index, StandardCharsets.UTF_8).split("\n")) {
            if (line.isEmpty()) {
                continue;
            }
            Matcher m = INDEX_LINE.matcher(line);
            if (!m.matches()) {
                throw new UnsatisfiedLinkError("the jar's " + INDEX + " holds a bad line: " + line);
            }
            entries.add(new Entry(m.group(2), m.group(1)));
        }
        if (entries.isEmpty() || !entries.get(0).name().equals(System.mapLibraryName(QuintaverLibrary.NAME))) {
            throw new UnsatisfiedLinkError("the jar's " + INDEX + " does not start with "
                    + System.mapLibraryName(QuintaverLibrary.NAME));
        }
        return entries;
    }

    /**
     * The folder, made with owner-only permissions when missing (another process may make it at
     * the same moment), then checked to be private. Its parent is a trusted folder.
     */
    private static Path privateFolder(Path folder) throws IOException {
        try {
            Files.createDirectory(folder, ownerOnly());
        } catch (FileAlreadyExistsException e) {
            // Made earlier, or by a racing process: checked below like any other.
        }
        checkPrivate(folder, true);
        return folder;
    }

    /**
     * Writes every library into a fresh folder beside the final one and renames it into place
     * in one step, so no process ever sees a half-written version; a process that loses the
     * race drops its copy and uses the winner's.
     */
    private static void unpack(Path base, Path folder, List<Entry> entries) throws IOException {
        Path staging = Files.createTempDirectory(base, folder.getFileName() + OldVersions.STAGING, ownerOnly());
        try {
            for (Entry entry : entries) {
                Path file = staging.resolve(entry.name());
                MessageDigest digest = sha256();
                try (InputStream in = JarNatives.class.getResourceAsStream(RESOURCE_FOLDER + entry.name());
                     OutputStream out = Files.newOutputStream(file, StandardOpenOption.CREATE_NEW,
                             StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS)) {
                    if (in == null) {
                        throw new UnsatisfiedLinkError("the jar lists " + entry.name() + " but does not hold it");
                    }
                    byte[] buffer = new byte[64 * 1024];
                    for (int n; (n = in.read(buffer)) > 0; ) {
                        digest.update(buffer, 0, n);
                        out.write(buffer, 0, n);
                    }
                } catch (FileSystemException e) {
                    throw e;
                } catch (IOException e) {
                    // A failed write ("No space left on device") names no file; the error should.
                    FileSystemException named = new FileSystemException(file.toString(), null, e.getMessage());
                    named.initCause(e);
                    throw named;
                }
                if (!HexFormat.of().formatHex(digest.digest()).equals(entry.sha256())) {
                    throw new UnsatisfiedLinkError("the jar's " + entry.name() + " does not match its SHA-256 sum");
                }
                Files.setPosixFilePermissions(file, READ_ONLY);
            }
            VersionLock.create(staging);
            try {
                Files.move(staging, folder, StandardCopyOption.ATOMIC_MOVE);
                staging = null;
            } catch (FileSystemException e) {
                // Another process put its copy in place first (rename(2) fails with ENOTEMPTY,
                // which Java reports as a plain FileSystemException); anything else is a failure.
                if (!Files.exists(folder, LinkOption.NOFOLLOW_LINKS)) {
                    throw e;
                }
            }
        } finally {
            if (staging != null) {
                OldVersions.deleteTree(staging);
            }
        }
    }

    /** The version folder and each library in it must be ours, private, and the jar's bytes. */
    private static void check(Path folder, List<Entry> entries) throws IOException {
        checkPrivate(folder, true);
        for (Entry entry : entries) {
            Path file = folder.resolve(entry.name());
            checkPrivate(file, false);
            if (!sha256(file).equals(entry.sha256())) {
                throw new UnsatisfiedLinkError(file + " differs from the jar's copy (SHA-256); remove " + folder
                        + " to extract it again");
            }
        }
    }

    /**
     * Refuses a path that is a symbolic link, is not a folder (or a regular file), belongs to
     * another user, or that others may use: a folder planted by someone else is never entered.
     */
    static void checkPrivate(Path path, boolean folder) throws IOException {
        PosixFileAttributes attributes =
                Files.readAttributes(path, PosixFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
        int owner = (Integer) Files.getAttribute(path, "unix:uid", LinkOption.NOFOLLOW_LINKS);
        String problem = null;
        if (attributes.isSymbolicLink()) {
            problem = "is a symbolic link";
        } else if (folder ? !attributes.isDirectory() : !attributes.isRegularFile()) {
            problem = folder ? "is not a folder" : "is not a regular file";
        } else if (owner != currentUser()) {
            problem = "belongs to user " + owner;
        } else if (!OWNER_ONLY.containsAll(attributes.permissions())) {
            problem = "may be used by others (" + PosixFilePermissions.toString(attributes.permissions()) + ")";
        }
        if (problem != null) {
            throw new UnsatisfiedLinkError("refusing to load lib" + QuintaverLibrary.NAME + " from " + path
                    + ": it " + problem);
        }
    }

    private static long currentUser() {
        return new UnixSystem().getUid();
    }

    private static FileAttribute<Set<PosixFilePermission>> ownerOnly() {
        return PosixFilePermissions.asFileAttribute(OWNER_ONLY);
    }

    private static byte[] resource(String name) {
        try (InputStream in = JarNatives.class.getResourceAsStream(RESOURCE_FOLDER + name)) {
            return in == null ? null : in.readAllBytes();
        } catch (IOException e) {
            return null;
        }
    }

    private static String sha256(Path file) throws IOException {
        MessageDigest digest = sha256();
        try (InputStream in = Files.newInputStream(file, LinkOption.NOFOLLOW_LINKS)) {
            byte[] buffer = new byte[64 * 1024];
            for (int n; (n = in.read(buffer)) > 0; ) {
                digest.update(buffer, 0, n);
            }
        }
        return HexFormat.of().formatHex(digest.digest());
    }

    private static String sha256(byte[] bytes) {
        return HexFormat.of().formatHex(sha256().digest(bytes));
    }

    private static MessageDigest sha256() {
        try {
            return MessageDigest.getInstance("SHA-256");
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException("this Java runtime has no SHA-256", e);
        }
    }
}
