// SPDX-License-Identifier: Apache-2.0
// The tour's keychain command: passwords, searches and access control of the desktop's keyring.
package com.quenlark.quintaver.tour;

import com.quenlark.quintaver.AuthenticationType;
import com.quenlark.quintaver.GenericPassword;
import com.quenlark.quintaver.InternetPassword;
import com.quenlark.quintaver.InternetProtocol;
import com.quenlark.quintaver.Keychain;
import com.quenlark.quintaver.KeychainAccessRefusedException;
import com.quenlark.quintaver.PasswordKey;
import com.quenlark.quintaver.QuintaverException;
import com.quenlark.util.macos.macosx.ACLContents;
import com.quenlark.util.macos.macosx.KeychainAttribute;
import com.quenlark.util.macos.macosx.KeychainItem;
import com.quenlark.util.macos.macosx.MacOSXNativeSecurityRoutines;
import com.quenlark.util.macos.macosx.SecReference;
import java.io.Console;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Optional;

/**
 * {@code quintaver keychain}: {@code store} and {@code get} through the Java API (the items this
 * program stores trust it, so it reads them back without a question); look-ups, searches and an
 * item's ACLs through the Mac-shaped natives; adding,
 * deleting and changing an item's access through the keychain tool ({@code bin/quintaver-keychain}), as
 * another application would. The items are the Secret Service's: {@code secret-tool} sees
 * them, and they see {@code secret-tool}'s. A password to add is read from standard input
 * (typed without echo on a terminal), never taken from the command line, where every local
 * user can read it.
 */
final class KeychainCommand implements Command {
    private final MacOSXNativeSecurityRoutines sec = new MacOSXNativeSecurityRoutines();

    @Override
    public String name() {
        return "keychain";
    }

    @Override
    public String usage() {
        return "store [-i] -s SERVICE|SERVER -a ACCOUNT [-r PROTOCOL] (the password on standard input)"
                + " | get [-i] -s SERVICE|SERVER -a ACCOUNT [-r PROTOCOL] [-g]"
                + " | find-generic -s SERVICE [-a ACCOUNT] [-g] | find-internet -s SERVER [-a ACCOUNT]"
                + " [-d DOMAIN] [-p PATH] [-P PORT] [-r PROTOCOL] [-t AUTHTYPE] [-g]"
                + " | search [-i] [TAG=VALUE...] | acl [-i] -s NAME [-a ACCOUNT]"
                + " | add|delete|access ... (bin/quintaver-keychain; add takes the password on"
                + " standard input, never as an argument)";
    }

    @Override
    public String summary() {
        return "passwords in the desktop's keyring, searches and access control";
    }

    /** The selectors of an item, as the options give them. */
    private static final class Selector {
        boolean internet;
        boolean showPassword;
        String name;
        String account;
        String domain;
        String path;
        short port;
        int protocol;
        int authentication;
        final List<String> pairs = new ArrayList<>();
    }

    @Override
    public int run(List<String> args) throws Failure {
        if (args.isEmpty()) {
            throw Failure.usage(this);
        }
        String verb = args.get(0);
        List<String> rest = args.subList(1, args.size());
        switch (verb) {
            case "add", "delete", "access":
                return tool(args);
            case "store":
                return store(parse(rest, false));
            case "get":
                return get(parse(rest, false));
            case "find-generic":
                return find(parse(rest, false));
            case "find-internet":
                return find(parse(rest, true));
            case "search":
                return search(parse(rest, false));
            case "acl":
                return acl(parse(rest, false));
            default:
                throw Failure.usage(this);
        }
    }

    private Selector parse(List<String> args, boolean internet) throws Failure {
        Selector s = new Selector();
        s.internet = internet;
        for (int i = 0; i < args.size(); i++) {
            String arg = args.get(i);
            if (arg.equals("-i")) {
                s.internet = true;
            } else if (arg.equals("-g")) {
                s.showPassword = true;
            } else if (arg.contains("=") && !arg.startsWith("-")) {
                s.pairs.add(arg);
            } else if (i + 1 < args.size() && arg.matches("-[sadpPrt]")) {
                String value = args.get(++i);
                switch (arg) {
                    case "-s" -> s.name = value;
                    case "-a" -> s.account = value;
                    case "-d" -> s.domain = value;
                    case "-p" -> s.path = value;
                    case "-P" -> s.port = (short) Integer.parseInt(value);
                    case "-r" -> s.protocol = code(value);
                    default -> s.authentication = code(value);
                }
            } else {
                throw Failure.usage(this);
            }
        }
        return s;
    }

    private static int code(String value) throws Failure {
        if (value.length() != 4) {
            throw new Failure("'" + value + "': a four-character code, such as htps or 'ftp '");
        }
        return KeychainAttribute.code(value);
    }

    /** The Java API's key of the selector: a service and account, or a server's. */
    private PasswordKey key(Selector s) throws Failure {
        if (s.name == null || s.account == null) {
            throw Failure.usage(this);
        }
        if (!s.internet) {
            return new GenericPassword(s.name, s.account);
        }
        InternetProtocol protocol = InternetProtocol.ANY;
        for (InternetProtocol p : InternetProtocol.values()) {
            if (p.code() == s.protocol) {
                protocol = p;
            }
        }
        if (protocol.code() != s.protocol) {
            throw new Failure("the Java API has no protocol " + KeychainAttribute.codeText(s.protocol));
        }
        return new InternetPassword(s.name, s.account, protocol, s.port & 0xffff, s.path == null ? "" : s.path,
                s.domain == null ? "" : s.domain, AuthenticationType.DEFAULT);
    }

    /** Stores the password read from standard input: the item added trusts this program. */
    private int store(Selector s) throws Failure {
        PasswordKey key = key(s);
        char[] password = readPassword();
        try {
            Keychain.store(key, password);
        } catch (QuintaverException e) {
            throw new Failure("not stored: " + e.getMessage());
        } finally {
            Arrays.fill(password, '\0');
        }
        System.out.println("stored");
        return 0;
    }

    private int get(Selector s) throws Failure {
        Optional<char[]> found;
        try {
            found = Keychain.findPassword(key(s));
        } catch (KeychainAccessRefusedException e) {
            throw new Failure("refused: " + e.getMessage());
        } catch (QuintaverException e) {
            throw new Failure(e.getMessage());
        }
        if (found.isEmpty()) {
            throw new Failure("not found");
        }
        char[] password = found.get();
        System.out.println(s.showPassword ? "password: \"" + new String(password) + "\""
                : "password: " + password.length + " characters (-g shows it)");
        Arrays.fill(password, '\0');
        return 0;
    }

    /** A password typed without echo on a terminal, else the first line of standard input. */
    private static char[] readPassword() throws Failure {
        Console console = System.console();
        if (console != null) {
            char[] typed = console.readPassword("password: ");
            if (typed == null) {
                throw new Failure("no password given");
            }
            return typed;
        }
        java.io.ByteArrayOutputStream line = new java.io.ByteArrayOutputStream();
        try {
            int c;
            while (line.size() < MAX_PASSWORD && (c = System.in.read()) != -1 && c != '\n') {
                line.write(c);
            }
        } catch (IOException e) {
            throw new Failure("reading the password: " + e.getMessage());
        }
        byte[] bytes = line.toByteArray();
        java.nio.CharBuffer decoded = StandardCharsets.UTF_8.decode(java.nio.ByteBuffer.wrap(bytes));
        char[] password = Arrays.copyOf(decoded.array(), decoded.limit());
        Arrays.fill(decoded.array(), '\0');
        Arrays.fill(bytes, (byte) 0);
        return password;
    }

    private KeychainItem lookUp(Selector s) throws Failure {
        KeychainItem item = new KeychainItem();
        int status = s.internet
                ? sec.SecKeychainFindInternetPassword(0, s.name, s.domain, s.account, s.path, s.port,
                        s.protocol, s.authentication, item)
                : sec.SecKeychainFindGenericPassword(0, s.name, s.account, item);
        if (status != 0) {
            throw new Failure(outcome(status) + " (" + describe(status) + ")");
        }
        return item;
    }

    private int find(Selector s) throws Failure {
        KeychainItem item = lookUp(s);
        System.out.println("item: handle " + Integer.toHexString(item.secKeychainItemRef));
        int length = item.passwordData == null ? 0 : item.passwordData.length;
        if (s.showPassword) {
            String password = item.passwordData == null ? ""
                    : new String(item.passwordData, StandardCharsets.UTF_8);
            System.out.println("password: \"" + password + "\"");
        } else {
            System.out.println("password: " + length + " bytes (-g shows it)");
        }
        sec.SecKeyChainItemRefRelease(item.secKeychainItemRef);
        return 0;
    }

    private int search(Selector s) throws Failure {
        KeychainAttribute[] attributes = new KeychainAttribute[s.pairs.size()];
        for (int i = 0; i < attributes.length; i++) {
            String[] pair = s.pairs.get(i).split("=", 2);
            String tag = pair[0];
            if (tag.length() != 4 || pair.length != 2) {
                throw new Failure("'" + s.pairs.get(i) + "': TAG=VALUE with a four-character tag");
            }
            attributes[i] = switch (tag) {
                case "port" -> KeychainAttribute.number(tag, Integer.parseInt(pair[1]));
                case "ptcl", "atyp" -> KeychainAttribute.number(tag, code(pair[1]));
                default -> KeychainAttribute.text(tag, pair[1]);
            };
        }
        int itemClass = s.internet ? MacOSXNativeSecurityRoutines.kSecInternetPasswordItemClass
                : MacOSXNativeSecurityRoutines.kSecGenericPasswordItemClass;
        SecReference search = new SecReference();
        int status = sec.SecKeychainSearchCreateFromAttributes(0, itemClass, attributes, search);
        if (status != 0) {
            throw new Failure("no search (" + describe(status) + ")");
        }
        KeychainItem item = new KeychainItem();
        int count = 0;
        while ((status = sec.SecKeychainSearchCopyNext(search, item)) == 0) {
            count++;
            System.out.println("item " + count + ": handle " + Integer.toHexString(item.secKeychainItemRef));
            sec.SecKeyChainItemRefRelease(item.secKeychainItemRef);
        }
        sec.SecKeyChainItemRefRelease(search.ref);
        System.out.println(count + (count == 1 ? " item" : " items") + "; the search ended with "
                + describe(status));
        return status == MacOSXNativeSecurityRoutines.errSecItemNotFound ? 0 : 1;
    }

    private int acl(Selector s) throws Failure {
        KeychainItem item = lookUpWithoutPassword(s);
        SecReference access = new SecReference();
        int status = sec.SecKeychainItemCopyAccess(item, access);
        if (status != 0) {
            sec.SecKeyChainItemRefRelease(item.secKeychainItemRef);
            throw new Failure("no access (" + describe(status) + ")");
        }
        int[] acls = sec.SecAccessCopyACLList(access);
        for (int i = 0; acls != null && i < acls.length; i++) {
            SecReference acl = new SecReference(acls[i]);
            StringBuilder tags = new StringBuilder();
            for (int tag : sec.SecACLGetAuthorizations(acl)) {
                tags.append(' ').append(tag);
            }
            ACLContents contents = new ACLContents();
            sec.SecACLCopySimpleContents(acl, contents);
            System.out.println("acl " + i + ": authorizations" + tags);
            System.out.println("    description: " + (contents.description == null ? "(none)" : contents.description));
            System.out.println("    prompt selector: version " + (contents.promptSelectorVers & 0xffff)
                    + " flags " + (contents.promptSelectorFlags & 0xffff));
            if (contents.applicationList == null) {
                System.out.println("    applications: every application");
            } else {
                System.out.println("    applications:" + (contents.applicationList.length == 0 ? " none" : ""));
                for (int app : contents.applicationList) {
                    byte[] data = sec.SecTrustedApplicationCopyData(new SecReference(app));
                    System.out.println("        " + (data == null ? "?" : new String(data, StandardCharsets.UTF_8)));
                }
            }
        }
        sec.SecKeyChainItemRefRelease(access.ref);
        sec.SecKeyChainItemRefRelease(item.secKeychainItemRef);
        return 0;
    }

    /** The item, found by a search, so that its password is not read (nor its access asked). */
    private KeychainItem lookUpWithoutPassword(Selector s) throws Failure {
        List<KeychainAttribute> attributes = new ArrayList<>();
        if (s.name != null) {
            attributes.add(KeychainAttribute.text(s.internet ? "srvr" : "svce", s.name));
        }
        if (s.account != null) {
            attributes.add(KeychainAttribute.text("acct", s.account));
        }
        SecReference search = new SecReference();
        int status = sec.SecKeychainSearchCreateFromAttributes(0,
                s.internet ? MacOSXNativeSecurityRoutines.kSecInternetPasswordItemClass
                        : MacOSXNativeSecurityRoutines.kSecGenericPasswordItemClass,
                attributes.toArray(new KeychainAttribute[0]), search);
        if (status != 0) {
            throw new Failure("no search (" + describe(status) + ")");
        }
        KeychainItem item = new KeychainItem();
        status = sec.SecKeychainSearchCopyNext(search, item);
        sec.SecKeyChainItemRefRelease(search.ref);
        if (status != 0) {
            throw new Failure(outcome(status) + " (" + describe(status) + ")");
        }
        return item;
    }

    /** Runs the keychain tool beside this program with the same arguments. */
    private int tool(List<String> args) throws Failure {
        String bin = System.getProperty("quintaver.bindir");
        if (bin == null) {
            throw new Failure("the keychain tool's folder is not known (run through bin/quintaver)");
        }
        String keychainTool = bin + "/quintaver-keychain";
        List<String> command = new ArrayList<>(List.of(keychainTool));
        command.addAll(args);
        // The tool and this tour are one application for the items they store: an item the
        // tool adds (unless told whom to trust) trusts both, so that find-generic here reads
        // back what add just stored.
        if (args.get(0).equals("add") && !args.contains("--trust") && !args.contains("--trust-any")) {
            String tour = ownCodeSource();
            if (tour != null) {
                command.addAll(List.of("--trust", keychainTool, "--trust", tour));
            }
        }
        // The password goes to the tool on its standard input: on a terminal the tool prompts
        // there itself, with echo off; otherwise the first line of this program's standard
        // input is passed on.
        boolean passOn = args.get(0).equals("add") && System.console() == null;
        ProcessBuilder builder = new ProcessBuilder(command).inheritIO();
        if (passOn) {
            builder.redirectInput(ProcessBuilder.Redirect.PIPE);
        }
        try {
            Process process = builder.start();
            if (passOn) {
                passLine(System.in, process.getOutputStream());
            }
            return process.waitFor();
        } catch (IOException e) {
            throw new Failure(bin + "/keychain: " + e.getMessage());
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new Failure("interrupted");
        }
    }

    /** The file this tour runs from (its jar, as the keychain names the running Java program), or null. */
    private static String ownCodeSource() {
        try {
            java.security.CodeSource source = KeychainCommand.class.getProtectionDomain().getCodeSource();
            if (source == null || source.getLocation() == null) {
                return null;
            }
            java.nio.file.Path path = java.nio.file.Path.of(source.getLocation().toURI()).toRealPath();
            return java.nio.file.Files.isRegularFile(path) ? path.toString() : null;
        } catch (IOException | java.net.URISyntaxException | SecurityException | IllegalArgumentException e) {
            return null;
        }
    }

    /** Longer lines than this are cut: no password is that long. */
    private static final int MAX_PASSWORD = 64 * 1024;

    /**
     * Copies the first line of {@code from} (with its newline) to {@code to}, and closes
     * {@code to}; the bytes read are wiped. A tool that stopped reading (it refused its
     * arguments) is no failure: its status says what went wrong.
     */
    private static void passLine(InputStream from, OutputStream to) throws IOException {
        byte[] line = new byte[MAX_PASSWORD + 1];
        int length = 0;
        try {
            int c;
            while (length < MAX_PASSWORD && (c = from.read()) != -1) {
                line[length++] = (byte) c;
                if (c == '\n') {
                    break;
                }
            }
            try (to) {
                to.write(line, 0, length);
            } catch (IOException stopped) {
                // The tool has gone without reading it.
            }
        } finally {
            Arrays.fill(line, (byte) 0);
        }
    }

    /**
     * What a failed look-up comes to, in a word: only a missing item is "not found"; a refusal
     * or a cancellation says so.
     */
    static String outcome(int status) {
        return switch (status) {
            case MacOSXNativeSecurityRoutines.errSecItemNotFound -> "not found";
            case MacOSXNativeSecurityRoutines.errSecAuthFailed -> "refused";
            case MacOSXNativeSecurityRoutines.errSecInteractionNotAllowed -> "refused: nobody could be asked";
            case USER_CANCELED -> "cancelled";
            default -> "failed";
        };
    }

    /** userCanceled, a confirmation the user dismissed. */
    private static final int USER_CANCELED = -128;

    static String describe(int status) {
        return switch (status) {
            case MacOSXNativeSecurityRoutines.errSecItemNotFound -> "errSecItemNotFound -25300";
            case MacOSXNativeSecurityRoutines.errSecNoSuchKeychain ->
                    "errSecNoSuchKeychain -25294: no Secret Service on the session bus";
            case MacOSXNativeSecurityRoutines.errSecInteractionNotAllowed ->
                    "errSecInteractionNotAllowed -25308: the keyring or the item's access would have to ask";
            case MacOSXNativeSecurityRoutines.errSecAuthFailed -> "errSecAuthFailed -25293";
            case MacOSXNativeSecurityRoutines.errSecParam -> "errSecParam -50";
            case USER_CANCELED -> "userCanceled -128";
            default -> "status " + status;
        };
    }
}
