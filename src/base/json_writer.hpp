#pragma once
// A small streaming JSON writer. Key order and escapes are part of the contract with the page
// and with the files on disk, and result sets of a million rows are written straight into one
// buffer through it, so no DOM is ever built for a reply.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace json {

// Appends `text` as a JSON string: quote and backslash escaped, \b \t \n \f \r short escapes,
// other controls below U+0020 as \u00xx (lower-case hex), everything else as itself in UTF-8.
void append_string(std::string& out, std::string_view text);

// Makes room for at least `extra` more bytes in `out`, growing it by doubling. Once the buffer
// is a few MiB it moves to a block of 512 MiB of address space (memory only where written), so
// a big result is not copied from block to block as it grows; that block is offered to the
// kernel for huge pages: a million-row reply otherwise spends more time faulting in fresh 4 KiB
// pages than writing its cells. The old block is given back as it is copied (see move_append),
// so growing never holds the text twice: a reply's peak memory stays close to its size.
void reserve_for_append(std::string& out, std::size_t extra);

// Appends `from` to `to` a few MiB at a time and leaves `from` empty, handing each part of
// `from`'s memory back to the kernel as soon as it is copied: the text is never resident twice.
void move_append(std::string& to, std::string& from);

// Compact writer: no white space between tokens. Commas are placed automatically. The small
// steps are inline: a million-row result calls them several million times.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    Writer& begin_object() { return open('{'); }
    Writer& end_object() { return close('}'); }
    Writer& begin_array() { return open('['); }
    Writer& end_array() { return close(']'); }
    Writer& key(std::string_view name);

    Writer& null() { return raw("null"); }
    Writer& boolean(bool value) { return raw(value ? std::string_view("true") : std::string_view("false")); }
    Writer& integer(std::int64_t value);
    Writer& uinteger(std::uint64_t value);
    // Shortest text that reads back as the same double; non-finite values become null.
    Writer& number(double value);
    Writer& string(std::string_view value) {
        before_value();
        append_string(out_, value);
        return *this;
    }
    // An already serialised JSON value, copied as is.
    Writer& raw(std::string_view json_text) {
        before_value();
        out_.append(json_text);
        return *this;
    }

    std::string& out() { return out_; }

private:
    void before_value() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (!has_value_.empty()) {
            if (has_value_.back()) out_.push_back(',');
            has_value_.back() = 1;
        }
    }
    Writer& open(char bracket) {
        before_value();
        out_.push_back(bracket);
        has_value_.push_back(0);
        return *this;
    }
    Writer& close(char bracket) {
        out_.push_back(bracket);
        has_value_.pop_back();
        return *this;
    }
    std::string& out_;
    // One entry per open container: 1 once it holds a value (so the next needs a comma).
    std::vector<unsigned char> has_value_;
    bool after_key_ = false;
};

}  // namespace json
