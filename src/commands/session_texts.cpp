// The editor-state document and the tab texts kept beside it. A tab's text too long for the
// document itself (the page decides) is kept whole in a file of its own in "session-texts/",
// named by the page; write_session writes those files before the document that names them, so
// a document never names a text that is not there, and afterwards removes every file the new
// document does not name. A long text can also be written on its own (write_session_text), so
// that the documents saved meanwhile need not wait for it; they spare it from the removal until
// one names it. An unreadable document is moved aside, never written over unseen.
#include <cerrno>
#include <chrono>
#include <ctime>
#include <set>
#include <unistd.h>

#include "commands/commands.hpp"
#include "base/file_io.hpp"
#include "base/json_writer.hpp"
#include "base/sys_error.hpp"
#include "base/utf8.hpp"
#include "store/raw_store.hpp"

namespace cmd {
namespace {

constexpr std::string_view kDocument = "session.json";
constexpr std::string_view kLabel = "session";
constexpr std::string_view kTextsFolder = "session-texts";
constexpr std::size_t kMaxNameLength = 64;

std::string failure(std::string_view verb, const std::string& system_text) {
    return std::string(verb) + " " + std::string(kLabel) + ": " + system_text;
}

// Names come from the page and become file names: letters, digits, "-" and "_" only, so that
// none can reach outside the folder or collide with a temporary file.
bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string invalid(std::string_view command, std::string_view key, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

std::filesystem::path text_path(const std::filesystem::path& folder, std::string_view name) {
    return folder / (std::string(name) + ".txt");
}

// Every file in the folder that is not one of `kept` goes: texts no tab needs any more, and
// temporary files of writers that died (the caller holds the document's lock, so none is live).
void prune(const std::filesystem::path& folder, const std::set<std::string>& kept) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return;
    for (const auto& entry : it) {
        const std::string file = entry.path().filename().string();
        const bool needed = file.size() > 4 && file.ends_with(".txt") && kept.contains(file.substr(0, file.size() - 4));
        if (!needed) std::filesystem::remove(entry.path(), error);
    }
}

struct TabTexts {
    std::vector<std::pair<std::string, std::string>> write;  // name, text
    std::set<std::string> kept;                                // every name the document names
    std::set<std::string> spared;                              // being written on their own
};

std::expected<void, std::string> read_names(const Args& args, std::string_view key, std::set<std::string>& out) {
    const auto* names = args.optional(key);
    if (names == nullptr || names->is_null()) return {};
    if (!names->is_array()) return std::unexpected(invalid(args.command(), key, "expected a list of text names"));
    for (const auto& name : *names) {
        if (!name.is_string() || !valid_name(name.get<std::string>())) {
            return std::unexpected(invalid(args.command(), key, "expected a list of text names"));
        }
        out.insert(name.get<std::string>());
    }
    return {};
}

// `texts`: an object of name -> text to write; `keep`: a list of names written before that the
// document still names; `spare`: names of texts written on their own, there or not yet, that
// are not to be removed. All optional: without them the document names no text.
std::expected<TabTexts, std::string> read_tab_texts(const Args& args) {
    TabTexts out;
    if (const auto* texts = args.optional("texts"); texts != nullptr && !texts->is_null()) {
        if (!texts->is_object()) return std::unexpected(invalid(args.command(), "texts", "expected an object of texts"));
        for (const auto& [name, text] : texts->items()) {
            if (!valid_name(name)) return std::unexpected(invalid(args.command(), "texts", "invalid text name " + utf8::clip(name)));
            if (!text.is_string()) return std::unexpected(invalid(args.command(), "texts", "expected a string for " + name));
            out.write.emplace_back(name, text.get<std::string>());
            out.kept.insert(name);
        }
    }
    if (auto kept = read_names(args, "keep", out.kept); !kept) return std::unexpected(kept.error());
    if (auto spared = read_names(args, "spare", out.spared); !spared) return std::unexpected(spared.error());
    return out;
}

std::string utc_stamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts {};
    ::gmtime_r(&now, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &parts);
    return buffer;
}

// Writes each text to its file in the folder (made when missing), each replaced as a whole.
std::expected<void, std::string> write_texts(const std::filesystem::path& folder,
                                             const std::vector<std::pair<std::string, std::string>>& texts) {
    if (texts.empty()) return {};
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(failure("write", sys_error::text(error.value())));
    for (const auto& [name, text] : texts) {
        auto written = file_io::replace_atomically(text_path(folder, name), text);
        if (!written) return std::unexpected(failure("write", sys_error::text(written.error())));
    }
    return {};
}

}  // namespace

Reply write_session(AppState&, const Args& args) {
    auto state = args.text("state");
    if (!state) return std::unexpected(state.error());
    auto texts = read_tab_texts(args);
    if (!texts) return std::unexpected(texts.error());
    auto folder = raw_store::config_file(kTextsFolder);
    if (!folder) return std::unexpected(folder.error());
    auto change = [&](const std::optional<std::string>&) -> std::expected<std::optional<std::string>, std::string> {
        if (auto written = write_texts(*folder, texts->write); !written) return std::unexpected(written.error());
        std::error_code error;
        for (const auto& name : texts->kept) {
            if (!std::filesystem::is_regular_file(text_path(*folder, name), error)) {
                return std::unexpected(failure("write", "the kept tab text " + name + " is missing"));
            }
        }
        return std::optional<std::string>(*state);
    };
    auto written = [&](const std::expected<void, std::string>& outcome) {
        if (!outcome) return;
        std::set<std::string> needed = texts->kept;
        needed.insert(texts->spared.begin(), texts->spared.end());
        prune(*folder, needed);
    };
    // The document's lock is held from the first text to the pruning, so a second writer (another
    // process) never removes a text this document names.
    auto outcome = raw_store::update(kDocument, kLabel, change, written);
    if (!outcome) return std::unexpected(outcome.error());
    return std::string("null");
}

// One long text written on its own, under the document's lock (so no pruning runs meanwhile),
// without touching the document: the page names it in a later document once this has answered.
Reply write_session_text(AppState&, const Args& args) {
    auto name = args.text("name");
    if (!name) return std::unexpected(name.error());
    if (!valid_name(*name)) return std::unexpected(invalid(args.command(), "name", "invalid text name " + utf8::clip(*name)));
    auto text = args.text("text");
    if (!text) return std::unexpected(text.error());
    auto folder = raw_store::config_file(kTextsFolder);
    if (!folder) return std::unexpected(folder.error());
    const std::vector<std::pair<std::string, std::string>> one{{*name, std::move(*text)}};
    auto change = [&](const std::optional<std::string>&) -> std::expected<std::optional<std::string>, std::string> {
        if (auto written = write_texts(*folder, one); !written) return std::unexpected(written.error());
        return std::optional<std::string>();
    };
    auto outcome = raw_store::update(kDocument, kLabel, change);
    if (!outcome) return std::unexpected(outcome.error());
    return std::string("null");
}

Reply read_session_text(AppState&, const Args& args) {
    auto name = args.text("name");
    if (!name) return std::unexpected(name.error());
    if (!valid_name(*name)) return std::unexpected(invalid(args.command(), "name", "invalid text name " + utf8::clip(*name)));
    auto folder = raw_store::config_file(kTextsFolder);
    if (!folder) return std::unexpected(folder.error());
    auto content = file_io::read_all(text_path(*folder, *name));
    if (!content) {
        if (content.error() == ENOENT) return std::string("null");
        return std::unexpected(failure("read", file_io::error_text(content.error())));
    }
    if (!utf8::is_valid(*content)) return std::unexpected(failure("read", sys_error::kInvalidUtf8));
    std::string out;
    json::append_string(out, *content);
    return out;
}

// Moves "session.json" aside as "session.json.unreadable-<UTC time>" (never over another such
// copy) and answers that name, or null when there is no document.
Reply keep_unreadable_session(AppState&, const Args&) {
    auto path = raw_store::config_file(kDocument);
    if (!path) return std::unexpected(path.error());
    if (::access(path->c_str(), F_OK) != 0) {
        if (errno == ENOENT) return std::string("null");
        return std::unexpected(failure("keep", sys_error::text(errno)));
    }
    const std::string base = std::string(kDocument) + ".unreadable-" + utc_stamp();
    for (int attempt = 1; attempt < 100; ++attempt) {
        const std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        const auto target = path->parent_path() / name;
        // A hard link never replaces a file of that name; where links are not possible, a rename
        // after checking that the name is free.
        int error = 0;
        if (::link(path->c_str(), target.c_str()) == 0) {
            ::unlink(path->c_str());
        } else if (errno == EEXIST) {
            continue;
        } else if (::access(target.c_str(), F_OK) == 0) {
            continue;
        } else if (::rename(path->c_str(), target.c_str()) != 0) {
            error = errno;
        }
        if (error != 0) return std::unexpected(failure("keep", sys_error::text(error)));
        std::string out;
        json::append_string(out, name);
        return out;
    }
    return std::unexpected(failure("keep", sys_error::text(EEXIST)));
}

}  // namespace cmd
