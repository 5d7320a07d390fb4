#include "base/json_writer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <fmt/compile.h>
#include <fmt/format.h>

namespace json {

namespace {

constexpr std::size_t kLargeBuffer = std::size_t{4} << 20;
constexpr std::size_t kAddressAhead = std::size_t{512} << 20;

// Advice only: where the kernel declines, the buffer works as before.
void advise_huge_pages(char* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace

// Only whole pages strictly inside `from` are given back: the allocator's own bookkeeping next to
// the block stays, and the block is freed at the end without being read again.
void move_append(std::string& to, std::string& from) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    constexpr std::size_t kStep = std::size_t{8} << 20;
    const char* data = from.data();
    const std::size_t size = from.size();
    const auto base = reinterpret_cast<std::uintptr_t>(data);
    // The first page and the last one are kept.
    std::uintptr_t released = (base + page - 1) / page * page + page;
    for (std::size_t at = 0; at < size; at += kStep) {
        const std::size_t n = std::min(kStep, size - at);
        to.append(data + at, n);
        const std::uintptr_t end = (base + at + n) / page * page;
        if (at + n < size && end > released) {
            ::madvise(reinterpret_cast<void*>(released), end - released, MADV_DONTNEED);
            released = end;
        }
    }
    std::string().swap(from);
}

void reserve_for_append(std::string& out, std::size_t extra) {
    if (out.capacity() - out.size() >= extra) return;
    const std::size_t wanted = std::max(out.size() + extra, out.capacity() * 2);
    if (wanted < kLargeBuffer) {
        out.reserve(wanted);
        return;
    }
    // Address space is taken well ahead, in one block: its pages cost nothing until they are
    // written, and the text is not copied again (into fresh pages the kernel must clear first)
    // until it outgrows the block. Where the system refuses that much, the buffer just doubles.
    std::string bigger;
    try {
        bigger.reserve(std::max(wanted, kAddressAhead));
    } catch (const std::bad_alloc&) {
        bigger.reserve(wanted);
    }
    // Advised before anything is copied in, so its pages are faulted in large from the first byte.
    advise_huge_pages(bigger.data(), bigger.capacity());
    move_append(bigger, out);
    out.swap(bigger);
}

namespace {

// The bytes a JSON string cannot hold as themselves: the controls below U+0020, quote, backslash.
constexpr auto kEscaped = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}();

}  // namespace

void append_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n && !kEscaped[static_cast<unsigned char>(text[i])]) ++i;
    if (i == n) {
        // Most cells need no escape: quotes and text in one step.
        // The length is returned as computed here: g++ 12's library may pass the grown capacity
        // as the size instead of the size asked for.
        const std::size_t at = out.size();
        out.resize_and_overwrite(at + n + 2, [&](char* p, std::size_t) {
            p[at] = '"';
            if (n != 0) std::memcpy(p + at + 1, text.data(), n);  // an empty view may hold no pointer
            p[at + n + 1] = '"';
            return at + n + 2;
        });
        return;
    }
    out.push_back('"');
    std::size_t run_start = 0;
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!kEscaped[c]) continue;
        out.append(text.data() + run_start, i - run_start);
        run_start = i + 1;
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\f': out.append("\\f"); break;
            case '\r': out.append("\\r"); break;
            default:
                out.append("\\u00");
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    out.append(text.data() + run_start, n - run_start);
    out.push_back('"');
}

Writer& Writer::key(std::string_view name) {
    before_value();
    append_string(out_, name);
    out_.push_back(':');
    after_key_ = true;
    return *this;
}

Writer& Writer::integer(std::int64_t value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return raw(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

Writer& Writer::uinteger(std::uint64_t value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return raw(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

Writer& Writer::number(double value) {
    if (!std::isfinite(value)) return null();
    // The shortest form is at most 24 characters ("-2.2250738585072014e-308").
    char buffer[64];
    // Below 1e16 the standard library's shortest text is the same as fmt's whenever it is
    // written without an exponent, and it is quicker; the exponent forms differ, so they are
    // left to fmt.
    if (std::fabs(value) < 1e16) {
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
        const auto length = static_cast<std::size_t>(end - buffer);
        if (std::memchr(buffer, 'e', length) == nullptr) return raw(std::string_view(buffer, length));
    }
    const auto written = fmt::format_to_n(buffer, sizeof buffer, FMT_COMPILE("{}"), value);
    return raw(std::string_view(buffer, written.size));
}

}  // namespace json
