// Running SQL and stopping it. Each execute_query run registers its own cancellation token under
// its connection id and races its database work against it; a Stop first stops the statement in
// the engine, then cancels the newest run's token.
#include "commands/commands.hpp"
#include "db/mod.hpp"
#include "store/store.hpp"
#include "base/text_trim.hpp"

namespace cmd {
namespace {

constexpr const char* kCancelledText = "cancelled: query cancelled by user";

using Outcome = std::expected<models::ExecOutcome, std::string>;

constexpr const char* kJobFailedPrefix = "query task failed: ";

// Removes the registry entry only while it is still this run's token, so a run that ends never
// takes a newer run's token away from Stop.
void unregister(AppState& state, const std::string& id, const std::shared_ptr<rt::CancelToken>& token) {
    std::lock_guard lock(state.running_queries.mutex);
    auto it = state.running_queries.tokens.find(id);
    if (it != state.running_queries.tokens.end() && it->second == token) state.running_queries.tokens.erase(it);
}

void unregister_raw(AppState& state, const std::string& id, const std::shared_ptr<rt::CancelToken>& token) {
    std::lock_guard lock(state.running_queries.mutex);
    auto [first, last] = state.running_queries.raw_tokens.equal_range(id);
    for (auto it = first; it != last; ++it) {
        if (it->second == token) {
            state.running_queries.raw_tokens.erase(it);
            return;
        }
    }
}

}  // namespace

Reply execute_query(AppState& state, const Args& args) {
    auto id = args.text("id");
    if (!id) return std::unexpected(id.error());
    auto sql = args.text("sql");
    if (!sql) return std::unexpected(sql.error());
    if (text::is_blank(*sql)) return std::unexpected(std::string("nothing to run"));
    auto connection = store::find(*id);
    if (!connection) return std::unexpected(connection.error());

    auto manager = state.conns;
    auto token = std::make_shared<rt::CancelToken>();
    {
        std::lock_guard lock(state.running_queries.mutex);
        state.running_queries.tokens.insert_or_assign(*id, token);
    }
    std::optional<Outcome> result;
    try {
        result = rt::race<Outcome>(token, [manager, connection = std::move(*connection), sql = std::move(*sql), token] {
            return db::execute(manager, connection, sql, token);
        });
    } catch (const rt::JobFailed& failed) {
        unregister(state, *id, token);
        return std::unexpected(kJobFailedPrefix + std::string(failed.what()));
    }
    unregister(state, *id, token);
    // A run that finished while a Stop was already in effect counts as cancelled.
    if (!result || token->cancelled()) return std::unexpected(std::string(kCancelledText));
    if (!*result) return std::unexpected(std::move(result->error()));
    return models::ExecOutcome::body(std::move(**result));
}

Reply execute_query_raw(AppState& state, const Args& args) {
    auto id = args.text("id");
    if (!id) return std::unexpected(id.error());
    auto sql = args.text("sql");
    if (!sql) return std::unexpected(sql.error());
    if (text::is_blank(*sql)) return std::unexpected(std::string("nothing to run"));
    auto connection = store::find(*id);
    if (!connection) return std::unexpected(connection.error());
    auto manager = state.conns;
    // Registered beside the user's runs, not in their place: a Stop of the connection ends this
    // run too, and a run that never ends (a server that keeps sending) can always be stopped.
    auto token = std::make_shared<rt::CancelToken>();
    {
        std::lock_guard lock(state.running_queries.mutex);
        state.running_queries.raw_tokens.emplace(*id, token);
    }
    using RawOutcome = std::expected<models::ExecOutcome, std::string>;
    std::optional<RawOutcome> result;
    try {
        result = rt::race<RawOutcome>(token, [manager, connection = std::move(*connection), sql = std::move(*sql), token] {
            return db::execute_raw(manager, connection, sql, token);
        });
    } catch (const rt::JobFailed& failed) {
        unregister_raw(state, *id, token);
        return std::unexpected(kJobFailedPrefix + std::string(failed.what()));
    }
    unregister_raw(state, *id, token);
    if (!result || token->cancelled()) return std::unexpected(std::string(kCancelledText));
    if (!*result) return std::unexpected(std::move(result->error()));
    return models::ExecOutcome::sets_array(std::move(**result));
}

Reply cancel_query(AppState& state, const Args& args) {
    auto id = args.text("id");
    if (!id) return std::unexpected(id.error());
    std::expected<void, std::string> in_engine;
    if (auto connection = store::find(*id)) in_engine = db::cancel_running(*state.conns, *connection);
    std::shared_ptr<rt::CancelToken> token;
    std::vector<std::shared_ptr<rt::CancelToken>> raw;
    {
        std::lock_guard lock(state.running_queries.mutex);
        if (auto it = state.running_queries.tokens.find(*id); it != state.running_queries.tokens.end()) {
            token = std::move(it->second);
            state.running_queries.tokens.erase(it);
        }
        raw = state.running_queries.take_raw(*id);
    }
    // Stop also ends an open of the connection that is still logging in or reading its schema.
    const auto opens = state.running_queries.take_opens(*id);
    for (auto& r : raw) r->cancel();
    for (const auto& open : opens) open->cancel();
    // A run still waiting for its connection to open has nothing to stop in the engine yet; its
    // token ends it all the same, so the Stop succeeded. Only with nothing running at all is the
    // engine's failure the answer.
    if (token) token->cancel();
    if (token || !raw.empty() || !opens.empty()) return std::string("null");
    if (!in_engine) return std::unexpected(std::move(in_engine.error()));
    return std::string("null");
}

}  // namespace cmd
