// SPDX-License-Identifier: Apache-2.0
// The guest's keychain suite's application: a Java program of the test user in the active
// session that stores, finds and deletes a generic password through the library, saying the
// outcome on standard output in one line. The suite packs it into two runnable jars, run with
// -jar by the guest's JRE: two applications to the keychain, each known by its own jar.
//   java -jar JAR store SERVICE ACCOUNT    (the password on the first line of standard input)
//   java -jar JAR find SERVICE ACCOUNT     found "SECRET" | not found | refused STATUS | failed STATUS
//   java -jar JAR delete SERVICE ACCOUNT
import com.quenlark.quintaver.GenericPassword;
import com.quenlark.quintaver.Keychain;
import com.quenlark.quintaver.KeychainAccessRefusedException;
import com.quenlark.quintaver.KeychainException;
import com.quenlark.quintaver.Status;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.Optional;

public final class GuestKeychainApp {
    private GuestKeychainApp() {}

    private static void say(String line) {
        System.out.println(line);
        System.out.flush();
    }

    private static String code(KeychainException e) {
        return e.status().map(Status::code).map(String::valueOf).orElse("?");
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 3) {
            System.err.println("usage: GuestKeychainApp store|find|delete SERVICE ACCOUNT");
            return;
        }
        GenericPassword key = new GenericPassword(args[1], args[2]);
        try {
            switch (args[0]) {
                case "store" -> {
                    BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
                    String line = in.readLine();
                    char[] password = (line == null ? "" : line).toCharArray();
                    Keychain.store(key, password);
                    Arrays.fill(password, '\0');
                    say("stored");
                }
                case "find" -> {
                    Optional<char[]> found = Keychain.findPassword(key);
                    say(found.map(p -> "found \"" + new String(p) + "\"").orElse("not found"));
                    found.ifPresent(p -> Arrays.fill(p, '\0'));
                }
                case "delete" -> say(Keychain.delete(key) ? "deleted" : "not found");
                default -> {
                    System.err.println("unknown command " + args[0]);
                }
            }
        } catch (KeychainAccessRefusedException e) {
            say("refused " + code(e));
        } catch (KeychainException e) {
            say("failed " + code(e) + " " + e.getMessage());
        }
    }
}
