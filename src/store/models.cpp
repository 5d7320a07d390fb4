/*
 * Reads and writes the JSON of saved connections, snippets and save requests, and builds the JSON
 * of query replies. Records are read from json_read values through tables of Field entries, each
 * tying a key to a member and a reader, so one read_record handles both objects and positional
 * arrays. Query rows arrive already serialised. pack and append_sets move sets into one growing
 * buffer and leave a hole for each duration. sets_array and body fill those holes; with nothing
 * packed, body builds the reply inside the largest rows buffer, so big results are never held
 * twice.
 */
#include "store/models.hpp"

#include <array>
#include <cstring>
#include <functional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_read.hpp"
#include "base/json_writer.hpp"
#include "base/text_trim.hpp"
#include "base/utf8.hpp"

namespace models {
namespace {

using json_read::Value;
using Type = Value::Type;
template <typename T>
using Read = std::expected<T, std::string>;

// A name's position in its array is the enumerator's value, both when reading (read_variant) and
// when writing (to_string).
constexpr std::array<std::string_view, 4> kKindNames{"sqlserver", "postgres", "mysql", "sqlite"};
constexpr std::array<std::string_view, 2> kAuthNames{"sql", "aad_interactive"};

// Values read from text have a nonzero start line; a line of 0 changes the wording of some errors
// below.
bool from_text(const Value& value) { return value.start.line != 0; }

// Where an error about `value` is reported: scalars where they end, containers where they begin.
std::string where(const Value& value) {
    const bool container = value.type == Type::Array || value.type == Type::Object;
    return json_read::at(container ? value.start : value.end);
}

// Appends the position from `where`, so every reader error ends with a location.
std::unexpected<std::string> mismatch(const Value& value, std::string_view expected) {
    return std::unexpected(json_read::type_mismatch(value, expected) + where(value));
}

Read<std::string> read_text(const Value& value) {
    if (value.type != Type::String) return mismatch(value, "a string");
    return value.text;
}

Read<std::optional<std::string>> read_optional_text(const Value& value) {
    if (value.type == Type::Null) return std::optional<std::string>();
    auto text = read_text(value);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

Read<bool> read_boolean(const Value& value) {
    if (value.type != Type::Boolean) return mismatch(value, "a boolean");
    return value.boolean;
}

// Only an unsigned integer up to 65535 is a port; a Signed value is refused with its number shown,
// and any other type as a mismatch.
Read<std::uint16_t> read_port(const Value& value) {
    if (value.type == Type::Unsigned) {
        if (value.unsigned_value <= 65535) return static_cast<std::uint16_t>(value.unsigned_value);
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected u16", value.unsigned_value) +
                               where(value));
    }
    if (value.type == Type::Signed) {
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected u16", value.signed_value) +
                               where(value));
    }
    return mismatch(value, "u16");
}

Read<std::optional<std::uint16_t>> read_optional_port(const Value& value) {
    if (value.type == Type::Null) return std::optional<std::uint16_t>();
    auto port = read_port(value);
    if (!port) return std::unexpected(port.error());
    return std::optional<std::uint16_t>(*port);
}

template <std::size_t N>
std::string expected_variants(const std::array<std::string_view, N>& names) {
    // N is fixed per instantiation, so exactly one branch applies: two names give "expected `sql`
    // or `aad_interactive`", four give "expected one of `sqlserver`, `postgres`, `mysql`,
    // `sqlite`".
    if (N == 1) return fmt::format("expected `{}`", names[0]);
    if (N == 2) return fmt::format("expected `{}` or `{}`", names[0], names[1]);
    std::string out = "expected one of ";
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

// An enumeration: its value's string, or a one-member object {"value": null}.
template <typename E, std::size_t N>
Read<E> read_variant(const Value& value, const std::array<std::string_view, N>& names) {
    auto lookup = [&](const std::string& name, const json_read::Position& position) -> Read<E> {
        for (std::size_t i = 0; i < N; ++i) {
            if (names[i] == name) return static_cast<E>(i);
        }
        // The unknown name is clipped before it is quoted; the error points at the end of the
        // string or key.
        return std::unexpected(fmt::format("unknown variant `{}`, {}", utf8::clip(name), expected_variants(names)) +
                               json_read::at(position));
    };
    if (value.type == Type::String) return lookup(value.text, value.end);
    if (value.type == Type::Object) {
        // The object form needs exactly one member, e.g. {"postgres": null}; an empty object or
        // two keys are refused before any key is looked up.
        if (value.items.size() != 1) {
            return std::unexpected("invalid value: map, expected map with a single key" + where(value));
        }
        auto variant = lookup(value.keys[0], value.key_ends[0]);
        if (!variant) return variant;
        // The member's value must be null: {"sql": true} names a known variant but still fails as
        // "unit".
        if (value.items[0].type != Type::Null) return mismatch(value.items[0], "unit");
        return variant;
    }
    // The text reader only starts an enumeration at a string or an object.
    if (from_text(value)) return std::unexpected("expected value" + json_read::at(value.start));
    return mismatch(value, "string or map");
}

// One field of a record: its key, whether an object must carry it, and how its value is read.
template <typename Record>
struct Field {
    std::string_view key;
    bool required;
    std::function<std::expected<void, std::string>(Record&, const Value&)> read;
};

template <typename Record, typename T, typename Reader>
Field<Record> field(std::string_view key, bool required, T Record::*member, Reader reader) {
    // The reader's result is moved into `member` only on success, so a failed or absent field
    // leaves the record's default in place.
    return {key, required, [member, reader](Record& record, const Value& value) -> std::expected<void, std::string> {
                auto read = reader(value);
                if (!read) return std::unexpected(read.error());
                record.*member = std::move(*read);
                return {};
            }};
}

// Reads a record from an object (any key order, extra keys skipped, repeated keys refused) or from
// an array of its values in field order, of which the first `min_length` must be present.
template <typename Record>
Read<Record> read_record(const Value& value, std::string_view name, const std::vector<Field<Record>>& fields,
                         std::size_t min_length, Record record) {
    if (value.type == Type::Object) {
        std::vector<bool> seen(fields.size(), false);
        // Each member's key is matched against the field table; a key with no field matches
        // nothing and is passed over, and the first field error ends the read.
        for (std::size_t m = 0; m < value.items.size(); ++m) {
            for (std::size_t f = 0; f < fields.size(); ++f) {
                if (fields[f].key != value.keys[m]) continue;
                // A repeated key is refused at the end of its second occurrence, after the first
                // value was already stored.
                if (seen[f]) {
                    return std::unexpected(fmt::format("duplicate field `{}`", fields[f].key) +
                                           json_read::at(value.key_ends[m]));
                }
                seen[f] = true;
                if (auto read = fields[f].read(record, value.items[m]); !read) return std::unexpected(read.error());
                break;
            }
        }
        // Required fields are checked only after every member is read, so a bad value is reported
        // ahead of a missing field; the missing one is located at the object's end.
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (fields[f].required && !seen[f]) {
                return std::unexpected(fmt::format("missing field `{}`", fields[f].key) + json_read::at(value.end));
            }
        }
        return record;
    }
    if (value.type == Type::Array) {
        const std::size_t count = value.items.size();
        // Element i goes to field i, and elements are read before the length checks: for
        // ConnectionInfo (min_length 7), ["a", 5] fails on the name's type before its short length
        // is reported.
        for (std::size_t i = 0; i < count && i < fields.size(); ++i) {
            if (auto read = fields[i].read(record, value.items[i]); !read) return std::unexpected(read.error());
        }
        if (count < min_length) {
            return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements", count, name,
                                               fields.size()) +
                                   json_read::at(value.end));
        }
        if (count > fields.size()) {
            // A value from text points at the first surplus element; a value built otherwise has
            // only its count reported.
            if (from_text(value)) return std::unexpected("trailing characters" + json_read::at(value.items[fields.size()].start));
            return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", count));
        }
        return record;
    }
    return mismatch(value, fmt::format("struct {}", name));
}

// Each reader is a lambda so that `field` deduces one callable type per reader; the variant
// readers fix the enumeration and its names.
auto text_reader = [](const Value& v) { return read_text(v); };
auto optional_text_reader = [](const Value& v) { return read_optional_text(v); };
auto boolean_reader = [](const Value& v) { return read_boolean(v); };
auto port_reader = [](const Value& v) { return read_port(v); };
auto optional_port_reader = [](const Value& v) { return read_optional_port(v); };
auto kind_reader = [](const Value& v) { return read_variant<DbKind>(v, kKindNames); };
auto auth_reader = [](const Value& v) { return read_variant<AuthMethod>(v, kAuthNames); };

// The tables are built once, on first use; their order is also the positional order for arrays, so
// reordering entries changes how array input is read.
const std::vector<Field<ConnectionInfo>>& connection_fields() {
    using C = ConnectionInfo;
    // The first seven entries are the required ones, matching the min_length of 7 in
    // read_connection.
    static const std::vector<Field<C>> fields{
        field("id", true, &C::id, text_reader),
        field("name", true, &C::name, text_reader),
        field("kind", true, &C::kind, kind_reader),
        field("host", true, &C::host, text_reader),
        field("port", true, &C::port, port_reader),
        field("database", true, &C::database, text_reader),
        field("username", true, &C::username, text_reader),
        field("encrypt", false, &C::encrypt, boolean_reader),
        field("authMethod", false, &C::auth_method, auth_reader),
        field("tenantId", false, &C::tenant_id, text_reader),
        field("clientId", false, &C::client_id, text_reader),
        field("filePath", false, &C::file_path, optional_text_reader),
        field("color", false, &C::color, optional_text_reader),
    };
    return fields;
}

const std::vector<Field<SaveConnectionRequest>>& request_fields() {
    using C = SaveConnectionRequest;
    // In array form min_length 8 asks for id through password, though id and port may be null
    // there; as an object only six keys are required.
    static const std::vector<Field<C>> fields{
        field("id", false, &C::id, optional_text_reader),
        field("name", true, &C::name, text_reader),
        field("kind", true, &C::kind, kind_reader),
        field("host", true, &C::host, text_reader),
        field("port", false, &C::port, optional_port_reader),
        field("database", true, &C::database, text_reader),
        field("username", true, &C::username, text_reader),
        field("password", true, &C::password, text_reader),
        field("encrypt", false, &C::encrypt, boolean_reader),
        field("authMethod", false, &C::auth_method, auth_reader),
        field("tenantId", false, &C::tenant_id, text_reader),
        field("clientId", false, &C::client_id, text_reader),
        field("filePath", false, &C::file_path, optional_text_reader),
        field("color", false, &C::color, optional_text_reader),
    };
    return fields;
}

const std::vector<Field<Snippet>>& snippet_fields() {
    using S = Snippet;
    static const std::vector<Field<S>> fields{
        field("id", true, &S::id, text_reader),
        field("abbreviation", true, &S::abbreviation, text_reader),
        field("description", true, &S::description, text_reader),
        field("expansion", true, &S::expansion, text_reader),
    };
    return fields;
}

const std::vector<Field<SaveSnippetRequest>>& snippet_request_fields() {
    using S = SaveSnippetRequest;
    static const std::vector<Field<S>> fields{
        field("id", false, &S::id, optional_text_reader),
        field("abbreviation", true, &S::abbreviation, text_reader),
        field("description", true, &S::description, text_reader),
        field("expansion", true, &S::expansion, text_reader),
    };
    return fields;
}

// Records start from these defaults, so an absent tenantId or clientId keeps the default rather
// than ending up empty.
ConnectionInfo connection_defaults() {
    ConnectionInfo c;
    c.tenant_id = default_tenant_id();
    c.client_id = default_aad_client_id();
    return c;
}

SaveConnectionRequest request_defaults() {
    SaveConnectionRequest r;
    r.tenant_id = default_tenant_id();
    r.client_id = default_aad_client_id();
    return r;
}

Read<ConnectionInfo> read_connection(const Value& value) {
    return read_record(value, "ConnectionInfo", connection_fields(), 7, connection_defaults());
}

Read<Snippet> read_snippet(const Value& value) { return read_record(value, "Snippet", snippet_fields(), 4, Snippet{}); }

// The whole text as one JSON array of records.
template <typename Record, typename ReadOne>
Read<std::vector<Record>> read_list(std::string_view text, ReadOne read_one) {
    // A parse error, a top level that is not an array, or the first bad record fails the whole
    // list; no partial list is returned.
    auto document = json_read::parse(text);
    if (!document) return std::unexpected(document.error());
    if (document->type != Type::Array) return mismatch(*document, "a sequence");
    std::vector<Record> records;
    records.reserve(document->items.size());
    for (const auto& item : document->items) {
        auto record = read_one(item);
        if (!record) return std::unexpected(record.error());
        records.push_back(std::move(*record));
    }
    return records;
}

// Absent optional text is written as null, so every key always appears.
void write_optional(json::Writer& w, const std::optional<std::string>& value) {
    if (value) w.string(*value);
    else w.null();
}

void write(json::Writer& w, const ConnectionInfo& c) {
    w.begin_object();
    w.key("id").string(c.id);
    w.key("name").string(c.name);
    // Enumerations are written as bare strings, a form read_variant accepts back.
    w.key("kind").string(to_string(c.kind));
    w.key("host").string(c.host);
    w.key("port").uinteger(c.port);
    w.key("database").string(c.database);
    w.key("username").string(c.username);
    w.key("encrypt").boolean(c.encrypt);
    w.key("authMethod").string(to_string(c.auth_method));
    w.key("tenantId").string(c.tenant_id);
    w.key("clientId").string(c.client_id);
    w.key("filePath");
    write_optional(w, c.file_path);
    w.key("color");
    write_optional(w, c.color);
    w.end_object();
}

void write(json::Writer& w, const Snippet& s) {
    w.begin_object();
    w.key("id").string(s.id);
    w.key("abbreviation").string(s.abbreviation);
    w.key("description").string(s.description);
    w.key("expansion").string(s.expansion);
    w.end_object();
}

// A result set in two halves around its rows, which the engine adapter serialised already.
void write_head(json::Writer& w, const QueryResult& r) {
    w.begin_object();
    w.key("columns").begin_array();
    for (const auto& column : r.columns) w.string(column);
    w.end_array();
    // Column types are written only when there is one per column; otherwise the key is left out.
    if (r.column_types.size() == r.columns.size()) {
        w.key("column_types").begin_array();
        for (const auto& type : r.column_types) w.string(type);
        w.end_array();
    }
    // Opens the rows array raw and leaves it open: the caller appends the serialised rows and
    // write_tail closes the array.
    w.key("rows").raw("[");
}

// With `holes`, the duration's value is left out and its offset added there.
void write_tail(json::Writer& w, const QueryResult& r, std::vector<std::size_t>* holes = nullptr) {
    // The bracket goes straight into the buffer, since the writer did not open this array itself.
    w.out().push_back(']');
    w.key("duration_ms");
    if (holes) {
        // The offset is the byte right after the duration key, where fill_holes later inserts the
        // digits; raw({}) adds no bytes here.
        holes->push_back(w.out().size());
        w.raw({});
    } else {
        w.uinteger(r.duration_ms);
    }
    w.key("rows_affected");
    if (r.rows_affected) w.uinteger(*r.rows_affected);
    else w.null();
    w.key("messages").begin_array();
    for (const auto& message : r.messages) w.string(message);
    w.end_array();
    w.end_object();
}

void write(json::Writer& w, const QueryResult& r) {
    write_head(w, r);
    // The rows are copied in once, as they are.
    w.out().append(r.rows.json);
    write_tail(w, r);
}

// Room for all of a set's JSON but its rows: escaped, a byte of text takes at most 6.
std::size_t frame_bound(const QueryResult& r) {
    // 160 bytes for the fixed keys and numbers, plus per string 6 bytes a byte and 3 for quotes
    // and comma: columns "id" and "name" add 6*2+3 + 6*4+3 = 42.
    std::size_t size = 160;
    for (const auto& v : r.columns) size += 6 * v.size() + 3;
    for (const auto& v : r.column_types) size += 6 * v.size() + 3;
    for (const auto& v : r.messages) size += 6 * v.size() + 3;
    return size;
}

// Writes `r` at the end of `out` (after a comma unless `first`), its rows moved in so that they
// are never held twice; with `holes`, its duration is left out (see write_tail).
void append_set(std::string& out, QueryResult& r, bool first, std::vector<std::size_t>* holes) {
    // Reserved ahead: a string outgrowing its room on its own would hold its text twice.
    json::reserve_for_append(out, r.rows.json.size() + frame_bound(r));
    // The sets of one buffer form a single array, so only its first set goes without a comma.
    if (!first) out.push_back(',');
    json::Writer w(out);
    write_head(w, r);
    json::move_append(out, r.rows.json);
    write_tail(w, r, holes);
}

// The written sets as the reply's text: `prefix` in front, each hole filled with the duration.
// The text is widened within its own buffer, from the back, so it is never held twice.
std::string fill_holes(WrittenSets sets, std::string_view prefix) {
    std::string out = std::move(sets.json);
    // Every hole receives the same number, sets.duration_ms.
    const std::string digits = std::to_string(sets.duration_ms);
    const std::size_t size = out.size(), count = sets.count(), width = digits.size(), lead = prefix.size();
    // Reserved before the resize so the buffer grows in one step, by the prefix and one copy of
    // the digits per hole.
    json::reserve_for_append(out, lead + count * width);
    out.resize(size + lead + count * width);
    char* data = out.data();
    std::size_t end = size;
    // Segments move right from the last hole backwards, so no byte is overwritten before it is
    // moved. With holes at 10 and 30, digits "42" and prefix "[": bytes 30.. go to 35.. with "42"
    // at 33, bytes 10..30 go to 13..33 with "42" at 11, bytes 0..10 go to 1..11, and "[" fills
    // byte 0.
    for (std::size_t i = count; i > 0; --i) {
        const std::size_t start = sets.holes[i - 1];
        std::memmove(data + lead + start + i * width, data + start, end - start);
        std::memcpy(data + lead + start + (i - 1) * width, digits.data(), width);
        end = start;
    }
    std::memmove(data + lead, data, end);
    std::memcpy(data, prefix.data(), lead);
    return out;
}

// The reply of an outcome with written sets: `prefix`, every set, then `suffix`.
std::string written_reply(ExecOutcome outcome, std::string_view prefix, std::string_view suffix) {
    // Expects packed sets: those come first behind the prefix, then each set still held as a
    // result is appended after a comma.
    std::string out = fill_holes(std::move(outcome.written), prefix);
    for (auto& r : outcome.results) append_set(out, r, false, nullptr);
    outcome.results.clear();
    json::reserve_for_append(out, suffix.size());
    out.append(suffix);
    return out;
}

void write(json::Writer& w, const SchemaTable& t) {
    w.begin_object();
    w.key("schema").string(t.schema);
    w.key("name").string(t.name);
    w.key("columns").begin_array();
    for (const auto& c : t.columns) {
        w.begin_object();
        w.key("name").string(c.name);
        w.key("data_type").string(c.data_type);
        w.key("nullable").boolean(c.nullable);
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

template <typename T>
std::string compact_list(const std::vector<T>& values) {
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const auto& value : values) write(w, value);
    w.end_array();
    return out;
}

// Re-indents compact JSON text: two spaces a level, one element or member a line, "[]" and "{}"
// for empty containers, no line feed after the last bracket.
std::string pretty(std::string_view compact) {
    // Walks the compact text byte by byte. A string literal is copied whole, stepping over each
    // escaped character, so brackets, commas and colons inside strings are left alone. E.g.
    // [{"a":1}] becomes "[\n  {\n    \"a\": 1\n  }\n]".
    std::string out;
    out.reserve(compact.size() * 2);
    std::size_t depth = 0;
    auto new_line = [&] {
        out.push_back('\n');
        out.append(2 * depth, ' ');
    };
    for (std::size_t i = 0; i < compact.size(); ++i) {
        const char c = compact[i];
        switch (c) {
            case '"': {
                const std::size_t start = i++;
                while (i < compact.size() && compact[i] != '"') {
                    if (compact[i] == '\\') ++i;
                    ++i;
                }
                out.append(compact.substr(start, i - start + 1));
                break;
            }
            case '[':
            case '{':
                // The closing bracket of an empty container is consumed here, so depth never
                // changes for it and it stays on one line.
                if (i + 1 < compact.size() && (compact[i + 1] == ']' || compact[i + 1] == '}')) {
                    out.push_back(c);
                    out.push_back(compact[++i]);
                    break;
                }
                out.push_back(c);
                ++depth;
                new_line();
                break;
            case ']':
            case '}':
                --depth;
                new_line();
                out.push_back(c);
                break;
            case ',':
                out.push_back(',');
                new_line();
                break;
            case ':': out.append(": "); break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::string_view to_string(DbKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }
std::string_view to_string(AuthMethod method) { return kAuthNames[static_cast<std::size_t>(method)]; }

// Moves every held result into the written buffer, recording a hole per set; only a set written
// into an empty buffer goes without a leading comma.
void pack(ExecOutcome& outcome) {
    auto& written = outcome.written;
    for (auto& r : outcome.results) append_set(written.json, r, written.count() == 0, &written.holes);
    outcome.results.clear();
}

void append_sets(ExecOutcome& to, ExecOutcome from) {
    // Packing `to` first keeps its sets ahead of `from`'s written ones, so the order stays: to's
    // sets, from's written sets, then from's held sets. It also packs once the held results would
    // pass kRecordSetsBeforePacking.
    if (from.written.count() > 0 || to.results.size() + from.results.size() > kRecordSetsBeforePacking) pack(to);
    if (from.written.count() > 0) {
        auto& written = to.written;
        if (written.count() == 0) {
            written = std::move(from.written);
        } else {
            json::reserve_for_append(written.json, from.written.json.size() + 1);
            written.json.push_back(',');
            const std::size_t offset = written.json.size();
            // from's holes are offsets into its own text; they shift by where that text now
            // starts, just after the comma.
            for (const std::size_t hole : from.written.holes) written.holes.push_back(hole + offset);
            json::move_append(written.json, from.written.json);
        }
    }
    for (auto& r : from.results) to.results.push_back(std::move(r));
}

std::string ExecOutcome::sets_array(ExecOutcome outcome) {
    // With nothing packed the reply is a plain array of the results; otherwise the packed text
    // between brackets.
    if (outcome.written.count() == 0) return compact_list(outcome.results);
    return written_reply(std::move(outcome), "[", "]");
}

std::string ExecOutcome::body(ExecOutcome outcome) {
    if (outcome.written.count() > 0) {
        // The suffix closes the results array, adds the error as a JSON string or null, and ends
        // the object.
        std::string suffix = "],\"error\":";
        if (outcome.error) json::append_string(suffix, *outcome.error);
        else suffix += "null";
        suffix.push_back('}');
        return written_reply(std::move(outcome), "{\"results\":[", suffix);
    }
    // The reply is built inside the buffer of the biggest set's rows, which is moved, not copied:
    // the rest of the reply (the frame and any other sets) is written apart, then the rows are
    // shifted once within their own buffer to make room in front. A reply of a million rows is so
    // held once, not twice.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // The largest non-empty rows buffer is chosen, the first one on a tie; if every set's rows are
    // empty, big stays kNone and the frame alone is the reply.
    std::size_t big = kNone;
    for (std::size_t i = 0; i < outcome.results.size(); ++i) {
        const std::size_t size = outcome.results[i].rows.json.size();
        if (size > 0 && (big == kNone || size > outcome.results[big].rows.json.size())) big = i;
    }
    std::string frame;
    std::size_t size = 64;
    for (std::size_t i = 0; i < outcome.results.size(); ++i)
        size += (i == big ? 0 : outcome.results[i].rows.json.size()) + 256;
    frame.reserve(size);
    std::size_t hole = 0;
    json::Writer w(frame);
    w.begin_object();
    w.key("results").begin_array();
    for (std::size_t i = 0; i < outcome.results.size(); ++i) {
        auto& result = outcome.results[i];
        if (i == big) {
            write_head(w, result);
            // `hole` is where the big set's rows belong in the frame: after its opening bracket,
            // before the one write_tail adds.
            hole = frame.size();
            write_tail(w, result);
            continue;
        }
        write(w, result);
        // Swapping with an empty string frees each small set's rows once they are in the frame.
        std::string().swap(result.rows.json);
    }
    w.end_array();
    w.key("error");
    if (outcome.error) w.string(*outcome.error);
    else w.null();
    w.end_object();
    if (big == kNone) return frame;

    std::string out = std::move(outcome.results[big].rows.json);
    const std::size_t rows = out.size();
    json::reserve_for_append(out, frame.size());
    // Within capacity: resizing does not move the buffer, and memmove copes with the overlap.
    out.resize(rows + frame.size());
    // Frame bytes before `hole` go in front of the rows, the rest after them: 1000 bytes of rows
    // and a 300-byte frame with hole 120 put the rows at 120..1120, frame bytes 0..120 at the
    // front and bytes 120..300 at 1120..1300.
    std::memmove(out.data() + hole, out.data(), rows);
    std::memcpy(out.data(), frame.data(), hole);
    std::memcpy(out.data() + hole + rows, frame.data() + hole, frame.size() - hole);
    return out;
}

std::string default_tenant_id() { return "common"; }
std::string default_aad_client_id() { return "04b07795-8ddb-461a-bbee-02f9e1bf7b46"; }

// Blank or whitespace-only input falls back to the default; any other input comes back trimmed.
std::string normalize_tenant_id(std::string_view tenant) {
    const auto trimmed = text::trim(tenant);
    return trimmed.empty() ? default_tenant_id() : std::string(trimmed);
}

std::string normalize_client_id(std::string_view client) {
    const auto trimmed = text::trim(client);
    return trimmed.empty() ? default_aad_client_id() : std::string(trimmed);
}

std::expected<std::vector<ConnectionInfo>, std::string> read_connections(std::string_view text) {
    return read_list<ConnectionInfo>(text, [](const Value& v) { return read_connection(v); });
}

std::expected<std::vector<Snippet>, std::string> read_snippets(std::string_view text) {
    return read_list<Snippet>(text, [](const Value& v) { return read_snippet(v); });
}

// The nlohmann value is turned into a json_read value first, so it goes through the same field
// tables as text input.
std::expected<SaveConnectionRequest, std::string> read_save_connection_request(const nlohmann::json& value) {
    return read_save_connection_request(json_read::from_json(value));
}

std::expected<SaveSnippetRequest, std::string> read_save_snippet_request(const nlohmann::json& value) {
    return read_save_snippet_request(json_read::from_json(value));
}

std::expected<SaveConnectionRequest, std::string> read_save_connection_request(const json_read::Value& value) {
    return read_record(value, "SaveConnectionRequest", request_fields(), 8, request_defaults());
}

std::expected<SaveSnippetRequest, std::string> read_save_snippet_request(const json_read::Value& value) {
    return read_record(value, "SaveSnippetRequest", snippet_request_fields(), 4, SaveSnippetRequest{});
}

std::string to_json(const ConnectionInfo& value) {
    std::string out;
    json::Writer w(out);
    write(w, value);
    return out;
}
std::string to_json(const std::vector<ConnectionInfo>& values) { return compact_list(values); }
std::string to_json(const Snippet& value) {
    std::string out;
    json::Writer w(out);
    write(w, value);
    return out;
}
std::string to_json(const std::vector<Snippet>& values) { return compact_list(values); }
std::string to_json(const std::vector<QueryResult>& values) { return compact_list(values); }
std::string to_json(const std::vector<SchemaTable>& values) { return compact_list(values); }

// Appends to an existing buffer instead of returning new text; the rows are copied in.
void append_json(std::string& out, const QueryResult& value) {
    json::Writer w(out);
    write(w, value);
}

// Indented forms of the compact text, made by pretty.
std::string to_pretty_json(const std::vector<ConnectionInfo>& values) { return pretty(to_json(values)); }
std::string to_pretty_json(const std::vector<Snippet>& values) { return pretty(to_json(values)); }

}  // namespace models
