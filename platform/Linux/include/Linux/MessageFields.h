// SPDX-License-Identifier: Apache-2.0
// The fields of a message between our own processes, the one reader and writer beneath every
// daemon's typed messages: 32-bit integers and doubles in the host's order (both ends run on
// this machine), fixed blocks of bytes, and strings written as a 32-bit length, the bytes, a
// NUL and zero padding to four bytes. The reader checks every length against the message, so
// a short or forged message is refused, never read past its end; the writer refuses a string
// longer than its bound instead of cutting it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace linuxsys {

class FieldWriter {
  public:
    // Fields go after what bytes holds already (a header, say).
    explicit FieldWriter(std::vector<uint8_t> bytes = {}) : bytes_(std::move(bytes)) {}
    FieldWriter& putInt(uint32_t value);
    FieldWriter& putDouble(double value);
    FieldWriter& putBytes(std::span<const uint8_t> block);
    // A string longer than maxLength, or holding a NUL, fails the writer (ok() false).
    FieldWriter& putString(std::string_view text, size_t maxLength);
    bool ok() const { return ok_; }
    std::vector<uint8_t>& bytes() { return bytes_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
    bool ok_ = true;
};

// Reads fields in order. After a failed read every later read fails too and ok() is false.
class FieldReader {
  public:
    // Fields start at offset (after a header the caller read itself).
    explicit FieldReader(std::span<const uint8_t> message, size_t offset = 0);
    uint32_t getInt();
    double getDouble();
    // Fills block whole; false (and the reader failed) when the message is too short.
    bool getBytes(std::span<uint8_t> block);
    // A string of at most maxLength bytes; it points into the message and ends in its one NUL.
    // nullptr (and the reader failed) for anything else.
    const char* getString(size_t maxLength);
    bool ok() const { return ok_; }
    // Every field read and nothing left over.
    bool finished() const { return ok_ && offset_ == message_.size(); }

  private:
    const uint8_t* take(size_t count);
    std::span<const uint8_t> message_;
    size_t offset_;
    bool ok_;
};

} // namespace linuxsys
