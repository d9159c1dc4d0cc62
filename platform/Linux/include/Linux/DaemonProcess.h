// SPDX-License-Identifier: Apache-2.0
// What belongs to a daemon's own process and never to a library loaded into another program:
// its signals taken over (delivered through a signalfd on the event loop), and its state
// directory.
#pragma once
#include <Linux/EventLoop.h>
#include <Linux/UniqueFd.h>

#include <functional>
#include <initializer_list>
#include <string>

namespace linuxsys {

// Blocks the signals in the calling process and calls received with each one as the loop
// reads it from a signalfd; SIGPIPE is ignored as well (sends report EPIPE instead). This
// changes the whole process's signal mask and dispositions: call it only from a daemon's
// main thread, before any other thread starts, never from a library.
class SignalWatch {
  public:
    SignalWatch(EventLoop& loop, std::initializer_list<int> signals,
                std::function<void(int signal)> received);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;
    bool valid() const { return watch_ != EventLoop::kNoWatch; }

  private:
    EventLoop& loop_;
    UniqueFd fd_;
    EventLoop::Watch watch_ = EventLoop::kNoWatch;
};

// Makes the directory at path (absolute) with its missing parents, mode 0755, without
// following a symbolic link anywhere on the way (ELOOP or ENOTDIR: a link is not trusted).
// A directory that exists already must be owned by this process's user and writable by it
// alone (EPERM otherwise); it is used as it is. 0, or a negative errno.
int makeStateDirectory(const std::string& path);

} // namespace linuxsys
