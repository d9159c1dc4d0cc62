// The main of every GoogleTest suite of the project: runs the tests as GoogleTest's own main
// does, and says each skipped test with its reason at the end. Under CI=true, where every part
// of the machine a test needs must be there, a skipped test fails the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class SkippedTests : public testing::EmptyTestEventListener {
  public:
    void OnTestEnd(const testing::TestInfo& test) override {
        const testing::TestResult* result = test.result();
        if (!result->Skipped()) return;
        std::string reason = "no reason given";
        for (int i = 0; i < result->total_part_count(); ++i) {
            const testing::TestPartResult& part = result->GetTestPartResult(i);
            if (part.skipped() && part.message() && *part.message()) {
                reason = part.message();
                break;
            }
        }
        if (auto end = reason.find('\n'); end != std::string::npos) reason.resize(end);
        lines_.push_back(std::string(test.test_suite_name()) + "." + test.name() + ": " + reason);
    }

    const std::vector<std::string>& lines() const { return lines_; }

  private:
    std::vector<std::string> lines_;
};

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    auto* skipped = new SkippedTests; // owned by GoogleTest's listener list
    testing::UnitTest::GetInstance()->listeners().Append(skipped);
    int status = RUN_ALL_TESTS();
    for (const std::string& line : skipped->lines())
        std::printf("SKIPPED: %s\n", line.c_str());
    const char* ci = std::getenv("CI");
    if (status == 0 && ci && std::strcmp(ci, "true") == 0 && !skipped->lines().empty()) {
        std::printf("FAILED: %zu test(s) skipped under CI=true, where every part they need must "
                    "be there (above)\n",
                    skipped->lines().size());
        status = 1;
    }
    std::fflush(stdout);
    return status;
}
