// SPDX-License-Identifier: Apache-2.0
// The system log as a daemon writes to it: one record a datagram on the log socket, in the
// traditional form every log daemon takes ("<PRI>Mmm dd hh:mm:ss ident[pid]: message"), and
// text from outside escaped so that a record stays one line.
#pragma once
#include <Linux/UniqueFd.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <syslog.h> // the LOG_* facilities and priorities

namespace linuxsys {

class SystemLog {
  public:
    // The longest message a record carries, in bytes; a longer one is cut at a UTF-8 character
    // boundary and ends in "..." (the cut message, "..." included, is this long at most).
    static constexpr size_t kMaxMessage = 8192;

    // Records go to the datagram socket at socketPath (the system's /dev/log by default), as
    // ident[pid] with facility (LOG_AUTHPRIV...). Nothing is opened before the first record.
    explicit SystemLog(std::string ident, int facility, std::string socketPath = "/dev/log");
    SystemLog(const SystemLog&) = delete;
    SystemLog& operator=(const SystemLog&) = delete;

    // Sends one record at priority (LOG_NOTICE, LOG_WARNING...; a facility in it overrides the
    // log's own). The socket is connected on first use and connected again once after a failed
    // send (a log daemon that restarted). When no log socket can be reached, or the log daemon
    // has not taken the record within a second (later records, until one goes through, are not
    // waited for at all), the line goes to standard error instead ("<N>"
    // and the priority first, as a systemd unit's stderr is read into the journal), so a record
    // is never lost silently. Control characters and invalid UTF-8 still in message are escaped
    // as escapeForLog does; backslashes are not, so escaped text is not escaped twice. Safe to
    // call from several threads.
    void write(int priority, std::string_view message);

  private:
    bool sendRecord(std::string_view record);

    std::string ident_;
    int facility_;
    std::string socketPath_;
    std::mutex mutex_;
    UniqueFd socket_;
    bool stalled_ = false; // the last record found the log's queue full
};

// text with control characters (C0, DEL and C1), the line and paragraph separators,
// backslashes and bytes that are not valid UTF-8 written as \xNN (lower-case hex, one a byte),
// so that a record is always one line and a hostile argument cannot forge another record. Valid
// UTF-8 otherwise is kept as it is.
std::string escapeForLog(std::string_view text);

} // namespace linuxsys
