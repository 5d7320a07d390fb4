/*
 * Converts text between the UTF-8 used in memory and the UTF-16LE used on the wire, wipes buffers
 * holding secrets, and implements the slow paths of ByteReader. A subclass's refill supplies
 * bytes. ByteReader keeps them in buf_ and advances pos_ over them. read_slow drains what is
 * buffered, compacts and refills until a read is complete. bytes, skip and the text readers are
 * built on read_exact, so each stops at the first refill failure. SliceReader has nothing to
 * refill from, so a read past its end fails as an unexpected end of file.
 */
#include "tds/wire.hpp"

#include <string.h>

#include <algorithm>

namespace morwick::tds {

namespace {
// Decodes one UTF-8 sequence at p (n bytes left); answers the code point and advances `len`.
// Invalid sequences answer U+FFFD and consume one byte.
char32_t next_utf8(const unsigned char* p, std::size_t n, std::size_t& len) {
  // Two-byte leads start at 0xC2 because 0xC0 and 0xC1 could only encode overlong forms. The min
  // check rejects the other overlong forms, and the range check rejects surrogates and values
  // above U+10FFFF. For example, E2 82 AC gives U+20AC with len 3. A short or broken sequence
  // consumes one byte, so the caller resynchronises at the next byte.
  unsigned char c = p[0];
  if (c < 0x80) { len = 1; return c; }
  int need = 0;
  char32_t cp = 0, min = 0;
  if (c >= 0xC2 && c <= 0xDF) { need = 1; cp = c & 0x1F; min = 0x80; }
  else if (c >= 0xE0 && c <= 0xEF) { need = 2; cp = c & 0x0F; min = 0x800; }
  else if (c >= 0xF0 && c <= 0xF4) { need = 3; cp = c & 0x07; min = 0x10000; }
  else { len = 1; return 0xFFFD; }
  if (n < std::size_t(need) + 1) { len = 1; return 0xFFFD; }
  for (int i = 1; i <= need; ++i) {
    if ((p[i] & 0xC0) != 0x80) { len = 1; return 0xFFFD; }
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { len = 1; return 0xFFFD; }
  len = need + 1;
  return cp;
}
}  // namespace

// The branches follow the UTF-8 length ranges. The last branch writes four bytes for any value
// from 0x10000 up.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// explicit_bzero is used rather than memset because a plain store into memory that is about to be
// freed may be removed by the compiler.
void wipe(Bytes& b) {
  if (!b.empty()) ::explicit_bzero(b.data(), b.size());
}
void wipe(std::string& s) {
  if (!s.empty()) ::explicit_bzero(s.data(), s.size());
}

// The reserve covers the all-ASCII case, two bytes per input byte. ASCII skips the decoder. Above
// the basic plane a surrogate pair is written. For example, U+1F600 becomes 0xF600 after the
// subtraction, which gives D83D and DE00.
std::size_t put_utf16le(Bytes& b, std::string_view s) {
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0, units = 0;
  b.reserve(b.size() + n * 2);
  while (i < n) {
    if (p[i] < 0x80) {
      b.push_back(p[i]);
      b.push_back(0);
      ++i;
      ++units;
      continue;
    }
    std::size_t len;
    char32_t cp = next_utf8(p + i, n - i, len);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put_u16le(b, static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      put_u16le(b, static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
      units += 2;
    } else {
      put_u16le(b, static_cast<std::uint16_t>(cp));
      ++units;
    }
  }
  return units;
}

// Counts exactly what put_utf16le writes without writing it. Each invalid byte counts as one unit,
// because it becomes U+FFFD there.
std::size_t utf16_units(std::string_view s) {
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0, units = 0;
  while (i < n) {
    std::size_t len = 1;
    char32_t cp = p[i] < 0x80 ? p[i] : next_utf8(p + i, n - i, len);
    i += len;
    units += cp >= 0x10000 ? 2 : 1;
  }
  return units;
}

// p must hold 2 × units bytes. On false, out keeps whatever was appended before the bad unit.
bool utf16le_to_utf8(const std::uint8_t* p, std::size_t units, std::string& out) {
  out.reserve(out.size() + units);
  for (std::size_t i = 0; i < units; ++i) {
    char32_t u = get_u16le(p + 2 * i);
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
      continue;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units) return false;
      char32_t lo = get_u16le(p + 2 * (i + 1));
      if (lo < 0xDC00 || lo > 0xDFFF) return false;
      ++i;
      // A high surrogate contributes the top ten bits and the low one the bottom ten. For example,
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    } else {
      append_utf8(out, u);
    }
  }
  return true;
}

std::string utf8_lossy(const std::uint8_t* p, std::size_t n) {
  std::string out;
  std::size_t i = 0;
  while (i < n) {
    std::size_t len;
    // next_utf8 always sets len to at least 1, so the loop always advances.
    append_utf8(out, next_utf8(p + i, n - i, len));
    i += len;
  }
  return out;
}

Result<void> ByteReader::read_slow(std::uint8_t* dst, std::size_t n) {
  // Take what is buffered, then refill until the rest has arrived.
  while (buf_.size() - pos_ < n) {
    std::size_t have = buf_.size() - pos_;
    if (have > 0) {
      std::memcpy(dst, buf_.data() + pos_, have);
      dst += have;
      n -= have;
      pos_ = buf_.size();
    }
    compact();
    MW_TRYV(refill());
  }
  // Only reached once enough bytes are buffered. Any refill failure has already returned, leaving
  // dst partly written.
  if (n) std::memcpy(dst, buf_.data() + pos_, n);
  pos_ += n;
  return {};
}

Result<Bytes> ByteReader::bytes(std::size_t n) {
  Bytes out;
  // The output grows by at most 64 KiB per step, so a huge length read from the wire only
  // allocates as fast as data really arrives.
  constexpr std::size_t kStep = 64 * 1024;
  out.reserve(std::min(n, kStep));
  while (out.size() < n) {
    std::size_t take = std::min(n - out.size(), kStep);
    std::size_t at = out.size();
    out.resize(at + take);
    MW_TRYV(read_exact(out.data() + at, take));
  }
  return out;
}

Result<void> ByteReader::skip(std::size_t n) {
  std::uint8_t scratch[512];
  while (n > 0) {
    std::size_t take = std::min(n, sizeof scratch);
    MW_TRYV(read_exact(scratch, take));
    n -= take;
  }
  return {};
}

Result<std::string> ByteReader::utf16_text(std::size_t units) {
  // units × 2 bytes are read before decoding. A decoding failure therefore still leaves the reader
  // at the start of the next item.
  MW_TRY(raw, bytes(units * 2));
  std::string out;
  // The bytes were read whole, so the stream is still in step: a decoding failure, not a lost
  // connection.
  if (!utf16le_to_utf8(raw.data(), units, out)) return std::unexpected(Error::utf16());
  return out;
}

Result<std::string> ByteReader::b_varchar() {
  MW_TRY(n, u8());
  return utf16_text(n);
}

Result<std::string> ByteReader::us_varchar() {
  MW_TRY(n, u16le());
  return utf16_text(n);
}

// All bytes are supplied at construction, so any need for more data is an end-of-file error.
Result<void> SliceReader::refill() {
  return std::unexpected(Error::io(IoKind::UnexpectedEof, "failed to fill whole buffer"));
}

}  // namespace morwick::tds
