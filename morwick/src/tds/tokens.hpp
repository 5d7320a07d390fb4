#pragma once
// The token stream of one server reply.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "morwick/query.hpp"
#include "morwick/types.hpp"
#include "tds/type_info.hpp"
#include "tds/wire.hpp"

namespace morwick::tds {

inline constexpr std::uint32_t kMinPacketSize = 512;
inline constexpr std::uint32_t kMaxPacketSize = 32767;

// Per-connection state that outlives each reply.
struct Context {
  std::array<std::uint8_t, 8> transaction{};
  std::shared_ptr<const TokenColMetaData> last_meta;
  std::uint32_t version = 0x74000004;
  std::uint32_t packet_size = 4096;
  std::uint8_t next_packet_id = 0;

  std::uint8_t take_packet_id() { return next_packet_id++; }
  void set_last_meta(std::shared_ptr<const TokenColMetaData> m) { last_meta = std::move(m); }
};

struct TokenRow {
  std::vector<ColumnData> data;
};

struct TokenReturnValue {
  std::uint16_t param_ordinal = 0;
  std::string param_name;
  bool udf = false;
  BaseMetaDataColumn meta;
  ColumnData value;
};

struct TokenOrder {
  std::vector<std::uint16_t> column_indexes;
};

struct TokenLoginAck {
  std::uint8_t interface = 0;
  std::uint32_t tds_version = 0;
  std::string prog_name;
  std::uint32_t version = 0;
};

struct TokenFeatureExtAck {
  struct FedAuth {
    std::optional<std::array<std::uint8_t, 32>> nonce;
  };
  std::vector<FedAuth> features;
};

enum class EnvChangeTy : std::uint8_t {
  Database = 1, Language = 2, CharacterSet = 3, PacketSize = 4, UnicodeDataSortingLID = 5,
  UnicodeDataSortingCFL = 6, SqlCollation = 7, BeginTransaction = 8, CommitTransaction = 9,
  RollbackTransaction = 10, EnlistDTCTransaction = 11, DefectTransaction = 12, Rtls = 13,
  PromoteTransaction = 15, TransactionManagerAddress = 16, TransactionEnded = 17, ResetConnection = 18,
  UserName = 19, Routing = 20,
};

struct TokenEnvChange {
  enum class Kind { Database, PacketSize, SqlCollation, BeginTransaction, CommitTransaction, RollbackTransaction,
                    DefectTransaction, Routing, MirrorPartner, Ignored };
  Kind kind = Kind::Ignored;
  std::string new_name, old_name;  // Database; MirrorPartner uses new_name
  std::uint32_t new_size = 0, old_size = 0;
  std::optional<Collation> new_collation, old_collation;
  std::array<std::uint8_t, 8> descriptor{};
  std::string host;  // Routing
  std::uint16_t port = 0;
  EnvChangeTy ignored_type = EnvChangeTy::Language;
};

struct ReceivedToken {
  enum class Kind { ColMetaData, Row, Done, DoneInProc, DoneProc, ReturnStatus, ReturnValue, Order, EnvChange,
                    Info, LoginAck, Sspi, FeatureExtAck, Error };
  Kind kind;
  std::variant<std::shared_ptr<const TokenColMetaData>, TokenRow, TokenDone, std::uint32_t, TokenReturnValue,
               TokenOrder, TokenEnvChange, TokenInfo, TokenLoginAck, Bytes, TokenFeatureExtAck, TokenError>
      payload;

  template <class T>
  const T& as() const { return std::get<T>(payload); }
  template <class T>
  T& as() { return std::get<T>(payload); }
};

// Reads one reply token by token. A server ERROR token is handed out as a token, and the first
// one of the reply is returned as an error once the reply has been read to its end.
class TokenStream {
 public:
  TokenStream(ByteReader& reader, Context& ctx) : r_(reader), ctx_(ctx) {}

  // The next token, nullopt at the end of the reply, or the error that ends the stream.
  Result<std::optional<ReceivedToken>> next();
  bool ended() const { return ended_; }

 private:
  Result<ReceivedToken> decode(std::uint8_t type);
  Result<ReceivedToken> col_metadata();
  Result<ReceivedToken> row(bool nbc);
  Result<ReceivedToken> env_change();

  ByteReader& r_;
  Context& ctx_;
  std::optional<Error> first_error_;
  bool ended_ = false;
};

// Decoders of single token bodies (after the type byte).
Result<TokenDone> decode_done(ByteReader& r);
Result<TokenError> decode_error(ByteReader& r);
Result<TokenEnvChange> parse_env_change(const Bytes& body);

}  // namespace morwick::tds
