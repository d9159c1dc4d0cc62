// SPDX-License-Identifier: Apache-2.0
// The main of every GoogleTest suite of the project: runs the tests as GoogleTest's own main
// does, and says each skipped test with its reason at the end. Under CI=true, where every part
// of the machine a test needs must be there, a skipped test fails the run. A suite still running
// after QUINTAVER_TEST_SECONDS (set by CTest below its own time limit) says which test hangs and
// ends itself with every process it started, rather than wait for CTest to kill it alone.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Every process below pid, as /proc tells it now (parents before their children).
std::vector<pid_t> descendantsOf(pid_t pid) {
    std::multimap<pid_t, pid_t> children;
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            long child = std::strtol(entry->d_name, &end, 10);
            if (child <= 0 || *end) continue;
            std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            // pid (comm) state ppid ...: the command may hold spaces and parentheses.
            auto close = text.rfind(')');
            if (close == std::string::npos) continue;
            char state = 0;
            int parent = 0;
            if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2)
                children.emplace(parent, static_cast<pid_t>(child));
        }
        ::closedir(proc);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> next{pid};
    while (!next.empty()) {
        pid_t parent = next.back();
        next.pop_back();
        auto [from, to] = children.equal_range(parent);
        for (auto it = from; it != to; ++it) {
            found.push_back(it->second);
            next.push_back(it->second);
        }
    }
    return found;
}

// After the suite's bound: the test running then is named, what the suite started is ended
// (SIGTERM, then SIGKILL two seconds later), and the suite ends with 124.
void watch(int seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::printf("\nTIMEOUT: the suite ran over %d s (QUINTAVER_TEST_SECONDS), in %s.%s; ending it "
                "and every process it started\n",
                seconds, test ? test->test_suite_name() : "no test",
                test ? test->name() : "(between tests)");
    std::fflush(stdout);
    for (pid_t child : descendantsOf(::getpid()))
        ::kill(child, SIGTERM);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (pid_t child : descendantsOf(::getpid()))
        ::kill(child, SIGKILL);
    std::_Exit(124);
}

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
    if (const char* bound = std::getenv("QUINTAVER_TEST_SECONDS"); bound && std::atoi(bound) > 0)
        std::thread(watch, std::atoi(bound)).detach();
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
