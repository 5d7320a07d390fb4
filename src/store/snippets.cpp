/*
 * Keeps the snippet list in snippets.json with no copy in memory. Each call reads the document
 * through raw_store, and each change runs as a raw_store::update callback that parses the current
 * text, edits the list and returns its pretty JSON, so the read and the rename happen under one
 * lock. upsert validates and normalises the request before taking the lock, then checks for
 * case-insensitive abbreviation clashes, replaces or appends, and re-sorts by sort_key.
 * load_with_unique_ids repairs repeated ids the same way, and save_all writes a given list whole,
 * unsorted and unchecked.
 */
#include "store/snippets.hpp"

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <set>

#include "store/raw_store.hpp"
#include "base/text_trim.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"

namespace snippets {
namespace {

// The label ends up in raw_store's error texts, such as "read snippets: " followed by the system's
// text.
constexpr std::string_view kFile = "snippets.json";
constexpr std::string_view kLabel = "snippets";

// No file yet means no snippets, not an error; a text that models::read_snippets refuses gives
// that error after "parse snippets: ".
std::expected<std::vector<models::Snippet>, std::string> parse(const std::optional<std::string>& text) {
    if (!text) return std::vector<models::Snippet>{};
    auto list = models::read_snippets(*text);
    if (!list) return std::unexpected("parse snippets: " + list.error());
    return list;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The first character must be a letter or underscore, and later ones letters, digits, _, # or $,
// all ASCII: "_a1#" passes, while "1a" and "é" fail. An empty view passes, so callers rule out
// empty input first.
bool follows_rule(std::string_view abbreviation) {
    for (std::size_t i = 0; i < abbreviation.size(); ++i) {
        const char c = abbreviation[i];
        const bool ok = i == 0 ? (is_ascii_letter(c) || c == '_')
                               : (is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '#' || c == '$');
        if (!ok) return false;
    }
    return true;
}

// Folds only A-Z, which is enough for the abbreviation being saved because follows_rule admits
// nothing but ASCII; strings of different byte lengths never match.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Encodes one code point as 1 to 4 UTF-8 bytes, chosen by its range: U+00E9 is below 0x800, so it
// gives 0xC0|0x03 and 0x80|0x29, the bytes C3 A9.
void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Made once per process and shared by later calls; when newlocale fails the stored value is 0, and
// sort_key then leaves non-ASCII characters as they are.
locale_t utf8_locale() {
    // The process's own locale may be "C"; case mapping of non-ASCII letters needs a UTF-8 one.
    static const locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l;
    }();
    return locale;
}

}  // namespace

// ASCII bytes are lowered directly; other sequences are decoded by their lead byte, lowered with
// towlower_l and re-encoded. For "Éa", the bytes C3 89 decode to U+00C9, which lowers to U+00E9,
// so the key is C3 A9 61, the same key "éa" gets.
std::string sort_key(std::string_view abbreviation) {
    std::string out;
    out.reserve(abbreviation.size());
    const locale_t locale = utf8_locale();
    for (std::size_t i = 0; i < abbreviation.size();) {
        const auto b0 = static_cast<unsigned char>(abbreviation[i]);
        if (b0 < 0x80) {
            out.push_back(b0 >= 'A' && b0 <= 'Z' ? static_cast<char>(b0 - 'A' + 'a') : static_cast<char>(b0));
            ++i;
            continue;
        }
        // The lead byte's high bits give the sequence length; a continuation byte, or any byte
        // from 0xF8 up, counts as a length of 1.
        std::size_t n = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 1;
        // A lone or cut-off sequence is copied byte for byte instead of being decoded, so the key
        // never reads past the end of the view.
        if (i + n > abbreviation.size() || n == 1) {
            out.push_back(static_cast<char>(b0));
            ++i;
            continue;
        }
        // The lead byte keeps 5, 4 or 3 payload bits for lengths 2, 3 or 4, and each following
        // byte adds its low six bits.
        char32_t code = b0 & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < n; ++k) code = (code << 6) | (static_cast<unsigned char>(abbreviation[i + k]) & 0x3F);
        const char32_t lower =
            locale != static_cast<locale_t>(0) ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(code), locale)) : code;
        append_utf8(out, lower);
        i += n;
    }
    return out;
}

std::expected<std::vector<models::Snippet>, std::string> load_all() {
    auto text = raw_store::read_raw(kFile, kLabel);
    if (!text) return std::unexpected(text.error());
    return parse(*text);
}

// The duplicate check runs on an unlocked read. Only when it finds a repeat is the file re-read
// and repaired under the lock, and the list returned comes from that locked read, which can differ
// from the first one if another writer got in between.
std::expected<std::vector<models::Snippet>, std::string> load_with_unique_ids() {
    auto list = load_all();
    if (!list) return list;
    const auto repeats = [](const std::vector<models::Snippet>& records) {
        std::set<std::string> seen;
        return std::ranges::any_of(records, [&](const models::Snippet& s) { return !seen.insert(s.id).second; });
    };
    if (!repeats(*list)) return list;
    std::vector<models::Snippet> repaired;
    auto updated = raw_store::update(kFile, kLabel, [&](const std::optional<std::string>& current)
                                                        -> std::expected<std::optional<std::string>, std::string> {
        auto stored = parse(current);
        if (!stored) return std::unexpected(stored.error());
        std::set<std::string> seen;
        for (auto& s : *stored) {
            // The first record keeps the id; each later one gets its own, once and for good.
            while (!seen.insert(s.id).second) s.id = uuid::new_v4();
        }
        // Copied out for the caller, since update itself reports only success or an error.
        repaired = *stored;
        return models::to_pretty_json(*stored);
    });
    if (!updated) return std::unexpected(updated.error());
    return repaired;
}

std::expected<void, std::string> save_all(const std::vector<models::Snippet>& list) {
    return raw_store::write_raw(kFile, kLabel, models::to_pretty_json(list));
}

// Everything that needs no file is done before the lock: the abbreviation is trimmed and checked,
// the expansion must not be blank, and a missing or blank id gets a fresh UUID, so a save with no
// id always adds a record.
std::expected<models::Snippet, std::string> upsert(models::SaveSnippetRequest request) {
    const auto abbreviation = text::trim(request.abbreviation);
    if (abbreviation.empty()) return std::unexpected(std::string("abbreviation is required"));
    if (!follows_rule(abbreviation)) {
        return std::unexpected(
            std::string("abbreviation must start with a letter or underscore, followed by letters, digits, _ # or $"));
    }
    if (text::is_blank(request.expansion)) return std::unexpected(std::string("expansion is required"));

    models::Snippet record;
    record.id = request.id && !text::is_blank(*request.id) ? *request.id : uuid::new_v4();
    record.abbreviation = std::string(abbreviation);
    record.description = std::string(text::trim(request.description));
    record.expansion = std::move(request.expansion);

    auto updated = raw_store::update(kFile, kLabel, [&](const std::optional<std::string>& current)
                                                        -> std::expected<std::optional<std::string>, std::string> {
        auto list = parse(current);
        if (!list) return std::unexpected(list.error());
        // A save may keep a clash that a hand-edited file already holds ("dup" and "DUP"): the
        // record being saved had this abbreviation (ignoring case) before, so it adds none.
        const bool clash_was_there = std::ranges::any_of(*list, [&](const models::Snippet& s) {
            return s.id == record.id && equal_ignoring_ascii_case(s.abbreviation, record.abbreviation);
        });
        // With no earlier clash, any other record whose abbreviation matches ignoring ASCII case
        // rejects the save (a stored "dup" against "Dup", for example), and nothing is written.
        for (const auto& existing : *list) {
            if (clash_was_there) break;
            if (existing.id != record.id && equal_ignoring_ascii_case(existing.abbreviation, record.abbreviation)) {
                return std::unexpected("a snippet with abbreviation \"" + utf8::clip(record.abbreviation) +
                                       "\" already exists");
            }
        }
        bool replaced = false;
        // Only the first record with the id is replaced; when there is none, the record is
        // appended.
        for (auto& existing : *list) {
            if (existing.id == record.id) {
                existing = record;
                replaced = true;
                break;
            }
        }
        if (!replaced) list->push_back(record);
        // The stable sort keeps the current order among abbreviations with equal keys, so "abc"
        // and "ABC" stay in the order they were in.
        std::stable_sort(list->begin(), list->end(), [](const models::Snippet& a, const models::Snippet& b) {
            return sort_key(a.abbreviation) < sort_key(b.abbreviation);
        });
        return models::to_pretty_json(*list);
    });
    if (!updated) return std::unexpected(updated.error());
    // The caller gets the normalised record, trimmed and with its final id, not the request.
    return record;
}

// Removes every record with the id. When none matches, including when the file does not exist, the
// update fails with "unknown snippet id" and nothing is written.
std::expected<void, std::string> remove(std::string_view id) {
    return raw_store::update(kFile, kLabel, [&](const std::optional<std::string>& current)
                                                -> std::expected<std::optional<std::string>, std::string> {
        auto list = parse(current);
        if (!list) return std::unexpected(list.error());
        const auto removed = std::erase_if(*list, [&](const models::Snippet& s) { return s.id == id; });
        if (removed == 0) return std::unexpected(std::string("unknown snippet id"));
        return models::to_pretty_json(*list);
    });
}

}  // namespace snippets
