// SPDX-License-Identifier: Apache-2.0
// The build tree's Maven repository checked as the set a repository manager accepts for
// publishing: run by CTest (maven.repository) as a single-file program.
//   java RepositoryCheck.java REPOSITORY VERSION
// Every file of com.quenlark:quintaver:VERSION is there with its checksums; the pom names the
// coordinates, name, description, home page, licence (Apache-2.0), developers and SCM, with
// nothing left unconfigured, and declares no dependency (the natives ride in the jar); the
// metadata lists the version; the jar is the module com.quenlark.quintaver (its module-info) on
// a module path and carries this machine's natives and the licence (META-INF/LICENSE); the
// sources jar holds the source of every class, and the javadoc jar a page for every public one.
import java.io.IOException;
import java.io.InputStream;
import java.lang.module.ModuleDescriptor;
import java.lang.module.ModuleFinder;
import java.lang.module.ModuleReference;
import java.lang.reflect.Modifier;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;
import java.util.jar.JarFile;
import java.util.regex.Pattern;
import java.util.zip.ZipEntry;
import javax.xml.parsers.DocumentBuilderFactory;
import javax.xml.xpath.XPath;
import javax.xml.xpath.XPathConstants;
import javax.xml.xpath.XPathFactory;
import org.w3c.dom.Document;
import org.w3c.dom.NodeList;

/** Checks one version of quintaver in a Maven repository folder; exits 1 listing what is wrong. */
public final class RepositoryCheck {
    private static final String GROUP = "com.quenlark";
    private static final String ARTIFACT = "quintaver";
    private static final String MODULE = "com.quenlark.quintaver";
    private static final Map<String, String> CHECKSUMS =
        Map.of("md5", "MD5", "sha1", "SHA-1", "sha256", "SHA-256", "sha512", "SHA-512");

    private final List<String> faults = new ArrayList<>();

    public static void main(String[] args) throws Exception {
        if (args.length != 2) {
            System.out.println("usage: java RepositoryCheck.java REPOSITORY VERSION");
            System.exit(2);
        }
        RepositoryCheck check = new RepositoryCheck();
        check.run(Path.of(args[0]), args[1]);
        if (!check.faults.isEmpty()) {
            check.faults.forEach(fault -> System.out.println("repository check: " + fault));
            System.exit(1);
        }
        System.out.println("repository check: ok");
    }

    private void run(Path repository, String version) throws Exception {
        Path artifactDir = repository.resolve(GROUP.replace('.', '/')).resolve(ARTIFACT);
        Path base = artifactDir.resolve(version);
        String stem = ARTIFACT + "-" + version;
        Path pom = base.resolve(stem + ".pom");
        Path jar = base.resolve(stem + ".jar");
        Path sources = base.resolve(stem + "-sources.jar");
        Path javadoc = base.resolve(stem + "-javadoc.jar");
        Path metadata = artifactDir.resolve("maven-metadata.xml");
        boolean complete = true;
        for (Path file : List.of(pom, jar, sources, javadoc, metadata)) {
            if (!Files.isRegularFile(file)) {
                faults.add("missing " + file);
                complete = false;
            } else {
                checkChecksums(file);
            }
        }
        if (!complete) {
            return;
        }
        checkPom(pom, version);
        checkMetadata(metadata, version);
        Set<String> classes = checkJar(jar);
        checkSources(sources, classes);
        checkJavadoc(javadoc, jar, classes);
    }

    /** Each checksum file holds the file's sum in hexadecimal (optionally followed by its name). */
    private void checkChecksums(Path file) throws Exception {
        byte[] content = Files.readAllBytes(file);
        for (Map.Entry<String, String> kind : CHECKSUMS.entrySet()) {
            Path sumFile = Path.of(file + "." + kind.getKey());
            if (!Files.isRegularFile(sumFile)) {
                faults.add("missing " + sumFile);
                continue;
            }
            String expected = HexFormat.of().formatHex(
                MessageDigest.getInstance(kind.getValue()).digest(content));
            String[] words = Files.readString(sumFile).trim().split("\\s+");
            if (!words[0].equalsIgnoreCase(expected)) {
                faults.add(sumFile + " holds " + words[0] + ", the file's sum is " + expected);
            }
        }
    }

    private void checkPom(Path pom, String version) throws Exception {
        Document document = parse(pom);
        XPath xpath = XPathFactory.newInstance().newXPath();
        Map<String, String> expected = Map.of(
            "/project/modelVersion", "4.0.0", "/project/groupId", GROUP, "/project/artifactId",
            ARTIFACT, "/project/version", version, "/project/packaging", "jar");
        expected.forEach((path, value) -> {
            String found = text(xpath, document, path);
            if (!value.equals(found)) {
                faults.add("the pom's " + path + " is \"" + found + "\", not \"" + value + "\"");
            }
        });
        for (String path : List.of("/project/name", "/project/description", "/project/url",
                                   "/project/licenses/license/name",
                                   "/project/developers/developer/name", "/project/scm/connection",
                                   "/project/scm/developerConnection", "/project/scm/url")) {
            if (text(xpath, document, path).isBlank()) {
                faults.add("the pom has no " + path);
            }
        }
        if (!text(xpath, document, "/project/licenses/license/name").equals("Apache-2.0")) {
            faults.add("the pom's licence is not Apache-2.0");
        }
        if (!text(xpath, document, "/project/scm/connection").startsWith("scm:")) {
            faults.add("the pom's SCM connection is no scm: URL");
        }
        if (((NodeList)xpath.evaluate("/project/dependencies/dependency", document,
                                      XPathConstants.NODESET))
                .getLength() != 0) {
            faults.add("the pom declares dependencies; the jar needs none");
        }
        String content = Files.readString(pom);
        if (Pattern.compile("@[A-Za-z_]+@").matcher(content).find() || content.contains("${")) {
            faults.add("the pom holds an unconfigured placeholder");
        }
    }

    private void checkMetadata(Path metadata, String version) throws Exception {
        Document document = parse(metadata);
        XPath xpath = XPathFactory.newInstance().newXPath();
        if (!GROUP.equals(text(xpath, document, "/metadata/groupId")) ||
            !ARTIFACT.equals(text(xpath, document, "/metadata/artifactId"))) {
            faults.add("the metadata names another artifact");
        }
        if (!version.equals(text(xpath, document, "/metadata/versioning/release"))) {
            faults.add("the metadata's release is not " + version);
        }
        NodeList versions = (NodeList)xpath.evaluate("/metadata/versioning/versions/version",
                                                     document, XPathConstants.NODESET);
        boolean listed = false;
        for (int i = 0; i < versions.getLength(); i++) {
            listed |= version.equals(versions.item(i).getTextContent().trim());
        }
        if (!listed) {
            faults.add("the metadata does not list " + version);
        }
    }

    /** The jar's module on a module path and its natives; gives its top-level classes' names. */
    private Set<String> checkJar(Path jar) throws IOException {
        Set<String> classes = new TreeSet<>();
        try (JarFile file = new JarFile(jar.toFile())) {
            if (file.getEntry("module-info.class") == null) {
                faults.add("the jar has no module-info.class");
            }
            if (file.getEntry("META-INF/LICENSE") == null) {
                faults.add("the jar has no META-INF/LICENSE");
            }
            String natives = "META-INF/native/linux-" + System.getProperty("os.arch") + "/";
            for (String library : List.of("libraries.sha256", "libQuintaver.so")) {
                if (file.getEntry(natives + library) == null) {
                    faults.add("the jar carries no " + natives + library);
                }
            }
            file.stream()
                .map(ZipEntry::getName)
                .filter(name
                        -> name.endsWith(".class") && !name.contains("$") &&
                               !name.startsWith("META-INF/"))
                .forEach(name -> classes.add(name.substring(0, name.length() - ".class".length())));
        }
        if (classes.isEmpty()) {
            faults.add("the jar holds no classes");
        }
        Set<ModuleReference> modules = ModuleFinder.of(jar).findAll();
        if (modules.size() != 1) {
            faults.add("the jar is " + modules.size() + " modules on a module path");
            return classes;
        }
        ModuleDescriptor module = modules.iterator().next().descriptor();
        if (!module.name().equals(MODULE) || module.isAutomatic()) {
            faults.add("on a module path the jar is " +
                       (module.isAutomatic() ? "the automatic module " : "the module ") +
                       module.name());
        }
        return classes;
    }

    private void checkSources(Path sources, Set<String> classes) throws IOException {
        try (JarFile file = new JarFile(sources.toFile())) {
            for (String name : classes) {
                if (file.getEntry(name + ".java") == null) {
                    faults.add("the sources jar has no " + name + ".java");
                }
            }
            if (file.stream().anyMatch(entry -> entry.getName().endsWith(".class"))) {
                faults.add("the sources jar holds classes");
            }
        }
    }

    /** Every public class has its page; the classes are loaded without initialising them. */
    private void checkJavadoc(Path javadoc, Path jar, Set<String> classes) throws Exception {
        try (JarFile file = new JarFile(javadoc.toFile());
             URLClassLoader loader = new URLClassLoader(new URL[] {jar.toUri().toURL()}, null)) {
            for (String page : List.of("index.html", "element-list")) {
                if (file.getEntry(page) == null) {
                    faults.add("the javadoc jar has no " + page);
                }
            }
            for (String name : classes) {
                if (name.equals("module-info")) {
                    continue;
                }
                Class<?> type = Class.forName(name.replace('/', '.'), false, loader);
                // A module's pages lie in a folder named after it.
                if (Modifier.isPublic(type.getModifiers()) &&
                    file.getEntry(MODULE + "/" + name + ".html") == null) {
                    faults.add("the javadoc jar has no page for " + type.getName());
                }
            }
        }
    }

    private static Document parse(Path file) throws Exception {
        DocumentBuilderFactory factory = DocumentBuilderFactory.newInstance();
        factory.setFeature("http://apache.org/xml/features/disallow-doctype-decl", true);
        try (InputStream in = Files.newInputStream(file)) {
            return factory.newDocumentBuilder().parse(in);
        }
    }

    private static String text(XPath xpath, Document document, String path) {
        try {
            return xpath.evaluate(path, document).trim();
        } catch (javax.xml.xpath.XPathExpressionException e) {
            throw new IllegalArgumentException(path, e);
        }
    }
}
