// SPDX-License-Identifier: Apache-2.0
// Whether the native library could be used in this JVM, and what the loader said when not.
package com.quenlark.quintaver;

import java.nio.file.Path;
import java.util.Optional;

/**
 * Whether libQuintaver is usable in this JVM, as {@link Quintaver#availability()} found it.
 *
 * @param available whether the natives loaded and are of this jar's version
 * @param explanation when not available, the loader's explanation: what was tried, why it
 *     failed and what to do; empty when available
 * @param library the file the library was loaded from, when it was loaded
 * @param javaVersion the version of these Java classes
 * @param libraryVersion the version of the loaded library, when it was loaded and says one
 */
public record Availability(boolean available, String explanation, Optional<Path> library,
                           String javaVersion, Optional<String> libraryVersion) {}
