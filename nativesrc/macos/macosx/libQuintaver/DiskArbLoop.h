// SPDX-License-Identifier: Apache-2.0
// The one disk arbitration loop a process may run: the client library's callbacks and its
// notification connection are the process's, so the Mac-shaped loop native and the Java API's
// disk watcher take turns through this claim.
#pragma once
#include <atomic>

namespace jni {

inline std::atomic<bool> diskArbLoopRunning{false};

// Holds the claim from a successful take() until it goes out of scope.
class DiskArbLoopClaim {
  public:
    DiskArbLoopClaim() : held_(!diskArbLoopRunning.exchange(true)) {}
    ~DiskArbLoopClaim() {
        if (held_) diskArbLoopRunning.store(false);
    }
    DiskArbLoopClaim(const DiskArbLoopClaim&) = delete;
    DiskArbLoopClaim& operator=(const DiskArbLoopClaim&) = delete;

    explicit operator bool() const { return held_; }

  private:
    bool held_;
};

} // namespace jni
