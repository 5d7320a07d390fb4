#pragma once
// What one request yields: result-set metadata, rows, messages and completions, in reply order.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "morwick/error.hpp"
#include "morwick/from_sql.hpp"
#include "morwick/types.hpp"

namespace morwick {

// DONE status bits.
namespace DoneStatus {
inline constexpr std::uint16_t More = 0x0001;
inline constexpr std::uint16_t Error = 0x0002;
inline constexpr std::uint16_t Inexact = 0x0004;
inline constexpr std::uint16_t Count = 0x0010;
inline constexpr std::uint16_t Attention = 0x0020;
inline constexpr std::uint16_t RpcInBatch = 0x0080;
inline constexpr std::uint16_t SrvError = 0x0100;
inline constexpr std::uint16_t All = 0x01B7;
}  // namespace DoneStatus

struct TokenDone {
  std::uint16_t status = 0;
  std::uint16_t cur_cmd = 0;
  std::uint64_t done_rows = 0;
  bool has_count() const { return (status & DoneStatus::Count) != 0; }
  bool operator==(const TokenDone&) const = default;
};

// An informational message (INFO token); the same fields as a server error.
struct TokenInfo {
  std::uint32_t number = 0;
  std::uint8_t state = 0;
  std::uint8_t class_ = 0;
  std::string message;
  std::string server;
  std::string procedure;
  std::uint32_t line = 0;
  bool operator==(const TokenInfo&) const = default;
};

struct Column {
  std::string name;
  ColumnType type = ColumnType::Null;
  // The server's lower-case name of the column's type ("bigint", "nvarchar", "smallmoney"...).
  std::string type_name;
  bool operator==(const Column&) const = default;
};

using Columns = std::shared_ptr<const std::vector<Column>>;

class Row {
 public:
  Row(Columns columns, std::vector<ColumnData> cells, std::size_t result_index)
      : columns_(std::move(columns)), cells_(std::move(cells)), result_index_(result_index) {}

  const std::vector<Column>& columns() const { return *columns_; }
  const std::vector<ColumnData>& data() const { return cells_; }
  std::size_t result_index() const { return result_index_; }
  std::size_t size() const { return cells_.size(); }
  // (column, cell) pairs in column order, as many as the shorter of the two lists.
  std::vector<std::pair<const Column*, const ColumnData*>> cells() const;

  // Typed read of cell idx: the value, nullopt for NULL, or a Conversion error.
  template <class T>
  Result<std::optional<T>> get(std::size_t idx) const {
    if (idx >= cells_.size()) return std::unexpected(Error::conversion("column index out of range"));
    return from_sql<T>(cells_[idx]);
  }

 private:
  Columns columns_;
  std::vector<ColumnData> cells_;
  std::size_t result_index_;
};

struct ResultMetadata {
  Columns columns;
  std::size_t result_index = 0;
};

class QueryItem {
 public:
  enum class Kind { Row, Metadata, Info, Done, DoneProc };
  static QueryItem row(Row r) { return QueryItem(Kind::Row, std::move(r)); }
  static QueryItem metadata(ResultMetadata m) { return QueryItem(Kind::Metadata, std::move(m)); }
  static QueryItem info(TokenInfo i) { return QueryItem(Kind::Info, std::move(i)); }
  static QueryItem done(TokenDone d) { return QueryItem(Kind::Done, d); }
  static QueryItem done_proc(TokenDone d) { return QueryItem(Kind::DoneProc, d); }

  Kind kind() const { return kind_; }
  const Row& as_row() const { return std::get<Row>(v_); }
  Row& as_row() { return std::get<Row>(v_); }
  const ResultMetadata& as_metadata() const { return std::get<ResultMetadata>(v_); }
  const TokenInfo& as_info() const { return std::get<TokenInfo>(v_); }
  const TokenDone& as_done() const { return std::get<TokenDone>(v_); }

 private:
  template <class V>
  QueryItem(Kind k, V v) : kind_(k), v_(std::move(v)) {}
  Kind kind_;
  std::variant<Row, ResultMetadata, TokenInfo, TokenDone> v_;
};

namespace detail {
struct QueryStreamState;
}

// The reply to one request. It holds its client exclusively until it is dropped; a stream
// dropped before its end leaves the rest of the reply to be drained by the next request.
class QueryStream {
 public:
  QueryStream(QueryStream&&) noexcept;
  QueryStream& operator=(QueryStream&&) noexcept;
  ~QueryStream();

  // The next item; nullopt once the reply has ended. After an error the stream has ended.
  Result<std::optional<QueryItem>> next();

  explicit QueryStream(std::unique_ptr<detail::QueryStreamState> s);
  detail::QueryStreamState& state() { return *s_; }

 private:
  std::unique_ptr<detail::QueryStreamState> s_;
};

}  // namespace morwick
