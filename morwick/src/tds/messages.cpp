/*
 * Builds the client's request bodies and reads the server's PRELOGIN reply. PreloginMessage writes
 * and parses the option table that opens a connection, and negotiated_encryption turns the
 * client's and server's encryption levels into the level the connection uses. LoginMessage::encode
 * lays out the LOGIN7 record: a 94-byte fixed part whose offset and length slots point into
 * variable data appended after it, plus an optional feature extension block carrying a
 * federated-auth token. SQL batch and RPC bodies both begin with encode_all_headers, and RPC
 * parameters are written through encode_column.
 */
#include "tds/messages.hpp"

#include <fmt/format.h>

#include "tds/column_data.hpp"

namespace morwick::tds {

PreloginMessage PreloginMessage::new_() {
  PreloginMessage m;
  // The driver version is split in two: its low 32 bits become version and bits 32 to 47 become
  // sub_build.
  std::uint64_t v = get_driver_version();
  m.version = static_cast<std::uint32_t>(v);
  m.sub_build = static_cast<std::uint16_t>(v >> 32);
  return m;
}

void PreloginMessage::encode(Bytes& out) const {
  struct Opt {
    std::uint8_t token;
    Bytes data;
  };
  std::vector<Opt> opts;
  Bytes ver;
  put_u32be(ver, version);
  put_u16be(ver, sub_build);
  // Each option's data is gathered first, because the table written in front of the data needs
  // every option's offset before any data byte is written.
  opts.push_back({0x00, ver});
  opts.push_back({0x01, {static_cast<std::uint8_t>(encryption)}});
  Bytes tid;
  put_u32be(tid, thread_id);
  opts.push_back({0x03, tid});
  opts.push_back({0x04, {static_cast<std::uint8_t>(mars ? 1 : 0)}});
  if (fed_auth_required) opts.push_back({0x06, {1}});
  std::size_t start = out.size();
  // Each table entry is 5 bytes (token, 16-bit big-endian offset, 16-bit length), and one 0xFF
  // byte ends the table, so data starts after it. With four options the first offset is 21;
  // version's 6 bytes then put encryption at 27, thread id at 28 and MARS at 32. Offsets count
  // from the first byte of the table.
  std::uint16_t offset = static_cast<std::uint16_t>(opts.size() * 5 + 1);
  for (const auto& o : opts) {
    put_u8(out, o.token);
    put_u16be(out, offset);
    put_u16be(out, static_cast<std::uint16_t>(o.data.size()));
    offset = static_cast<std::uint16_t>(offset + o.data.size());
  }
  put_u8(out, 0xFF);
  for (const auto& o : opts) out.insert(out.end(), o.data.begin(), o.data.end());
  (void)start;
}

Result<PreloginMessage> PreloginMessage::decode(const Bytes& p) {
  auto short_read = [] { return Error::io(IoKind::UnexpectedEof, "failed to fill whole buffer"); };
  // Because decoding starts from new_, an option the server leaves out keeps the driver's own
  // version values and the field defaults.
  PreloginMessage m = PreloginMessage::new_();
  std::size_t i = 0;
  for (;;) {
    if (i >= p.size()) return std::unexpected(short_read());
    std::uint8_t token = p[i];
    if (token == 0xFF) break;
    // Each entry needs 5 bytes, and the table must reach its 0xFF byte before the payload ends;
    // otherwise a short-read error is returned.
    if (i + 5 > p.size()) return std::unexpected(short_read());
    std::size_t off = get_u16be(&p[i + 1]);
    std::size_t len = get_u16be(&p[i + 3]);
    i += 5;
    // need checks only that the data at the entry's offset lies within the payload. Of all the
    // cases, only the thread id case reads the entry's len.
    auto need = [&](std::size_t n) -> bool { return off + n <= p.size(); };
    switch (token) {
      case 0x00:
        if (!need(6)) return std::unexpected(short_read());
        m.version = get_u32be(&p[off]);
        m.sub_build = get_u16be(&p[off + 4]);
        break;
      case 0x01: {
        if (!need(1)) return std::unexpected(short_read());
        std::uint8_t e = p[off];
        // Only bytes 0 to 3 are cast to EncryptionLevel; any larger value is a protocol error.
        if (e > 3) return std::unexpected(Error::protocol("invalid encryption value: " + std::to_string(e)));
        m.encryption = static_cast<EncryptionLevel>(e);
        break;
      }
      case 0x02: {
        // The instance name ends at a NUL byte rather than at the entry's length. If no NUL
        // appears before the payload ends, it is a short read, and an empty name leaves
        // instance_name unset.
        std::size_t end = off;
        while (end < p.size() && p[end] != 0) ++end;
        if (end >= p.size()) return std::unexpected(short_read());
        if (end > off) m.instance_name = utf8_lossy(&p[off], end - off);
        break;
      }
      case 0x03:
        // Thread id may be absent (length 0, stored as 0) or exactly 4 bytes; any other length is
        // a protocol error.
        if (len == 0) {
          m.thread_id = 0;
        } else if (len == 4) {
          if (!need(4)) return std::unexpected(short_read());
          m.thread_id = get_u32be(&p[off]);
        } else {
          return std::unexpected(Error::protocol("should never happen"));
        }
        break;
      case 0x04:
        if (!need(1)) return std::unexpected(short_read());
        m.mars = p[off] != 0;
        break;
      case 0x05: {
        if (!need(20)) return std::unexpected(short_read());
        std::array<std::uint8_t, 20> t;
        std::copy(&p[off], &p[off] + 20, t.begin());
        m.trace_id = t;
        break;
      }
      case 0x06:
        if (!need(1)) return std::unexpected(short_read());
        m.fed_auth_required = p[off] != 0;
        break;
      case 0x07: {
        if (!need(32)) return std::unexpected(short_read());
        std::array<std::uint8_t, 32> n;
        std::copy(&p[off], &p[off] + 32, n.begin());
        m.nonce = n;
        break;
      }
      // Any token not listed, including every value from 0x08 up to 0xFE, fails the whole decode
      // instead of being skipped.
      default:
        return std::unexpected(Error::protocol("unsupported prelogin token: " + std::to_string(token)));
    }
  }
  return m;
}

Result<EncryptionLevel> PreloginMessage::negotiated_encryption(EncryptionLevel client) const {
  using E = EncryptionLevel;
  E server = encryption;
  // Client Off stays Off only against a server that is Off, and otherwise becomes On. Client On
  // fails against a server that is Off or NotSupported. Client NotSupported stays so only if the
  // server matches. Required always becomes On.
  switch (client) {
    case E::Off:
      return server == E::Off ? E::Off : E::On;
    case E::On:
      if (server == E::Off || server == E::NotSupported)
        return std::unexpected(Error::protocol("Server does not allow the requested encryption level."));
      return E::On;
    case E::NotSupported:
      return server == E::NotSupported ? E::NotSupported : E::On;
    case E::Required:
      return E::On;
  }
  // Reached only for a client value other than the four handled cases, each of which returns.
  return E::On;
}

Result<void> LoginMessage::encode(Bytes& out) const {
  Bytes m;
  Bytes token;
  // The record holds the scrambled password or the token: room is made up front so that no
  // growth leaves a copy behind in freed memory, and both buffers are wiped on every way out.
  struct Wiper {
    Bytes& a;
    Bytes& b;
    ~Wiper() {
      wipe(a);
      wipe(b);
    }
  } wiper{m, token};
  std::size_t units = utf16_units(hostname) + utf16_units(username) + utf16_units(password) + utf16_units(app_name) +
                      utf16_units(server_name) + utf16_units(db_name);
  std::size_t fed = fed_auth ? 2 * utf16_units(fed_auth->token) + 64 : 0;
  // The reserve sums 94 fixed bytes, 2 bytes per UTF-16 unit of text, the extension block (token
  // bytes plus 64), the integrated-security bytes and 16 spare.
  m.reserve(94 + 2 * units + fed + (integrated_security ? integrated_security->size() : 0) + 16);
  token.reserve(fed);
  // Zero-filling the 94 fixed bytes leaves every slot that is not patched below at 0.
  m.resize(94, 0);
  auto w32 = [&](std::size_t at, std::uint32_t v) { patch_u32le(m, at, v); };
  w32(4, tds_version);
  w32(8, packet_size);
  w32(12, client_prog_ver);
  w32(16, client_pid);
  w32(20, connection_id);
  m[24] = option_flags_1;
  m[25] = option_flags_2;
  m[26] = type_flags;
  // Bit 0x10 is added to option_flags_3 whenever fed_auth is set, to go with the extension block
  // appended at the end of the record.
  m[27] = fed_auth ? static_cast<std::uint8_t>(option_flags_3 | 0x10) : option_flags_3;
  w32(28, static_cast<std::uint32_t>(client_timezone));
  w32(32, client_lcid);

  // Every offset and length below must fit its 16-bit slot; a text that does not is refused
  // here, before anything has been sent.
  auto too_long = [](const char* what) { return Error::encoding(fmt::format("login: the {} is too long", what)); };
  // text_slot appends the text as UTF-16LE at the current end and records its offset and its
  // length in UTF-16 units in the slot's two 16-bit fields. On error the text stays in m, but m is
  // never copied to out, so out is unchanged.
  auto text_slot = [&](std::size_t slot, std::string_view text, const char* what, bool scramble) -> Result<void> {
    std::size_t ib = m.size();
    put_utf16le(m, text);
    std::size_t bytes = m.size() - ib;
    if (ib > 0xFFFF || bytes / 2 > 0xFFFF || m.size() > 0xFFFF) return std::unexpected(too_long(what));
    if (scramble)
      for (std::size_t i = ib; i < m.size(); ++i) {
        std::uint8_t b = m[i];
        // Only the password slot passes scramble as true. Each of its bytes has its nibbles
        // swapped and is then XORed with 0xA5: byte 0x41 becomes 0x14, then 0xB1.
        m[i] = static_cast<std::uint8_t>(((b << 4) | (b >> 4)) ^ 0xA5);
      }
    patch_u16le(m, slot, static_cast<std::uint16_t>(ib));
    patch_u16le(m, slot + 2, static_cast<std::uint16_t>(bytes / 2));
    return {};
  };
  MW_TRYV(text_slot(36, hostname, "host name", false));
  MW_TRYV(text_slot(40, username, "user name", false));
  MW_TRYV(text_slot(44, password, "password", true));
  MW_TRYV(text_slot(48, app_name, "application name", false));
  MW_TRYV(text_slot(52, server_name, "server name", false));
  std::size_t ext_slot = 56;
  // The extension slot gets the current end as its offset and keeps length 0; it is repointed
  // below when fed_auth is set.
  patch_u16le(m, ext_slot, static_cast<std::uint16_t>(m.size()));  // empty for now
  // An empty field still takes a slot: its offset is the current end and its length is 0.
  MW_TRYV(text_slot(60, "", "interface library name", false));
  MW_TRYV(text_slot(64, "", "language", false));
  MW_TRYV(text_slot(68, db_name, "database name", false));
  static constexpr std::uint8_t client_id[6] = {0, 0, 0, 0, 0x2A, 0};
  std::copy(client_id, client_id + 6, m.begin() + 72);
  {
    // Unlike the text slots, the integrated-security length at byte 80 counts bytes, not UTF-16
    // units.
    std::size_t ib = m.size();
    std::size_t n = integrated_security ? integrated_security->size() : 0;
    if (integrated_security) m.insert(m.end(), integrated_security->begin(), integrated_security->end());
    if (ib > 0xFFFF || n > 0xFFFF || m.size() > 0xFFFF) return std::unexpected(too_long("integrated security data"));
    patch_u16le(m, 78, static_cast<std::uint16_t>(ib));
    patch_u16le(m, 80, static_cast<std::uint16_t>(n));
  }
  MW_TRYV(text_slot(82, "", "attach file name", false));
  MW_TRYV(text_slot(86, "", "new password", false));
  w32(90, 0);
  if (fed_auth) {
    // The extension slot points at a 4-byte value that gives where the feature data begins, which
    // is directly after that value (block + 4).
    std::size_t block = m.size();
    if (block > 0xFFFF) return std::unexpected(too_long("login record"));
    patch_u16le(m, ext_slot, static_cast<std::uint16_t>(block));
    patch_u16le(m, ext_slot + 2, 4);
    put_u32le(m, static_cast<std::uint32_t>(block + 4));
    put_u8(m, 0x02);
    put_utf16le(token, fed_auth->token);
    // The feature length counts the options byte and the 4-byte token length (5), then the token
    // bytes, then 32 for a nonce when present. A 10-character token gives 5 + 20 = 25.
    put_u32le(m, static_cast<std::uint32_t>(5 + token.size() + (fed_auth->nonce ? 32 : 0)));
    // Options byte: fFedAuthEcho is the lowest bit, the library kind (security token, 0x01)
    // sits in the bits above it.
    put_u8(m, static_cast<std::uint8_t>((0x01 << 1) | (fed_auth->echo ? 1 : 0)));
    put_u32le(m, static_cast<std::uint32_t>(token.size()));
    m.insert(m.end(), token.begin(), token.end());
    if (fed_auth->nonce) m.insert(m.end(), fed_auth->nonce->begin(), fed_auth->nonce->end());
    // 0xFF ends the feature list.
    put_u8(m, 0xFF);
  }
  // The total length goes into bytes 0 to 3 last, once every part is in place.
  patch_u32le(m, 0, static_cast<std::uint32_t>(m.size()));
  // m is copied into out only after every size check has passed.
  out.insert(out.end(), m.begin(), m.end());
  return {};
}

void encode_all_headers(Bytes& out, const std::array<std::uint8_t, 8>& tx) {
  // 22 is the whole block: 4 for the total length, 4 for the header length, 2 for the header type
  // (2, transaction descriptor), 8 for the descriptor and 4 for the outstanding-request count. 18
  // is the single header without the leading total.
  put_u32le(out, 22);
  put_u32le(out, 18);
  put_u16le(out, 2);
  out.insert(out.end(), tx.begin(), tx.end());
  put_u32le(out, 1);
}

void BatchRequest::encode(Bytes& out) const {
  encode_all_headers(out, transaction);
  // The SQL text follows with no length prefix; the end of the message marks its end.
  put_utf16le(out, sql);
}

Result<void> TokenRpcRequest::encode(Bytes& out) const {
  Bytes b;
  encode_all_headers(b, transaction);
  // 0xFFFF in place of a name length selects the procedure by the id that follows.
  put_u16le(b, 0xFFFF);
  put_u16le(b, proc_id);
  put_u16le(b, flags);
  for (const auto& p : params) {
    std::size_t len_at = b.size();
    // A placeholder byte for the name length, patched once put_utf16le reports the unit count. A
    // name over 255 units cannot fit in this byte and fails.
    put_u8(b, 0);
    std::size_t units = put_utf16le(b, p.name);
    if (units > 255) return std::unexpected(Error::encoding("rpc: parameter name is too long"));
    b[len_at] = static_cast<std::uint8_t>(units);
    put_u8(b, p.flags);
    MW_TRYV(encode_column(b, p.value));
  }
  // The body is built in b, so a failing parameter leaves out as it was.
  out.insert(out.end(), b.begin(), b.end());
  return {};
}

}  // namespace morwick::tds
