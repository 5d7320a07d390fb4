#pragma once
// Little helpers for building and reading wire bytes, and the text conversions TDS needs.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "morwick/error.hpp"

#define MW_TRY(var, expr)                                      \
  auto var##_res = (expr);                                     \
  if (!var##_res) return std::unexpected(std::move(var##_res).error()); \
  auto var = std::move(*var##_res)
#define MW_TRYV(expr)                                          \
  do {                                                         \
    auto mw_res_ = (expr);                                     \
    if (!mw_res_) return std::unexpected(std::move(mw_res_).error()); \
  } while (0)

namespace morwick::tds {

using Bytes = std::vector<std::uint8_t>;

inline void put_u8(Bytes& b, std::uint8_t v) { b.push_back(v); }
inline void put_u16le(Bytes& b, std::uint16_t v) { b.push_back(v & 0xFF); b.push_back(v >> 8); }
inline void put_u16be(Bytes& b, std::uint16_t v) { b.push_back(v >> 8); b.push_back(v & 0xFF); }
inline void put_u32le(Bytes& b, std::uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF); }
inline void put_u32be(Bytes& b, std::uint32_t v) { for (int i = 3; i >= 0; --i) b.push_back((v >> (8 * i)) & 0xFF); }
inline void put_u64le(Bytes& b, std::uint64_t v) { for (int i = 0; i < 8; ++i) b.push_back((v >> (8 * i)) & 0xFF); }
inline void put_bytes(Bytes& b, const void* p, std::size_t n) {
  auto c = static_cast<const std::uint8_t*>(p);
  b.insert(b.end(), c, c + n);
}
inline void patch_u16le(Bytes& b, std::size_t at, std::uint16_t v) { b[at] = v & 0xFF; b[at + 1] = v >> 8; }
inline void patch_u32le(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}

inline std::uint16_t get_u16le(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint16_t get_u16be(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
inline std::uint32_t get_u32le(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
inline std::uint32_t get_u32be(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}
inline std::uint64_t get_u64le(const std::uint8_t* p) {
  return std::uint64_t(get_u32le(p)) | (std::uint64_t(get_u32le(p + 4)) << 32);
}

// Appends UTF-8 text as UTF-16LE code units (surrogate pairs above the basic plane); answers the
// number of code units written. Invalid UTF-8 sequences become U+FFFD.
// Overwrites the bytes with zeros in a way the compiler may not drop (for secrets about to be freed).
void wipe(Bytes& b);
void wipe(std::string& s);
std::size_t put_utf16le(Bytes& b, std::string_view utf8);
// Number of UTF-16 code units of a UTF-8 text.
std::size_t utf16_units(std::string_view utf8);
// UTF-16LE bytes (even count) to UTF-8; false on an unpaired surrogate.
bool utf16le_to_utf8(const std::uint8_t* p, std::size_t units, std::string& out);
// UTF-8 with invalid sequences replaced by U+FFFD.
std::string utf8_lossy(const std::uint8_t* p, std::size_t n);
void append_utf8(std::string& out, char32_t cp);

// A reader over the payload bytes of one reply. Subclasses supply more bytes on demand.
class ByteReader {
 public:
  virtual ~ByteReader() = default;

  Result<void> read_exact(void* dst, std::size_t n) {
    if (buf_.size() - pos_ >= n) {
      if (n) std::memcpy(dst, buf_.data() + pos_, n);
      pos_ += n;
      return {};
    }
    return read_slow(static_cast<std::uint8_t*>(dst), n);
  }
  // The fixed-size reads take the buffered bytes in place when they are all there (the
  // common case, once per cell of every row) and go the general way across a packet boundary.
  Result<std::uint8_t> u8() {
    if (pos_ < buf_.size()) return buf_[pos_++];
    std::uint8_t v;
    MW_TRYV(read_slow(&v, 1));
    return v;
  }
  Result<std::uint16_t> u16le() { return fixed<2>(get_u16le); }
  Result<std::uint32_t> u32le() { return fixed<4>(get_u32le); }
  Result<std::uint32_t> u32be() { return fixed<4>(get_u32be); }
  Result<std::int32_t> i32le() { MW_TRY(v, u32le()); return static_cast<std::int32_t>(v); }
  Result<std::uint64_t> u64le() { return fixed<8>(get_u64le); }
  Result<float> f32le() { MW_TRY(v, u32le()); float f; std::memcpy(&f, &v, 4); return f; }
  Result<double> f64le() { MW_TRY(v, u64le()); double d; std::memcpy(&d, &v, 8); return d; }
  // Reads n bytes, growing the buffer with the bytes that really arrive (n is untrusted).
  Result<Bytes> bytes(std::size_t n);
  Result<void> skip(std::size_t n);
  // B_VARCHAR and US_VARCHAR texts: the UTF-16 error on bad UTF-16.
  Result<std::string> b_varchar();
  Result<std::string> us_varchar();
  Result<std::string> utf16_text(std::size_t units);

  // Payload bytes buffered and not yet taken.
  std::size_t buffered() const { return buf_.size() - pos_; }
  // The next n bytes in place when they are all buffered (else nullptr); `take` consumes them.
  const std::uint8_t* peek(std::size_t n) const { return buffered() >= n ? buf_.data() + pos_ : nullptr; }
  void take(std::size_t n) { pos_ += n; }
  // Whether the reply has been read to its last byte (it may read ahead to find out).
  virtual Result<bool> at_end() = 0;

 protected:
  // Appends more payload to buf_ (it may compact buf_/pos_ first) or fails.
  virtual Result<void> refill() = 0;
  void compact() {
    if (pos_ > 0 && (pos_ == buf_.size() || pos_ > 65536)) {
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
      pos_ = 0;
    }
  }
  Bytes buf_;
  std::size_t pos_ = 0;

 private:
  Result<void> read_slow(std::uint8_t* dst, std::size_t n);
  template <std::size_t N, class Get>
  auto fixed(Get get) -> Result<decltype(get(static_cast<const std::uint8_t*>(nullptr)))> {
    if (buf_.size() - pos_ >= N) {
      auto v = get(buf_.data() + pos_);
      pos_ += N;
      return v;
    }
    std::uint8_t b[N];
    MW_TRYV(read_slow(b, N));
    return get(b);
  }
};

// A reader over a fixed byte sequence (fuzzing, in-memory parsing).
class SliceReader : public ByteReader {
 public:
  explicit SliceReader(Bytes data) { buf_ = std::move(data); }
  Result<bool> at_end() override { return buffered() == 0; }

 protected:
  Result<void> refill() override;
};

}  // namespace morwick::tds
