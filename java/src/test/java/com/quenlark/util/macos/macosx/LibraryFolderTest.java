// SPDX-License-Identifier: Apache-2.0
// The folder quintaver.library.path names: libQuintaver and its frameworks loaded from there when
// no other user can change them, and a refusal saying what is wrong otherwise, a missing
// framework included.
package com.quenlark.util.macos.macosx;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.quenlark.testsupport.ChildJvm;
import com.quenlark.testsupport.Privileges;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Map;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

/**
 * The property names {@code natives}, a copy of the jar's libraries (0755, files 0755), changed
 * as each case says. The child has its cache in the test's folder: nothing may be extracted there
 * whatever the outcome, since a named folder that fails is not passed over for the jar's copies.
 */
class LibraryFolderTest {
    /** What the folder is, and the text the refusal must hold (null: the library loads). */
    enum Folder {
        AS_COPIED(null),
        NAMED_THROUGH_A_LINK(null),
        PREFERRED_TO_JAVA_LIBRARY_PATH(null),
        RELATIVE_PATH("is not an absolute path"),
        FOLDER_WRITABLE_BY_OTHERS("natives may be changed by other users"),
        WITHOUT_THE_LIBRARY("natives holds no libQuintaver.so"),
        LIBRARY_WRITABLE_BY_GROUP("natives/libQuintaver.so may be changed by other users"),
        LIBRARY_IS_A_LINK("natives/libQuintaver.so is a symbolic link"),
        LIBRARY_OF_ANOTHER_USER("natives/libQuintaver.so belongs to user 65534"),
        FRAMEWORK_WRITABLE_BY_OTHERS("natives/libCoreFoundation.so may be changed by other users"),
        FRAMEWORK_MISSING("needs the framework libCoreFoundation.so, which is not in ");

        final String refusal;

        Folder(String refusal) {
            this.refusal = refusal;
        }
    }

    @TempDir
    Path temp;
    private Path natives;
    private Path cache;

    @BeforeEach
    void copyNatives() throws Exception {
        natives = Files.createDirectory(temp.resolve("natives"));
        Files.setPosixFilePermissions(natives, PosixFilePermissions.fromString("rwxr-xr-x"));
        LoaderRun.copyJarNatives(natives);
        cache = Files.createDirectory(temp.resolve("cache"),
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
    }

    @ParameterizedTest
    @EnumSource(Folder.class)
    void theNamedFolderIsUsedOnlyWhenNoOtherUserCanChangeIt(Folder folder) throws Exception {
        Path library = natives.resolve("libQuintaver.so");
        Path named = natives;
        Path libraryPath = Files.createDirectory(temp.resolve("no-libraries"));
        switch (folder) {
            case AS_COPIED -> { }
            case NAMED_THROUGH_A_LINK -> named = Files.createSymbolicLink(temp.resolve("link"), natives);
            case PREFERRED_TO_JAVA_LIBRARY_PATH -> libraryPath = Path.of(ChildJvm.libraryDirectory());
            case RELATIVE_PATH -> named = Path.of("natives");
            case FOLDER_WRITABLE_BY_OTHERS -> Files.setPosixFilePermissions(natives,
                    PosixFilePermissions.fromString("rwxrwxrwx"));
            case WITHOUT_THE_LIBRARY -> Files.delete(library);
            case LIBRARY_WRITABLE_BY_GROUP -> Files.setPosixFilePermissions(library,
                    PosixFilePermissions.fromString("rwxrwxr-x"));
            case LIBRARY_IS_A_LINK -> {
                Path elsewhere = Files.move(library, temp.resolve("libQuintaver.so"));
                Files.createSymbolicLink(library, elsewhere);
            }
            case LIBRARY_OF_ANOTHER_USER -> {
                assumeTrue(Privileges.isRoot(), "needs root to give the library to another user");
                Files.setAttribute(library, "unix:uid", 65534, LinkOption.NOFOLLOW_LINKS);
            }
            case FRAMEWORK_WRITABLE_BY_OTHERS -> Files.setPosixFilePermissions(natives.resolve("libCoreFoundation.so"),
                    PosixFilePermissions.fromString("rwxrwxrwx"));
            case FRAMEWORK_MISSING -> Files.delete(natives.resolve("libCoreFoundation.so"));
        }
        ProcessBuilder child = LoaderRun.child(LoaderRun.classPath(), libraryPath,
                Map.of(QuintaverLibrary.LIBRARY_PATH_PROPERTY, named.toString(),
                        QuintaverLibrary.CACHE_DIR_PROPERTY, cache.toString()));
        ChildJvm.Result result = ChildJvm.run(child.directory(temp.toFile()));

        if (folder.refusal == null) {
            assertEquals(library, LoaderRun.loadedFrom(result));
        } else {
            String message = LoaderRun.refusal(result);
            assertTrue(message.contains(folder.refusal), "the refusal says \"" + folder.refusal + "\": " + message);
            assertTrue(message.contains(QuintaverLibrary.LIBRARY_PATH_PROPERTY), message);
        }
        assertFalse(Files.exists(cache.resolve("quintaver")), "nothing is extracted from the jar");
    }
}
