// SPDX-License-Identifier: Apache-2.0
// Who signed a jar: jars made with the JDK's jar, keytool and jarsigner, and the same jars
// altered afterwards in each way a signature must catch (read by the keychain's own check,
// JarSignature.h).
#include "JarSignature.h"

#include <Linux/RegularFile.h>
#include <TestSupport/TempDir.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/wait.h>

namespace {

const std::string jdk = QUINTAVER_JDK_BIN;

// Runs a shell script in dir; its exit status.
int shell(const testsupport::TempDir& dir, const std::string& script) {
    std::string command = "cd '" + dir.path().string() + "' && set -e\n" + script;
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<keychain::JarSigner> signerOf(const std::string& path) {
    linuxsys::UniqueFd fd = linuxsys::openRegularFile(path.c_str());
    if (!fd.valid()) return std::nullopt;
    return keychain::jarSigner(fd.get());
}

std::string hex(const std::array<uint8_t, 32>& bytes) {
    std::string text;
    char pair[3];
    for (uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// The SHA-256 of a key's certificate, as keytool exports it (DER).
std::string certificateHash(const testsupport::TempDir& dir, const std::string& alias) {
    std::string command = "cd '" + dir.path().string() + "' && '" + jdk +
                          "/keytool' -exportcert -keystore keys.p12 -storepass secret123 -alias " +
                          alias + " 2>/dev/null | sha256sum";
    FILE* pipe = popen(command.c_str(), "r");
    char line[128] = {};
    if (!pipe) return "";
    if (!std::fgets(line, sizeof line, pipe)) line[0] = '\0';
    pclose(pipe);
    return std::string(line).substr(0, 64);
}

} // namespace

TEST(JarSignature, TellsTheSignerOfAJarSignedWithJarsigner) {
    testsupport::TempDir dir("jar-signature");
    const std::string tools =
        "jar='" + jdk + "/jar' keytool='" + jdk + "/keytool' jarsigner='" + jdk + "/jarsigner'\n";
    // Two keys (EC and RSA blocks), an application and its rebuild, each signed.
    ASSERT_EQ(shell(dir, tools + R"(
for key in "alpha EC -groupname secp256r1" "beta RSA -keysize 2048"; do
  set -- $key
  alias=$1; shift
  "$keytool" -genkeypair -keystore keys.p12 -storetype PKCS12 -storepass secret123 \
    -alias "$alias" -dname "CN=$alias" -keyalg "$@" -validity 30 >/dev/null 2>&1
done
mkdir -p v1/app v2/app
echo one > v1/app/Data.txt
echo two > v2/app/Data.txt; echo more > v2/app/More.txt
"$jar" --create --file app.jar --main-class app.Main -C v1 .
"$jar" --create --file app2.jar --main-class app.Main -C v2 .
"$jar" --create --file other.jar --main-class other.Main -C v1 .
sign() { "$jarsigner" -keystore keys.p12 -storepass secret123 -signedjar "$2" "$1" "$3" >/dev/null; }
sign app.jar alpha.jar alpha
sign app2.jar alpha-rebuilt.jar alpha
sign app.jar beta.jar beta
sign other.jar other-alpha.jar alpha
sign alpha.jar both.jar beta
)"),
              0);
    // The signed jar altered after signing, each in one way.
    ASSERT_EQ(shell(dir, R"(
/usr/bin/python3 - <<'END'
import warnings, zipfile
warnings.simplefilter('ignore')  # the name written twice is meant
def rewrite(source, target, change=lambda name, data: data, extra=()):
    with zipfile.ZipFile(source) as old, zipfile.ZipFile(target, 'w') as new:
        for info in old.infolist():
            new.writestr(info, change(info.filename, old.read(info.filename)))
        for name, data in extra:
            new.writestr(name, data)
rewrite('alpha.jar', 'changed-entry.jar',
        lambda n, d: b'evil\n' if n == 'app/Data.txt' else d)
rewrite('alpha.jar', 'added-entry.jar', extra=[('app/Evil.class', b'\xca\xfe\xba\xbe')])
rewrite('alpha.jar', 'changed-manifest.jar',
        lambda n, d: d.replace(b'Main-Class: app.Main', b'Main-Class: app.Evil')
        if n == 'META-INF/MANIFEST.MF' else d)
rewrite('alpha.jar', 'changed-signature-file.jar',
        lambda n, d: d + b'X-Extra: 1\r\n' if n.endswith('.SF') else d)
rewrite('alpha.jar', 'twice.jar', extra=[('app/Data.txt', b'evil\n')])
END
)"),
              0);
    std::string alpha = certificateHash(dir, "alpha"), beta = certificateHash(dir, "beta");
    ASSERT_EQ(alpha.size(), 64u);
    ASSERT_NE(alpha, beta);

    struct Case {
        const char* jar;
        std::string certificate; // "": no signer
        const char* name;
    } cases[] = {
        {"alpha.jar", alpha, "app.Main"},
        {"alpha-rebuilt.jar", alpha, "app.Main"},
        {"beta.jar", beta, "app.Main"},
        {"other-alpha.jar", alpha, "other.Main"},
        {"app.jar", "", ""},
        {"both.jar", "", ""}, // two signers: none to go by
        {"changed-entry.jar", "", ""},
        {"added-entry.jar", "", ""},
        {"changed-manifest.jar", "", ""},
        {"changed-signature-file.jar", "", ""},
        {"twice.jar", "", ""}, // a name twice, which readers may take either of
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jar);
        auto signer = signerOf(dir.file(c.jar));
        ASSERT_EQ(signer.has_value(), !c.certificate.empty());
        if (!signer) continue;
        EXPECT_EQ(hex(signer->certificate), c.certificate);
        EXPECT_EQ(signer->name, c.name);
    }
    // Nor is anything that is no jar signed.
    EXPECT_FALSE(signerOf("/bin/sh"));
    EXPECT_FALSE(signerOf(dir.file("keys.p12")));
}
