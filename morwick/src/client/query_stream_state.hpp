#pragma once
#include <optional>

#include "client/connection.hpp"
#include "morwick/query.hpp"
#include "tds/tokens.hpp"

namespace morwick::detail {
struct QueryStreamState {
  explicit QueryStreamState(Connection& c) : conn(c), tokens(c, c.context()) {}
  Connection& conn;
  tds::TokenStream tokens;
  std::optional<Result<std::optional<tds::ReceivedToken>>> lookahead;
  bool ended = false;
  std::optional<std::size_t> result_index;
  Columns current;

  // Peeks at the first item without taking it; an error there fails the request.
  Result<void> forward_to_metadata();
  Result<std::optional<QueryItem>> next();
};
}  // namespace morwick::detail
