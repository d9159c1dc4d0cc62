// SPDX-License-Identifier: Apache-2.0
// Writing to the system log: escaping text into one line, cutting a record to its bound,
// formatting it the traditional way and sending it on the log socket, or to standard error
// when no log daemon takes it.
#include <Linux/SystemLog.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace linuxsys {
namespace {

// How long a log daemon that does not read its socket may hold up a record.
constexpr std::chrono::milliseconds kStallLimit{1000};
constexpr std::string_view kCutMark = "...";

unsigned char byteAt(std::string_view text, size_t i) {
    return static_cast<unsigned char>(text[i]);
}

// The length of the well-formed UTF-8 character text starts with, or 0 when it starts with
// none: a stray continuation byte, an overlong form, a surrogate, a code point past U+10FFFF,
// or a character cut short.
size_t characterLength(std::string_view text) {
    unsigned char lead = byteAt(text, 0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf; // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;  // overlong below
        if (lead == 0xed) high = 0x9f; // surrogates above
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;  // overlong below
        if (lead == 0xf4) high = 0x8f; // past U+10FFFF above
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    if (byteAt(text, 1) < low || byteAt(text, 1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if ((byteAt(text, i) & 0xc0) != 0x80) return 0;
    return length;
}

// True for a well-formed character that would still break or disturb a line: a C1 control
// (U+0080 to U+009F) or the line and paragraph separators (U+2028, U+2029).
bool isDisturbing(std::string_view character) {
    if (character.size() == 2) return byteAt(character, 0) == 0xc2 && byteAt(character, 1) < 0xa0;
    return character == "\xe2\x80\xa8" || character == "\xe2\x80\xa9";
}

void appendHex(std::string& out, unsigned char byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xf];
}

void appendEscaped(std::string& out, std::string_view text, bool escapeBackslash) {
    out.reserve(out.size() + text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char byte = byteAt(text, i);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7f || (byte == '\\' && escapeBackslash))
                appendHex(out, byte);
            else
                out += static_cast<char>(byte);
            ++i;
            continue;
        }
        size_t length = characterLength(text.substr(i));
        if (length == 0) {
            appendHex(out, byte);
            ++i;
            continue;
        }
        std::string_view character = text.substr(i, length);
        if (isDisturbing(character))
            for (char part : character)
                appendHex(out, static_cast<unsigned char>(part));
        else
            out += character;
        i += length;
    }
}

// Cuts valid UTF-8 text to SystemLog::kMaxMessage bytes at a character boundary, marking the
// cut.
void cutToBound(std::string& text) {
    if (text.size() <= SystemLog::kMaxMessage) return;
    size_t length = SystemLog::kMaxMessage - kCutMark.size();
    while (length > 0 && (byteAt(text, length) & 0xc0) == 0x80)
        --length;
    text.resize(length);
    text += kCutMark;
}

// "Mmm dd hh:mm:ss" in local time, with English month names whatever the locale.
std::string timestamp() {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t now = ::time(nullptr);
    tm local{};
    if (!::localtime_r(&now, &local)) ::gmtime_r(&now, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%s %2d %02d:%02d:%02d", kMonths[local.tm_mon % 12],
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

UniqueFd connectLogSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return {};
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return {};
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    return fd;
}

// Sends one datagram, waiting up to limit for room in the log daemon's queue. 0, or a negative
// errno (-EAGAIN when it stayed full).
int sendWithin(int fd, std::string_view record, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        if (::send(fd, record.data(), record.size(), MSG_NOSIGNAL) >= 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return -errno;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return -EAGAIN;
        pollfd state = {fd, POLLOUT, 0};
        ::poll(&state, 1, static_cast<int>(left));
    }
}

// Writes all of line to standard error; without SIGPIPE when it is a socket (the journal's
// stream of a systemd unit).
void writeToStandardError(std::string_view line) {
    while (!line.empty()) {
        ssize_t written = ::send(STDERR_FILENO, line.data(), line.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == ENOTSOCK)
            written = ::write(STDERR_FILENO, line.data(), line.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return; // nowhere left to put it
        }
        line.remove_prefix(static_cast<size_t>(written));
    }
}

} // namespace

SystemLog::SystemLog(std::string ident, int facility, std::string socketPath)
    : ident_(std::move(ident)), facility_(facility & LOG_FACMASK),
      socketPath_(std::move(socketPath)) {}

void SystemLog::write(int priority, std::string_view message) {
    const int savedErrno = errno;
    const int facility = (priority & LOG_FACMASK) ? (priority & LOG_FACMASK) : facility_;
    const int level = LOG_PRI(priority);

    std::string text;
    appendEscaped(text, message, false);
    cutToBound(text);
    const std::string tagged = ident_ + "[" + std::to_string(::getpid()) + "]: " + text;
    const std::string record =
        "<" + std::to_string(facility | level) + ">" + timestamp() + " " + tagged;

    std::lock_guard lock(mutex_);
    if (!sendRecord(record))
        writeToStandardError("<" + std::to_string(level) + ">" + tagged + "\n");
    errno = savedErrno;
}

bool SystemLog::sendRecord(std::string_view record) {
    // A connection that fails is made again once: the log daemon may have restarted.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool fresh = false;
        if (!socket_) {
            socket_ = connectLogSocket(socketPath_);
            if (!socket_) return false;
            fresh = true;
        }
        // Once the log daemon stopped reading, records wait no more until one goes through, so a
        // stuck log never holds up the daemon more than once.
        int result = sendWithin(socket_.get(), record,
                                stalled_ ? std::chrono::milliseconds(0) : kStallLimit);
        stalled_ = result == -EAGAIN;
        if (result == 0) return true;
        if (result == -EAGAIN) return false; // alive but not reading: a new connection won't help
        socket_.reset();
        if (fresh) return false;
    }
    return false;
}

std::string escapeForLog(std::string_view text) {
    std::string out;
    appendEscaped(out, text, true);
    return out;
}

} // namespace linuxsys
