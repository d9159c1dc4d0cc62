// SPDX-License-Identifier: Apache-2.0
// What the desktop's keychain dialog says: the program and the item named as given (escaped for
// display before), and kdialog's text given so that Qt shows it as written, never as markup.
#include "DesktopPrompt.h"

#include <gtest/gtest.h>

namespace {

using keychain::AccessQuestion;

TEST(DesktopPromptText, NamesTheProgramAndTheItem) {
    AccessQuestion question{"app.jar (Java)", "/usr/bin/java running /opt/app.jar",
                            "read",           "mail (jo)",
                            "imap.example",   "jo"};
    EXPECT_EQ(keychain::promptMessage(question),
              "\"app.jar (Java)\" wants to read the keychain item \"mail (jo)\".");
    EXPECT_EQ(keychain::promptDetails(question),
              "Program: /usr/bin/java running /opt/app.jar\nItem: mail (jo)\n"
              "Service: imap.example\nAccount: jo");
    question.service.clear();
    question.account.clear();
    EXPECT_EQ(keychain::promptDetails(question),
              "Program: /usr/bin/java running /opt/app.jar\nItem: mail (jo)");
}

TEST(DesktopPromptText, KdialogShowsMarkupAsWritten) {
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        {"plain", "<qt>plain</qt>"},
        {"", "<qt></qt>"},
        {"<b>bold</b>", "<qt>&lt;b&gt;bold&lt;/b&gt;</qt>"},
        {"<img src=\"/etc/x.png\">", "<qt>&lt;img src=&quot;/etc/x.png&quot;&gt;</qt>"},
        {"a & b; &amp;", "<qt>a &amp; b; &amp;amp;</qt>"},
        {"one\ntwo", "<qt>one<br>two</qt>"},
        {"\\u{200B}", "<qt>\\u{200B}</qt>"}, // an escaped invisible character stays escaped
    };
    for (const Case& c : cases)
        EXPECT_EQ(keychain::kdialogText(c.text), c.shown) << c.text;
}

} // namespace
