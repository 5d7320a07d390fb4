/*
 * Decodes the tokens of one server reply from a ByteReader into ReceivedToken values.
 * TokenStream::next reads a type byte, and decode dispatches on it to the reader for that token.
 * Some tokens also change state that outlives the reply. COLMETADATA, ENVCHANGE and ERROR update
 * it: the Context keeps the latest column metadata, the packet size and the transaction
 * descriptor, and the stream remembers the first server error. Rows are decoded against whatever
 * metadata the Context last received, so a COLMETADATA token must come before the rows it
 * describes.
 */
#include "tds/tokens.hpp"

#include <fmt/format.h>

#include "tds/column_data.hpp"

namespace morwick::tds {

namespace {
using Kind = ReceivedToken::Kind;

// Pairs a payload with its kind. Callers must pick the payload type that as<T>() will later ask
// for, since std::get throws on a mismatch.
ReceivedToken make(Kind k, auto payload) {
  ReceivedToken t{k, {}};
  t.payload = std::move(payload);
  return t;
}

// The error every Cursor read reports when it would pass the end of the body.
Error eof() { return Error::io(IoKind::UnexpectedEof, "failed to fill whole buffer"); }

// A bounds-checked cursor over an ENVCHANGE body that has been read whole.
struct Cursor {
  const Bytes& b;
  // Offset of the next unread byte; every method leaves it at or below b.size().
  std::size_t pos = 0;
  Result<std::uint8_t> u8() {
    if (pos + 1 > b.size()) return std::unexpected(eof());
    return b[pos++];
  }
  Result<std::uint16_t> u16le() {
    if (pos + 2 > b.size()) return std::unexpected(eof());
    auto v = get_u16le(b.data() + pos);
    pos += 2;
    return v;
  }
  Result<const std::uint8_t*> take(std::size_t n) {
    // Written as n > size - pos rather than pos + n > size so a large n cannot wrap around; pos
    // never exceeds size, so the subtraction cannot underflow.
    if (n > b.size() - pos) return std::unexpected(eof());
    auto p = b.data() + pos;
    pos += n;
    return p;
  }
  // A text of `units` UTF-16 code units; bad UTF-16 is the UTF-16 kind.
  Result<std::string> text(std::size_t units) {
    // Two bytes per unit: a B_VARCHAR length of 3 consumes 6 bytes.
    MW_TRY(p, take(units * 2));
    std::string s;
    if (!utf16le_to_utf8(p, units, s)) return std::unexpected(Error::utf16());
    return s;
  }
  Result<std::string> b_varchar() {
    MW_TRY(n, u8());
    return text(n);
  }
};

// Accepts decimal digits only, with no sign or spaces. The value is checked after each digit, so
// "4294967295" passes and "4294967296" fails on its last digit before anything wraps.
Result<std::uint32_t> parse_u32(const std::string& s) {
  if (s.empty()) return std::unexpected(Error::parse_int("cannot parse integer from empty string"));
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::unexpected(Error::parse_int("invalid digit found in string"));
    v = v * 10 + std::uint64_t(c - '0');
    if (v > 0xFFFFFFFFull) return std::unexpected(Error::parse_int("number too large to fit in target type"));
  }
  return static_cast<std::uint32_t>(v);
}

// Only these exact words are accepted; any other value, even one differing by a single bit, fails
// the LOGINACK token.
bool valid_tds_version(std::uint32_t v) {
  switch (v) {
    case 0x70000000: case 0x71000000: case 0x71000001: case 0x72090002: case 0x730A0003: case 0x730B0003:
    case 0x74000004:
      return true;
    default:
      return false;
  }
}

// Reads the shared body of ERROR and INFO tokens in wire order: number, state, class, a message
// with a two-byte length, server and procedure names with one-byte lengths, and line. The token's
// own length word is skipped, so these fields alone must bring the reader to the token's end.
template <class T>
Result<T> decode_message(ByteReader& r) {
  MW_TRYV(r.u16le());  // length, not used
  T t;
  MW_TRY(number, r.u32le());
  MW_TRY(state, r.u8());
  MW_TRY(cls, r.u8());
  MW_TRY(message, r.us_varchar());
  MW_TRY(server, r.b_varchar());
  MW_TRY(procedure, r.b_varchar());
  MW_TRY(line, r.u32le());
  // TokenError calls the number field code; other message types call it number.
  if constexpr (std::is_same_v<T, TokenError>) t.code = number;
  else t.number = number;
  t.state = state;
  t.class_ = cls;
  t.message = std::move(message);
  t.server = std::move(server);
  t.procedure = std::move(procedure);
  t.line = line;
  return t;
}
}  // namespace

// Reads the status, the current command and a 64-bit row count. A status bit outside
// DoneStatus::All fails the token rather than being dropped.
Result<TokenDone> decode_done(ByteReader& r) {
  MW_TRY(status, r.u16le());
  if ((status & ~DoneStatus::All) != 0) return std::unexpected(Error::protocol("done(variant): invalid status"));
  MW_TRY(cmd, r.u16le());
  MW_TRY(rows, r.u64le());
  return TokenDone{status, cmd, rows};
}

Result<TokenError> decode_error(ByteReader& r) { return decode_message<TokenError>(r); }

// Dispatches on the leading type byte. Known types fill their fields of TokenEnvChange. The listed
// unused types return kind Ignored with the raw type kept, and any other type is a protocol error.
Result<TokenEnvChange> parse_env_change(const Bytes& body) {
  Cursor c{body};
  MW_TRY(ty, c.u8());
  TokenEnvChange e;
  using EK = TokenEnvChange::Kind;
  switch (ty) {
    case 1: {
      e.kind = EK::Database;
      MW_TRY(n, c.b_varchar());
      MW_TRY(o, c.b_varchar());
      e.new_name = std::move(n);
      e.old_name = std::move(o);
      return e;
    }
    case 4: {
      e.kind = EK::PacketSize;
      MW_TRY(n, c.b_varchar());
      MW_TRY(o, c.b_varchar());
      // Both sizes arrive as decimal text, so "4096" builds up as 4, 40, 409, 4096. The old value
      // must parse too, or the whole token fails.
      MW_TRY(nv, parse_u32(n));
      MW_TRY(ov, parse_u32(o));
      // The size drives how every later request is cut: outside what the protocol allows it is
      // either unusable (no room for payload) or does not fit the header's length field.
      if (nv < kMinPacketSize || nv > kMaxPacketSize)
        return std::unexpected(Error::protocol(fmt::format("envchange: invalid packet size {}", nv)));
      e.new_size = nv;
      e.old_size = ov;
      return e;
    }
    case 7: {
      e.kind = EK::SqlCollation;
      // Reads the new collation, then the old. Each is length-prefixed. Only a length of 5 becomes
      // a Collation (a four-byte info word and one sort byte); any other length, 0 included, gives
      // nullopt once its bytes are skipped.
      for (int which = 0; which < 2; ++which) {
        MW_TRY(len, c.u8());
        MW_TRY(p, c.take(len));
        std::optional<Collation> coll;
        if (len == 5) coll = Collation{get_u32le(p), p[4]};
        (which == 0 ? e.new_collation : e.old_collation) = coll;
      }
      return e;
    }
    case 8:
    // Both types are treated as a transaction begin. Each must carry a length byte of exactly 8
    // followed by the eight-byte descriptor.
    case 11: {
      e.kind = EK::BeginTransaction;
      MW_TRY(len, c.u8());
      if (len != 8)
        return std::unexpected(Error::protocol(fmt::format("envchange: invalid transaction descriptor length {}", len)));
      MW_TRY(p, c.take(8));
      std::copy(p, p + 8, e.descriptor.begin());
      return e;
    }
    // These carry no parsed data; env_change resets the Context's descriptor on them.
    case 9: e.kind = EK::CommitTransaction; return e;
    case 10: e.kind = EK::RollbackTransaction; return e;
    case 12: e.kind = EK::DefectTransaction; return e;
    case 13: {
      e.kind = EK::MirrorPartner;
      MW_TRY(n, c.b_varchar());
      e.new_name = std::move(n);
      return e;
    }
    case 20: {
      e.kind = EK::Routing;
      // The routing length and the protocol byte are skipped. The host length that follows counts
      // UTF-16 units, not bytes.
      MW_TRYV(c.u16le());  // routing data length
      MW_TRYV(c.u8());     // protocol
      MW_TRY(port, c.u16le());
      MW_TRY(units, c.u16le());
      MW_TRY(host, c.text(units));
      e.port = port;
      e.host = std::move(host);
      return e;
    }
    // The rest of these bodies stays unread, which is harmless: env_change already took the whole
    // body off the stream.
    case 2: case 3: case 5: case 6: case 15: case 16: case 17: case 18: case 19:
      e.kind = EK::Ignored;
      e.ignored_type = static_cast<EnvChangeTy>(ty);
      return e;
    default:
      return std::unexpected(Error::protocol(fmt::format("invalid envchange type {:x}", ty)));
  }
}

// Reads the two-byte length and the whole body before parsing, so a short or oversized body cannot
// misalign the reader. It then copies into the Context what later requests depend on: the new
// packet size, the descriptor of a begun transaction, or a value-initialized descriptor after
// commit, rollback or defect.
Result<ReceivedToken> TokenStream::env_change() {
  MW_TRY(len, r_.u16le());
  MW_TRY(body, r_.bytes(len));
  MW_TRY(e, parse_env_change(body));
  switch (e.kind) {
    case TokenEnvChange::Kind::PacketSize: ctx_.packet_size = e.new_size; break;
    case TokenEnvChange::Kind::BeginTransaction: ctx_.transaction = e.descriptor; break;
    case TokenEnvChange::Kind::CommitTransaction:
    case TokenEnvChange::Kind::RollbackTransaction:
    case TokenEnvChange::Kind::DefectTransaction: ctx_.transaction = {}; break;
    default: break;
  }
  return make(Kind::EnvChange, std::move(e));
}

// Reads a two-byte column count, then for each column its base description and a name with a
// one-byte length.
Result<ReceivedToken> TokenStream::col_metadata() {
  MW_TRY(count, r_.u16le());
  auto meta = std::make_shared<TokenColMetaData>();
  // A count of 0 or 0xFFFF leaves the list empty. That empty metadata still replaces the Context's
  // below, so rows that follow decode against zero columns.
  if (count != 0 && count != 0xFFFF) {
    meta->columns.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      MW_TRY(base, BaseMetaDataColumn::decode(r_));
      MW_TRY(name, r_.b_varchar());
      meta->columns.push_back(MetaDataColumn{std::move(base), std::move(name)});
    }
  }
  std::shared_ptr<const TokenColMetaData> shared = std::move(meta);
  // The Context and the returned token share one immutable object, so the token stays valid after
  // later metadata replaces the Context's copy.
  ctx_.set_last_meta(shared);
  return make(Kind::ColMetaData, std::move(shared));
}

// nbc selects the null-bitmap form. There, a set bit marks a column that has no bytes on the wire.
Result<ReceivedToken> TokenStream::row(bool nbc) {
  // Without any column metadata on this connection there is nothing to decode the row against,
  // and skipping it is impossible: the reply cannot be read further.
  if (!ctx_.last_meta) return std::unexpected(Error::protocol("row received before any column metadata"));
  // Nothing below replaces the connection's metadata, so it is borrowed, not shared: one
  // reference count less to move per row.
  const auto& cols = ctx_.last_meta->columns;
  TokenRow row;
  row.data.reserve(cols.size());
  if (nbc) {
    // One bit per column, rounded up: 10 columns take 2 bytes, and column 9 is null when bit 1 of
    // byte 1 is set.
    std::size_t nbytes = (cols.size() + 7) / 8;
    // 64 bytes cover up to 512 columns without a heap allocation; wider rows use the vector
    // instead.
    std::uint8_t small[64];
    Bytes large;
    std::uint8_t* bitmap = small;
    if (nbytes > sizeof small) {
      large.resize(nbytes);
      bitmap = large.data();
    }
    MW_TRYV(r_.read_exact(bitmap, nbytes));
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (bitmap[i / 8] & (1u << (i % 8))) {
        // A null cell is built from the column's type rather than read, so it still carries a kind
        // that matches that column.
        row.data.push_back(cols[i].base.null_value());
      } else {
        auto v = decode_column(r_, cols[i].base.ty);
        // A failed cell ends the row with that error, and next() then ends the stream.
        if (!v) return std::unexpected(std::move(v).error());
        row.data.push_back(std::move(*v));
      }
    }
  } else {
    // Each cell moves once, from its decoder's result into the row.
    for (const auto& c : cols) {
      auto v = decode_column(r_, c.base.ty);
      if (!v) return std::unexpected(std::move(v).error());
      row.data.push_back(std::move(*v));
    }
  }
  return make(Kind::Row, std::move(row));
}

// Each case consumes exactly its token's body. Any type not listed, and COLINFO, is a protocol
// error, leaving the stream unreadable from here.
Result<ReceivedToken> TokenStream::decode(std::uint8_t type) {
  switch (type) {
    case 0x79: {
      MW_TRY(v, r_.u32le());
      return make(Kind::ReturnStatus, v);
    }
    case 0x81: return col_metadata();
    case 0xA5: return std::unexpected(Error::protocol("COLINFO token is not supported"));
    case 0xA9: {
      MW_TRY(len, r_.u16le());
      TokenOrder o;
      // len counts bytes and each index takes two, so len 5 gives two indexes plus one stray byte
      // that is skipped below.
      for (unsigned i = 0; i < len / 2u; ++i) {
        MW_TRY(c, r_.u16le());
        o.column_indexes.push_back(c);
      }
      if (len % 2) MW_TRYV(r_.skip(1));
      return make(Kind::Order, std::move(o));
    }
    case 0xAA: {
      MW_TRY(e, decode_error(r_));
      // Only the first ERROR of a reply is kept. The token itself is still handed out, and next()
      // reports the kept error once the reply has ended.
      if (!first_error_) first_error_ = Error::server(e);
      return make(Kind::Error, std::move(e));
    }
    case 0xAB: {
      MW_TRY(i, decode_message<TokenInfo>(r_));
      return make(Kind::Info, std::move(i));
    }
    case 0xAC: {
      TokenReturnValue rv;
      MW_TRY(ord, r_.u16le());
      MW_TRY(name, r_.b_varchar());
      MW_TRY(status, r_.u8());
      // Status 2 sets udf and 1 leaves it false; any other value fails the token.
      if (status != 1 && status != 2) return std::unexpected(Error::protocol("ReturnValue: invalid status"));
      MW_TRY(meta, BaseMetaDataColumn::decode(r_));
      MW_TRY(value, decode_column(r_, meta.ty));
      rv.param_ordinal = ord;
      rv.param_name = std::move(name);
      rv.udf = status == 2;
      rv.meta = std::move(meta);
      rv.value = std::move(value);
      return make(Kind::ReturnValue, std::move(rv));
    }
    case 0xAD: {
      MW_TRYV(r_.u16le());
      TokenLoginAck a;
      MW_TRY(iface, r_.u8());
      // Unlike the other fields, the TDS version is big-endian, and it must be one of the values
      // valid_tds_version lists.
      MW_TRY(ver, r_.u32be());
      if (!valid_tds_version(ver)) return std::unexpected(Error::protocol("Login ACK: Invalid TDS version"));
      MW_TRY(name, r_.b_varchar());
      MW_TRY(pv, r_.u32le());
      a.interface = iface;
      a.tds_version = ver;
      a.prog_name = std::move(name);
      a.version = pv;
      return make(Kind::LoginAck, std::move(a));
    }
    case 0xAE: {
      TokenFeatureExtAck ack;
      // Reads entries until the 0xFF terminator. Each entry is an id byte, a four-byte length and
      // that many bytes of data.
      for (;;) {
        MW_TRY(id, r_.u8());
        if (id == 0xFF) break;
        // Only the feature this client asks for can be acknowledged; anything else has a layout
        // this client does not know.
        if (id != 0x02) return std::unexpected(Error::protocol(fmt::format("featureextack: unknown feature id {}", id)));
        MW_TRY(len, r_.u32le());
        TokenFeatureExtAck::FedAuth fa;
        // The data is either a 32-byte nonce or empty; any other length fails the token.
        if (len == 32) {
          std::array<std::uint8_t, 32> nonce;
          MW_TRYV(r_.read_exact(nonce.data(), 32));
          fa.nonce = nonce;
        } else if (len != 0) {
          return std::unexpected(Error::protocol(fmt::format("featureextack: invalid fedauth data length {}", len)));
        }
        ack.features.push_back(fa);
      }
      return make(Kind::FeatureExtAck, std::move(ack));
    }
    case 0xD1: return row(false);
    case 0xD2: return row(true);
    case 0xE3: return env_change();
    case 0xED: {
      MW_TRY(len, r_.u16le());
      MW_TRY(b, r_.bytes(len));
      return make(Kind::Sspi, std::move(b));
    }
    case 0xFD: { MW_TRY(d, decode_done(r_)); return make(Kind::Done, d); }
    case 0xFE: { MW_TRY(d, decode_done(r_)); return make(Kind::DoneProc, d); }
    case 0xFF: { MW_TRY(d, decode_done(r_)); return make(Kind::DoneInProc, d); }
    default:
      return std::unexpected(Error::protocol(fmt::format("invalid token type {:x}", type)));
  }
}

// Once ended_ is set, every later call yields nullopt, so an error is reported only once. At a
// clean end of input, the first server ERROR, if any, is returned in place of nullopt. A failed
// read or decode also ends the stream, because the reader's place in the reply is then unknown.
Result<std::optional<ReceivedToken>> TokenStream::next() {
  if (ended_) return std::optional<ReceivedToken>();
  auto end = r_.at_end();
  if (!end) {
    ended_ = true;
    return std::unexpected(std::move(end).error());
  }
  if (*end) {
    ended_ = true;
    if (first_error_) return std::unexpected(*first_error_);
    return std::optional<ReceivedToken>();
  }
  auto type = r_.u8();
  if (!type) {
    ended_ = true;
    return std::unexpected(std::move(type).error());
  }
  auto tok = decode(*type);
  if (!tok) {
    ended_ = true;
    return std::unexpected(std::move(tok).error());
  }
  return std::optional<ReceivedToken>(std::move(*tok));
}

}  // namespace morwick::tds
