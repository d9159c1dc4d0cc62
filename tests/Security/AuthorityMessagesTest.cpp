// SPDX-License-Identifier: Apache-2.0
// The messages between the library and the authority daemon, and its agent's control message:
// each survives its round trip, anything but exactly that message is refused, and nothing over
// a bound is ever cut to fit.
#include "AuthorityMessages.h"
#include "AgentMessages.h"
#include "FormTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>

using namespace authorization;

namespace {

// Fills byte i with seed + i (wrapping as char), so formOf(3) begins 3, 4, 5. Forms from different
// seeds differ at every byte, so swapped or mixed-up forms show in sameForm.
Form formOf(uint8_t seed) {
    Form form;
    for (size_t i = 0; i < sizeof form.bytes; ++i)
        form.bytes[i] = static_cast<char>(seed + i);
    return form;
}

// One filled message of each kind, as bytes, with a check that decoding gives it back.
struct Sample {
    // Labels failures through SCOPED_TRACE.
    const char* name;
    // The encoded message, or empty when encode refused it.
    Bytes bytes;
    // Decodes any bytes as this sample's kind and compares the result with the original message.
    std::function<bool(Received)> decodesBack;
};

// Encodes once and captures the message and its comparator by value, so the closure stays usable
// after samples() returns. An encoding failure is reported under name and leaves bytes empty.
template <class M, class Same> Sample sample(const char* name, const M& message, Same same) {
    auto bytes = encode(message);
    EXPECT_TRUE(bytes) << name;
    return {name, bytes.value_or(Bytes{}), [message, same](Received received) {
                auto decoded = decodeAs<M>(received);
                return decoded && same(*decoded, message);
            }};
}

// Two optional forms match when both are absent, or both are present and sameForm holds.
bool sameOptional(const std::optional<Form>& a, const std::optional<Form>& b) {
    return a.has_value() == b.has_value() && (!a || sameForm(*a, *b));
}

// Gives one sample per message kind, plus edge cases: a right name with UTF-8 bytes past ASCII, a
// MakeForm with no form and no rights and an all-ones reference, ExecuteTool arguments holding a
// double space and an empty string, and ToolExit and GrantAnswer in both of their shapes.
std::vector<Sample> samples() {
    std::vector<Sample> all;
    all.push_back(sample("CheckRight",
                         CheckRight{0x1122334455667788ull, true, "com.example.r\xc3\xa9"},
                         [](const CheckRight& a, const CheckRight& b) {
                             return a.reference == b.reference && a.interaction == b.interaction &&
                                    a.right == b.right;
                         }));
    all.push_back(sample("MakeForm", MakeForm{7, formOf(3), {"a", "system.privilege.admin"}},
                         [](const MakeForm& a, const MakeForm& b) {
                             return a.reference == b.reference && a.rights == b.rights &&
                                    sameOptional(a.redeemedFrom, b.redeemedFrom);
                         }));
    all.push_back(sample("MakeForm without form", MakeForm{~0ull, std::nullopt, {}},
                         [](const MakeForm& a, const MakeForm& b) {
                             // Checks that both forms are absent and the rights list is empty, not
                             // merely that the two sides are equal.
                             return a.reference == b.reference && !a.redeemedFrom &&
                                    !b.redeemedFrom && a.rights.empty();
                         }));
    all.push_back(
        sample("RedeemForm", RedeemForm{formOf(9)},
               [](const RedeemForm& a, const RedeemForm& b) { return sameForm(a.form, b.form); }));
    all.push_back(sample(
        "ExecuteTool",
        ExecuteTool{5, formOf(1), true, true, "/usr/bin/printf", {"[%s]", "a  b", ""}},
        [](const ExecuteTool& a, const ExecuteTool& b) {
            return a.reference == b.reference && a.wantsPipe == b.wantsPipe &&
                   a.wantsExit == b.wantsExit && a.path == b.path && a.arguments == b.arguments &&
                   sameOptional(a.redeemedFrom, b.redeemedFrom);
        }));
    all.push_back(sample("DestroyRights", DestroyRights{2, {formOf(1), formOf(2)}},
                         [](const DestroyRights& a, const DestroyRights& b) {
                             // Only the second form is compared; because formOf(1) and formOf(2)
                             // differ at every byte, this also catches the two forms coming back
                             // in swapped order.
                             return a.reference == b.reference &&
                                    a.forms.size() == b.forms.size() &&
                                    sameForm(a.forms[1], b.forms[1]);
                         }));
    all.push_back(
        sample("StatusAnswer", StatusAnswer{errAuthorizationCanceled},
               [](const StatusAnswer& a, const StatusAnswer& b) { return a.status == b.status; }));
    all.push_back(
        sample("FormAnswer", FormAnswer{formOf(4)},
               [](const FormAnswer& a, const FormAnswer& b) { return sameForm(a.form, b.form); }));
    all.push_back(
        sample("RightsAnswer", RightsAnswer{{"x", "y"}},
               [](const RightsAnswer& a, const RightsAnswer& b) { return a.rights == b.rights; }));
    auto sameEnd = [](const ToolExit& a, const ToolExit& b) {
        return a.status == b.status && a.signal == b.signal;
    };
    all.push_back(sample("ToolExit", ToolExit{255, 0}, sameEnd));
    all.push_back(sample("ToolExit by a signal", ToolExit{0, 9}, sameEnd));
    auto sameGrant = [](const GrantAnswer& a, const GrantAnswer& b) {
        return a.status == b.status && a.leftMs == b.leftMs;
    };
    all.push_back(sample("GrantAnswer", GrantAnswer{errAuthorizationSuccess, 300000}, sameGrant));
    all.push_back(sample("GrantAnswer refused", GrantAnswer{errAuthorizationDenied, 0}, sameGrant));
    return all;
}

} // namespace

// A single call to samples() is not enough here: the inner loop calls it again on each pass to get
// every other kind's bytes.
TEST(AuthorityMessages, EachSurvivesItsRoundTripAndNothingElseIsTakenForIt) {
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.name);
        // The exact bytes decode back to an equal message; the loops below then show that every
        // near miss is rejected.
        EXPECT_TRUE(s.decodesBack(s.bytes));
        // Every shorter prefix, and one byte more, is refused.
        for (size_t cut = 0; cut < s.bytes.size(); ++cut)
            EXPECT_FALSE(s.decodesBack(Received(s.bytes.data(), cut))) << cut << " bytes";
        Bytes longer = s.bytes;
        longer.push_back(0);
        EXPECT_FALSE(s.decodesBack(longer));
        // Another kind's bytes are not this message.
        for (const Sample& other : samples()) {
            // Samples that share a first byte are skipped, since the variants of one kind (the two
            // MakeForms, ToolExits and GrantAnswers) decode as each other.
            if (other.bytes[0] != s.bytes[0]) {
                EXPECT_FALSE(s.decodesBack(other.bytes)) << other.name;
            }
        }
    }
}

TEST(AuthorityMessages, ForgedFieldsAreRefused) {
    Bytes check = *encode(CheckRight{1, true, "r"});
    // interaction is a flag: 0 or 1 only
    Bytes flag = check;
    // Offset 12 is written as the interaction flag's byte, and 2 is neither 0 nor 1.
    flag[12] = 2;
    EXPECT_FALSE(decodeAs<CheckRight>(flag));
    // a count over the bound, with the bytes there
    Bytes many = *encode(DestroyRights{1, {}});
    // Offset 12 of a DestroyRights is overwritten with a count of kMaxForms + 1. That many
    // Form-sized blocks are then appended, so the length agrees with the count and only the bound
    // can refuse it.
    uint32_t count = kMaxForms + 1;
    std::memcpy(many.data() + 12, &count, sizeof count);
    many.resize(many.size() + count * sizeof(Form));
    EXPECT_FALSE(decodeAs<DestroyRights>(many));
    // a string whose length runs past the message
    Bytes longName = check;
    uint32_t length = 1000;
    // Writes a length of 1000 at offset 16, for a right name of which only "r" follows in the
    // bytes.
    std::memcpy(longName.data() + 16, &length, sizeof length);
    EXPECT_FALSE(decodeAs<CheckRight>(longName));
    // kindOf refuses a two-byte message.
    EXPECT_FALSE(kindOf(Bytes{1, 0}));
}

TEST(AuthorityMessages, AToolEndIsAnExitStatusOrASignalNeverBoth) {
    // Written as the fields would be by a daemon of another mind: status, then signal.
    auto written = [](int32_t status, int32_t signal) {
        // Three raw 32-bit fields in host byte order: the kind, then status, then signal.
        Bytes bytes(12);
        uint32_t fields[3] = {kToolExit, static_cast<uint32_t>(status),
                              static_cast<uint32_t>(signal)};
        std::memcpy(bytes.data(), fields, sizeof fields);
        return bytes;
    };
    // Accepted: a status of 0 to 255 with no signal, or status 0 with a signal such as 127.
    // Refused: both set (1, 9), a status outside a byte (256, -1), or a signal outside 1 to 127
    // (128, -9). Both encode and decode refuse these, so neither side can produce or take them.
    EXPECT_TRUE(decodeAs<ToolExit>(written(0, 0)));
    EXPECT_TRUE(decodeAs<ToolExit>(written(255, 0)));
    EXPECT_TRUE(decodeAs<ToolExit>(written(0, 127)));
    for (auto [status, signal] : {std::pair{1, 9}, {256, 0}, {-1, 0}, {0, 128}, {0, -9}}) {
        EXPECT_FALSE(decodeAs<ToolExit>(written(status, signal))) << status << " " << signal;
        EXPECT_FALSE(encode(ToolExit{status, signal})) << status << " " << signal;
    }
}

TEST(AuthorityMessages, AGrantsTimeLeftComesWithAGrantAloneAndWithinADay) {
    // kMaxGrantLeftMs is an inclusive bound.
    EXPECT_TRUE(encode(GrantAnswer{errAuthorizationSuccess, kMaxGrantLeftMs}));
    EXPECT_FALSE(encode(GrantAnswer{errAuthorizationSuccess, kMaxGrantLeftMs + 1}));
    // A refusal must carry 0 ms left.
    EXPECT_FALSE(encode(GrantAnswer{errAuthorizationDenied, 1}));
    Bytes forged = *encode(GrantAnswer{errAuthorizationSuccess, 1});
    uint32_t denied = static_cast<uint32_t>(errAuthorizationDenied);
    // Offset 4 holds the status after the 4-byte kind. Writing a denial there while 1 ms is still
    // left gives bytes that encode would never produce.
    std::memcpy(forged.data() + 4, &denied, sizeof denied);
    EXPECT_FALSE(decodeAs<GrantAnswer>(forged)) << "a refusal with time left";
}

TEST(AuthorityMessages, NothingOverABoundIsCutToFit) {
    // kMaxField is inclusive: the longest name encodes, and one more character is refused rather
    // than cut.
    std::string longest(kMaxField, 'r');
    EXPECT_TRUE(encode(CheckRight{1, false, longest}));
    EXPECT_FALSE(encode(CheckRight{1, false, longest + "r"}));
    // A name with an embedded NUL is refused; the three-byte string keeps the NUL.
    EXPECT_FALSE(encode(CheckRight{1, false, std::string("a\0b", 3)}));
    EXPECT_FALSE(encode(MakeForm{1, std::nullopt, std::vector<std::string>(kMaxRights + 1, "r")}));
    EXPECT_TRUE(encode(MakeForm{1, std::nullopt, std::vector<std::string>(kMaxRights, "r")}));
    // Arguments that each fit but together do not fit one message.
    ExecuteTool tool{1, std::nullopt, false, false, "/bin/true", {}};
    // Fifteen arguments of the longest field still fit in kMaxMessage. kMaxArguments of them break
    // the message size, and kMaxArguments + 1 one-byte arguments break the count alone.
    tool.arguments.assign(15, std::string(kMaxField, 'a'));
    auto fits = encode(tool);
    ASSERT_TRUE(fits);
    EXPECT_LE(fits->size(), kMaxMessage);
    tool.arguments.assign(kMaxArguments, std::string(kMaxField, 'a'));
    EXPECT_FALSE(encode(tool));
    tool.arguments.assign(kMaxArguments + 1, "a");
    EXPECT_FALSE(encode(tool));
}

TEST(AgentMessages, OnlyTheAgentsRegistrationWithItsPidCounts) {
    std::vector<uint8_t> bytes = encode(AgentRegistered{4242});
    AgentRegistered decoded;
    // decode fills its out-parameter and reports success as a bool.
    ASSERT_TRUE(decode(bytes, decoded));
    EXPECT_EQ(decoded.agentPid, 4242);
    // A byte, as a stray writer might send, another kind, a pid of 0, one byte too many.
    std::vector<std::vector<uint8_t>> refused = {
        {'R'}, *encode(StatusAnswer{}), encode(AgentRegistered{0}), bytes};
    // The last entry is the valid registration with one extra zero byte.
    refused.back().push_back(0);
    for (const auto& other : refused)
        EXPECT_FALSE(decode(other, decoded)) << other.size() << " bytes";
}
