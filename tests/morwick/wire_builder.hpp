/*
 * Provides byte builders for server replies. B appends little- or big-endian integers, raw bytes,
 * and UTF-16LE text with a 1- or 2-byte unit-count prefix. The free functions wrap these into
 * token layouts such as done, messages, envchange, loginack and column metadata, cat joins pieces,
 * and packets splits a finished payload into frames with 8-byte headers.
 */
#pragma once
// Builders for hand-made server replies.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tds/wire.hpp"

namespace mwtest {

using morwick::tds::Bytes;

// The byte layouts are written out here by hand, never with the library's own encoders (a fault
// in those would otherwise be built into the expected bytes as well).
struct B {
  // The bytes built so far; each method appends to them and returns *this for chaining.
  Bytes b;
  B& u8(std::uint8_t v) { b.push_back(v); return *this; }
  // Writes the low n bytes of v, least significant first: le(0x0102, 2) gives 02 01.
  B& le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  // Writes the same bytes, most significant first.
  B& be(std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  B& u16(std::uint16_t v) { return le(v, 2); }
  B& u16be(std::uint16_t v) { return be(v, 2); }
  B& u32(std::uint32_t v) { return le(v, 4); }
  B& u32be(std::uint32_t v) { return be(v, 4); }
  B& u64(std::uint64_t v) { return le(v, 8); }
  B& raw(std::initializer_list<std::uint8_t> v) { b.insert(b.end(), v.begin(), v.end()); return *this; }
  B& raw(const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); return *this; }
  // UTF-8 in, UTF-16LE out (surrogate pairs above U+FFFF); the texts of the tests are valid UTF-8.
  static std::vector<std::uint16_t> units(const std::string& s) {
    std::vector<std::uint16_t> out;
    for (std::size_t i = 0; i < s.size();) {
      const auto c = static_cast<unsigned char>(s[i]);
      // The lead byte sets the sequence length and its payload bits: "é" (C3 A9) gives (0x03 << 6)
      // | 0x29 = 0xE9.
      const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
      for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      i += n;
      // Code points above U+FFFF become a surrogate pair: U+1F600 gives 0xD83D, 0xDE00.
      if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
      } else {
        out.push_back(static_cast<std::uint16_t>(cp));
      }
    }
    return out;
  }
  B& utf16(const std::string& s) {
    for (auto u : units(s)) u16(u);
    return *this;
  }
  // The prefix counts UTF-16 units, not bytes, and is cut to 8 bits; usvar uses 16 bits.
  B& bvar(const std::string& s) { u8(static_cast<std::uint8_t>(units(s).size())); return utf16(s); }
  B& usvar(const std::string& s) { u16(static_cast<std::uint16_t>(units(s).size())); return utf16(s); }
  operator Bytes() const { return b; }
};

// Cuts a payload into packets of at most `size` bytes (header included).
inline Bytes packets(const Bytes& payload, std::size_t size = 4096, std::uint8_t type = 4, std::uint8_t id = 1) {
  Bytes out;
  // Each packet holds at most size-8 payload bytes: size 9 carries one byte and size 13 carries
  // five. The do-while still emits one header-only packet for an empty payload.
  std::size_t max = size - 8, off = 0;
  do {
    std::size_t take = std::min(max, payload.size() - off);
    bool last = off + take == payload.size();
    std::size_t len = take + 8;
    // The header holds the type, status 1 on the last packet only, the big-endian total length,
    // two zero bytes, the packet id and a zero byte.
    out.insert(out.end(), {type, static_cast<std::uint8_t>(last ? 1 : 0), static_cast<std::uint8_t>(len >> 8),
                           static_cast<std::uint8_t>(len & 0xFF), 0, 0, id, 0});
    out.insert(out.end(), payload.begin() + off, payload.begin() + off + take);
    off += take;
  } while (off < payload.size());
  return out;
}

// Lays out the status, a fixed 2-byte field and a 64-bit row count; token selects the done
// variant.
inline Bytes done(std::uint16_t status, std::uint64_t rows = 0, std::uint8_t token = 0xFD) {
  return B().u8(token).u16(status).u16(0xC1).u64(rows);
}

inline Bytes message(std::uint8_t token, std::uint32_t code, const std::string& msg, std::uint8_t cls = 16,
                     const std::string& server = "SQL1", const std::string& proc = "", std::uint32_t line = 1) {
  B body;
  // Lays out the code, state 1, class, the message with a 16-bit unit count, the server and
  // procedure names with 8-bit counts, and the line; the token's 16-bit length is the body's byte
  // size.
  body.u32(code).u8(1).u8(cls).usvar(msg).bvar(server).bvar(proc).u32(line);
  return B().u8(token).u16(static_cast<std::uint16_t>(body.b.size())).raw(body.b);
}
inline Bytes error_token(std::uint32_t code, const std::string& msg) { return message(0xAA, code, msg); }
inline Bytes info_token(const std::string& msg) { return message(0xAB, 5701, msg, 0); }

inline Bytes envchange(const Bytes& body) {
  return B().u8(0xE3).u16(static_cast<std::uint16_t>(body.size())).raw(body);
}
inline Bytes env_packet_size(const std::string& n, const std::string& o) {
  return envchange(B().u8(4).bvar(n).bvar(o));
}
inline Bytes loginack(std::uint32_t version = 0x74000004) {
  B body;
  // Lays out byte 1, the big-endian version, the program name and a fixed 4-byte value.
  body.u8(1).u32be(version).bvar("Test Server").u32(0x10000000);
  return B().u8(0xAD).u16(static_cast<std::uint16_t>(body.b.size())).raw(body.b);
}

// One column description: user type, flags, then the TYPE_INFO bytes, then the name.
inline Bytes col(const Bytes& type_info, const std::string& name, std::uint16_t flags = 0x0001) {
  // The user type is always 0, and the flags default to 0x0001.
  return B().u32(0).u16(flags).raw(type_info).bvar(name);
}
inline Bytes colmetadata(std::initializer_list<Bytes> cols) {
  B b;
  // The count is the number of descriptions passed, each already holding its type bytes and name.
  b.u8(0x81).u16(static_cast<std::uint16_t>(cols.size()));
  for (const auto& c : cols) b.raw(c);
  return b;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Collation bytes: info (LCID in the low 16 bits) then sort id.
inline Bytes collation(std::uint32_t info, std::uint8_t sort_id) { return B().u32(info).u8(sort_id); }
inline const Bytes kLatin1 = collation(0x00D00409, 52);  // windows-1252

}  // namespace mwtest
