/*
 * Turns the reply's token stream into query items. Column metadata opens a new result set with the
 * next index, rows are tied to the latest columns, done and info tokens pass through, and other
 * tokens are skipped. A token peeked by forward_to_metadata waits in the lookahead slot, and next
 * hands it out first. Once an error, the end of the stream or a row without metadata sets ended,
 * every later call answers with an empty item.
 */
#include "client/query_stream_state.hpp"

namespace morwick {

namespace detail {

Result<void> QueryStreamState::forward_to_metadata() {
  // Peeks only once. A failed read stays in the slot, so next still returns that error after this
  // call reports it.
  if (!lookahead) lookahead = tokens.next();
  if (!*lookahead) return std::unexpected(lookahead->error());
  return {};
}

Result<std::optional<QueryItem>> QueryStreamState::next() {
  for (;;) {
    // Answers with an empty item after an earlier error or end.
    if (ended) return std::optional<QueryItem>();
    // Built in place: a token is moved once per row at most.
    Result<std::optional<tds::ReceivedToken>> item = [&] {
      if (!lookahead) return tokens.next();
      auto taken = std::move(*lookahead);
      lookahead.reset();
      return taken;
    }();
    if (!item) {
      ended = true;
      return std::unexpected(std::move(item).error());
    }
    if (!*item) {
      ended = true;
      return std::optional<QueryItem>();
    }
    tds::ReceivedToken& tok = **item;
    using K = tds::ReceivedToken::Kind;
    switch (tok.kind) {
      case K::ColMetaData: {
        const auto& meta = tok.as<std::shared_ptr<const tds::TokenColMetaData>>();
        auto cols = std::make_shared<std::vector<Column>>();
        cols->reserve(meta->columns.size());
        // Copies only name and type from each column, and rows share the list through the pointer.
        for (const auto& c : meta->columns) cols->push_back(Column{c.col_name, c.base.ty.column_type(), c.base.ty.type_name()});
        current = std::move(cols);
        // The first result set gets index 0, and each later metadata token adds 1.
        result_index = result_index ? *result_index + 1 : 0;
        return std::optional<QueryItem>(QueryItem::metadata(ResultMetadata{current, *result_index}));
      }
      case K::Row: {
        // A row that no result set of this reply announced cannot be attributed to any columns.
        if (!current) {
          ended = true;
          return std::unexpected(Error::protocol("row received before any column metadata"));
        }
        return std::optional<QueryItem>(
            QueryItem::row(Row(current, std::move(tok.as<tds::TokenRow>().data), *result_index)));
      }
      case K::Done:
      case K::DoneInProc:
        return std::optional<QueryItem>(QueryItem::done(tok.as<TokenDone>()));
      case K::DoneProc:
        return std::optional<QueryItem>(QueryItem::done_proc(tok.as<TokenDone>()));
      case K::Info:
        return std::optional<QueryItem>(QueryItem::info(std::move(tok.as<TokenInfo>())));
      default:
        // Any token kind not listed is dropped, and the loop reads the next token.
        continue;
    }
  }
}

}  // namespace detail

QueryStream::QueryStream(std::unique_ptr<detail::QueryStreamState> s) : s_(std::move(s)) {}
QueryStream::QueryStream(QueryStream&&) noexcept = default;
QueryStream& QueryStream::operator=(QueryStream&&) noexcept = default;
QueryStream::~QueryStream() = default;
Result<std::optional<QueryItem>> QueryStream::next() { return s_->next(); }

// Pairs each cell with its column only up to the shorter of the two lists. The pointers are valid
// only while the row lives.
std::vector<std::pair<const Column*, const ColumnData*>> Row::cells() const {
  std::vector<std::pair<const Column*, const ColumnData*>> out;
  std::size_t n = std::min(columns_->size(), cells_.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(&(*columns_)[i], &cells_[i]);
  return out;
}

}  // namespace morwick
