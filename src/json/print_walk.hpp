#pragma once

// The printing walk of CheckedJson: a second walk over the checked text, which writes it
// indented. An object's members are listed and sorted as it opens, and a long container is
// stepped over at once by the span the check noted for it. One printer prints a whole answer;
// the largest array of a long one is printed by two, each taking every other batch of its
// elements (print_split, in split_print.cpp). Included by print.cpp and split_print.cpp only.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "json/checked_json.hpp"
#include "json/offset.hpp"
#include "json/output.hpp"
#include "json/scan.hpp"
#include "json/write.hpp"
#include "util/limits.hpp"

namespace tolvex {
namespace json_print {

using Span = CheckedJson::Span;
using json_offset::KeyLength;
using json_offset::ValueEnd;
using json_output::Output;
using json_output::Stopped;
using namespace json_scan;

// The largest array of an answer at least this long is printed by two threads, each taking
// every other batch of its elements, as the check marked them (split_print.cpp).
inline constexpr std::size_t kSplitArray = 4 * 1024 * 1024;

// How many bytes the sort reads of a key at once, from its first byte.
inline constexpr std::size_t kKeyPrefixRead = 8;

// The zero bytes after the text hold the widest read of every walk over it from the text's end.
static_assert(CheckedJson::kPadding >= json_scan::kDigitsRead);
static_assert(CheckedJson::kPadding >= json_scan::kStringStopRead);
static_assert(CheckedJson::kPadding >= json_scan::kBlockRead);
static_assert(CheckedJson::kPadding >= Output::kShortRead);
static_assert(CheckedJson::kPadding >= kKeyPrefixRead);

// A line feed and the indentation of the deepest level, read by Output::put_short too.
inline constexpr auto kLineBreaks = [] {
    std::array<char, 1 + 2 * limits::kMaxJsonDepth> text{};
    text.fill(' ');
    text[0] = '\n';
    return text;
}();
static_assert(kLineBreaks.size() >= Output::kShortRead);

class Printer {
public:
    // Prints into `out`, `depth` levels in; only a printer that `may_split` prints the
    // largest array with a second thread.
    Printer(const CheckedJson& checked, Output& out, std::size_t depth, bool may_split)
        : checked_(checked),
          base_(checked.text_.data()),
          spans_(checked.spans_),
          out_(out),
          depth_(depth),
          may_split_(may_split) {
        if (may_split) {  // the printer of the whole answer: room for its largest object at once
            members_.reserve(checked.most_members_ + 64);
        }
    }

    // Prints the whole value at `p`; returns what follows it.
    const char* print(const char* p) {
        for (;;) {
            const char* done = value(p);  // nullptr after an opening bracket
            out_.check();
            if (!next(done, p)) {
                return done;
            }
        }
    }

private:
    // A key is the text's own bytes, between its quotes, unless it holds an escape: then it
    // is decoded into keys_, and `key` is where it begins there. Its value's end is noted
    // while listing.
    struct Member {
        std::uint32_t key;
        KeyLength size;
        std::uint32_t value;
        ValueEnd value_end;
    };
    // Objects of up to this many members are sorted by counting, each member one number whose
    // lowest four bits hold its place (so 16 is the layout's limit, not a measured figure);
    // larger ones by std::sort.
    static constexpr std::size_t kSortApart = 16;

    struct Level {
        bool object;
        std::uint32_t begin;  // of an object: its members in members_
        std::uint32_t next;   // of an object: the next member; of an array: its first element
        std::uint32_t end;
        const char* close;  // of an object: its closing brace
        std::size_t keys;   // of an object: the size of keys_ before it opened
    };

    // Prints the value at `p`, or opens it; returns what follows it, or nullptr when it opened.
    const char* value(const char* p) {
        switch (*p) {
            case '"':
                return string(p);
            case 't':
                out_.put("true");
                return p + 4;
            case 'f':
                out_.put("false");
                return p + 5;
            case 'n':
                out_.put("null");
                return p + 4;
            case '[':
            case '{':
                return open(p);
            default: {
                bool verbatim = false;
                const char* end = skip_number(p, verbatim);
                if (verbatim) {
                    out_.put_text(p, static_cast<std::size_t>(end - p));
                } else {
                    out_.advance_to(spell_number(out_.at(), scan_number(p, end)));
                }
                return end;
            }
        }
    }

    // Finds the next value to print after one that ended at `done`, writing what comes
    // between; false at the end of the value printed, which `done` then follows.
    bool next(const char*& done, const char*& p) {
        while (!open_.empty()) {
            out_.check();  // closing many levels at once writes a line for each
            Level& level = open_.back();
            if (level.object) {
                if (level.next == level.end) {
                    done = level.close + 1;
                    members_.resize(level.begin);
                    keys_.resize(level.keys);
                    close_level('}');
                    continue;
                }
                const bool first = level.next == level.begin;
                const Member member = members_[level.next++];
                p = base_ + member.value;
                const std::uint32_t value_size = member.value_end.number() - member.value;
                const std::size_t indent = 1 + 2 * (depth_ + open_.size());
                // (A decoded key is not in the text, where this copies it from.)
                if (!member.size.decoded() && member.size.number() + 2 <= Output::kShortRead &&
                    indent <= Output::kShortRead) {
                    // Most members: the comma, line break, key and a short verbatim value are
                    // copied with the end of the output held here, not in out_, which every
                    // byte written might change for all the compiler knows.
                    char* at = out_.at();
                    *at = ',';
                    at += first ? 0 : 1;
                    at = Output::put_short(at, kLineBreaks.data(), indent);
                    at = Output::put_short(at, p - (member.value - member.key) - 1, member.size.number() + 2);
                    at[0] = ':';
                    at[1] = ' ';
                    at += 2;
                    const bool verbatim = member.value_end.verbatim();
                    if (verbatim && value_size <= Output::kShortRead) {
                        out_.advance_to(Output::put_short(at, p, value_size));
                        continue;
                    }
                    out_.advance_to(at);
                    if (!verbatim) {
                        return true;
                    }
                } else {
                    if (!first) {
                        out_.put(',');
                    }
                    line_break(open_.size());
                    write_key(member);
                    out_.put(": ");
                    if (!member.value_end.verbatim()) {
                        return true;
                    }
                }
                out_.put_text(p, value_size);
                continue;
            }
            if (done == nullptr) {  // the array just opened: its first element
                line_break(open_.size());
                p = base_ + level.next;
                return true;
            }
            const char* after = skip_blanks(done);
            if (*after == ',') {
                out_.put(',');
                line_break(open_.size());
                p = skip_blanks(after + 1);
                return true;
            }
            done = after + 1;
            close_level(']');
        }
        return false;
    }

    void close_level(char bracket) {
        open_.pop_back();
        line_break(open_.size());
        out_.put(bracket);
    }

    const char* open(const char* p) {
        const char* inside = skip_blanks(p + 1);
        if (*inside == ']' || *inside == '}') {
            out_.put(*p);
            out_.put(*inside);
            return inside + 1;
        }
        if (*p == '[') {
            const Span& largest = checked_.largest_array_;
            if (may_split_ && offset(p) == largest.open && largest.close - largest.open >= kSplitArray &&
                !checked_.batches_.empty()) {
                if (const char* after = print_split(inside, base_ + largest.close)) {
                    return after;
                }
            }
            out_.put('[');
            open_.push_back({false, 0, offset(inside), 0, nullptr, 0});
            return nullptr;
        }
        const std::size_t keys = keys_.size();
        const auto begin = static_cast<std::uint32_t>(members_.size());
        const char* close = list_members(inside);
        sort_members(begin);
        out_.put('{');
        open_.push_back({true, begin, begin, static_cast<std::uint32_t>(members_.size()), close, keys});
        return nullptr;
    }

    // Lists the members of the object whose first key is at `p`; returns its closing brace.
    const char* list_members(const char* p) {
        cursor_ = find_span(offset(p));
        for (;;) {
            const char* key = p + 1;
            const char* key_end = find_string_stop<false>(key);
            Member member{offset(key), KeyLength(static_cast<std::uint32_t>(key_end - key), false), 0, {}};
            if (*key_end == '\\') {
                key_end = string_end(key_end);
                member.key = static_cast<std::uint32_t>(keys_.size());
                for (const char* q = key; q != key_end;) {
                    const char* stop = std::find(q, key_end, '\\');
                    keys_.append(q, stop);
                    if (stop != key_end) {
                        char bytes[4];
                        keys_.append(bytes, unescape(stop, bytes));
                    }
                    q = stop;
                }
                member.size = KeyLength(static_cast<std::uint32_t>(keys_.size() - member.key), true);
                keys_.append(kKeyPrefixRead, '\0');  // read with the key when sorting
            }
            const char* value = skip_blanks(skip_blanks(key_end + 1) + 1);  // past the colon
            member.value = offset(value);
            bool verbatim = false;
            const char* value_end = skip_value(value, verbatim);
            member.value_end = ValueEnd(offset(value_end), verbatim);
            members_.push_back(member);
            p = skip_blanks(value_end);
            if (*p == '}') {
                return p;
            }
            p = skip_blanks(p + 1);
        }
    }

    std::string_view key_of(const Member& member) const {
        if (member.size.decoded()) {
            return std::string_view(keys_).substr(member.key, member.size.number());
        }
        return std::string_view(base_ + member.key, member.size.number());
    }

    // The first eight bytes of a key, zeros after its end, as a number that orders keys as
    // their bytes do, up to a tie.
    std::uint64_t prefix_of(const Member& member) const {
        const std::uint32_t size = member.size.number();
        const char* key = member.size.decoded() ? keys_.data() + member.key : base_ + member.key;
        std::uint64_t word;
        static_assert(sizeof word == kKeyPrefixRead);
        std::memcpy(&word, key, sizeof word);  // the text and keys_ go on for as many more bytes
        if constexpr (std::endian::native == std::endian::little) {
            word = std::byteswap(word);
        }
        // Keeps the first `size` bytes, at most eight: two shifts, as one by 64 is undefined.
        const unsigned half = 4 * std::min<std::uint32_t>(size, 8);
        return word & ~((~std::uint64_t{0} >> half) >> half);
    }

    // In byte order of the keys; of repeated keys only the last one given counts.
    void sort_members(std::uint32_t begin) {
        const auto before = [this](const Member& a, std::uint64_t a_prefix, const Member& b, std::uint64_t b_prefix) {
            if (a_prefix != b_prefix) {
                return a_prefix < b_prefix;
            }
            const int order = key_of(a).compare(key_of(b));
            return order < 0 || (order == 0 && a.value < b.value);
        };
        const std::size_t count = members_.size() - begin;
        Member* const first = members_.data() + begin;
        std::size_t kept = 0;
        if (count <= kSortApart) {
            // Most objects are small: each member is sorted as one number, its key's prefix
            // with its place in the text in the lowest four bits; only members whose numbers
            // tie above those bits have their whole keys compared.
            constexpr std::uint64_t kPlace = kSortApart - 1;
            std::array<std::uint64_t, kSortApart> numbers;
            std::array<Member, kSortApart> listed;
            for (std::size_t i = 0; i < count; ++i) {
                listed[i] = first[i];
                numbers[i] = (prefix_of(first[i]) & ~kPlace) | i;
            }
            // Each number goes where as many are below it, counted without a branch: the
            // keys come in no order the processor could foresee.
            std::array<std::uint64_t, kSortApart> order;
            for (std::size_t i = 0; i < count; ++i) {
                std::size_t below = 0;
                for (std::size_t j = 0; j < count; ++j) {
                    below += numbers[j] < numbers[i] ? 1 : 0;
                }
                order[below] = numbers[i];
            }
            bool ties = false;
            for (std::size_t i = 1; i < count; ++i) {
                ties = ties || (order[i - 1] ^ order[i]) <= kPlace;
            }
            const auto tied = [&](std::size_t i) { return (order[i] ^ order[i + 1]) <= kPlace; };
            if (ties) {
                for (std::size_t i = 1; i < count; ++i) {
                    const std::uint64_t next = order[i];
                    std::size_t j = i;
                    for (; j != 0 && (order[j - 1] ^ next) <= kPlace &&
                           before(listed[next & kPlace], 0, listed[order[j - 1] & kPlace], 0);
                         --j) {
                        order[j] = order[j - 1];
                    }
                    order[j] = next;
                }
            }
            for (std::size_t i = 0; i < count; ++i) {
                const Member& member = listed[order[i] & kPlace];
                if (i + 1 == count || !tied(i) || key_of(member) != key_of(listed[order[i + 1] & kPlace])) {
                    first[kept++] = member;
                }
            }
        } else {
            std::sort(first, first + count,
                      [&](const Member& a, const Member& b) { return before(a, prefix_of(a), b, prefix_of(b)); });
            for (std::size_t i = 0; i < count; ++i) {
                if (i + 1 == count || key_of(first[i]) != key_of(first[i + 1])) {
                    first[kept++] = first[i];
                }
            }
        }
        members_.resize(begin + kept);
    }

    void write_key(const Member& member) {
        if (!member.size.decoded()) {
            out_.put_text(base_ + member.key - 1, member.size.number() + 2);
            return;
        }
        // Written again with only the escapes JSON requires.
        const std::string_view key = key_of(member);
        out_.put('"');
        std::size_t run = 0;
        for (std::size_t i = 0; i < key.size(); ++i) {
            const char c = key[i];
            if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') {
                out_.put_run(key.data() + run, i - run);
                out_.advance_to(json_write::spell_escape(out_.at(), c));
                out_.check();
                run = i + 1;
            }
        }
        out_.put_run(key.data() + run, key.size() - run);
        out_.put('"');
    }

    // At the opening quote; returns what follows the closing one.
    const char* string(const char* p) {
        const char* stop = find_string_stop<false>(p + 1);
        out_.put_text(p, static_cast<std::size_t>(stop - p));
        // Escapes are decoded and written again with only the ones JSON requires.
        while (*stop == '\\') {
            char bytes[4];
            const std::size_t size = unescape(stop, bytes);
            if (size == 1 && (static_cast<unsigned char>(bytes[0]) < 0x20 || bytes[0] == '"' || bytes[0] == '\\')) {
                out_.advance_to(json_write::spell_escape(out_.at(), bytes[0]));
            } else {
                for (std::size_t i = 0; i < size; ++i) {
                    out_.put(bytes[i]);
                }
            }
            out_.check();
            const char* run = stop;
            stop = find_string_stop<false>(run);
            out_.put_text(run, static_cast<std::size_t>(stop - run));
        }
        out_.put('"');
        return stop + 1;
    }

    // The closing quote of the string whose content starts at `p` or before.
    const char* string_end(const char* p) const {
        for (;;) {
            p = find_string_stop<false>(p);
            if (*p == '"') {
                return p;
            }
            p += 2;  // an escape; "\uXXXX" goes on with plain bytes
        }
    }

    // Past the value at `p`; `verbatim` tells whether it prints as its text stands.
    const char* skip_value(const char* p, bool& verbatim) {
        switch (*p) {
            case '"': {
                const char* stop = find_string_stop<false>(p + 1);
                verbatim = *stop == '"';
                return (verbatim ? stop : string_end(stop)) + 1;
            }
            case '[':
            case '{':
                return skip_container(p);
            case 't':
            case 'n':
                verbatim = true;
                return p + 4;
            case 'f':
                verbatim = true;
                return p + 5;
            default:  // a number
                return skip_number(p, verbatim);
        }
    }

    // Past the number at `p`; `verbatim` tells whether the value writer spells it as it
    // stands. So it does an integer of up to 18 digits, but not "-0", which becomes 0; and a
    // number with a point and no exponent whose significant digits, at most 15, end after
    // the point in one that is not a zero, with at most four zeros between the point and the
    // first of them: those are the shortest digits of the double it reads as, and the writer
    // lays them out as they stand.
    static const char* skip_number(const char* p, bool& verbatim) {
        const char* const digits = *p == '-' ? p + 1 : p;
        const char* q = skip_digits(digits);
        const std::ptrdiff_t whole = q - digits;
        const bool zero = whole == 1 && *digits == '0';
        verbatim = false;
        if (*q != '.') {
            if ((*q | 0x20) != 'e') {
                verbatim = whole <= 18 && !(zero && digits != p);
                return q;
            }
        } else {
            const char* const fraction = q + 1;
            q = skip_digits(fraction);
            if ((*q | 0x20) != 'e') {
                if (q[-1] == '0') {
                    return q;
                }
                if (!zero) {
                    verbatim = whole + (q - fraction) <= 15;
                    return q;
                }
                const char* first = fraction;
                while (*first == '0') {
                    ++first;
                }
                verbatim = first - fraction <= 4 && q - first <= 15;
                return q;
            }
        }
        ++q;  // past the exponent's 'e'
        if (*q == '+' || *q == '-') {
            ++q;
        }
        return skip_digits(q);
    }

    // Past the container at `p`: its brackets are counted sixty-four bytes at a time, those
    // inside strings left out; a long span inside it is stepped over at once.
    const char* skip_container(const char* p) {
        int depth = 0;
        std::uint64_t inside = 0;  // all ones when a string goes on from the block before
        std::uint64_t carry = 0;   // an escape goes on from the block before
        for (const char* block = p;;) {
            const Block bytes = classify(block);
            const std::uint64_t strings = in_strings(bytes.quotes & ~escaped(bytes.backslashes, carry), inside);
            inside = static_cast<std::uint64_t>(static_cast<std::int64_t>(strings) >> 63);
            std::uint64_t brackets = (bytes.opening | bytes.closing) & ~strings;
            const char* next = block + 64;
            while (brackets != 0) {
                const int at = std::countr_zero(brackets);
                if ((bytes.opening >> at & 1) != 0) {
                    if (const Span* span = span_at(offset(block + at))) {
                        if (depth == 0) {
                            return base_ + span->close + 1;
                        }
                        next = base_ + span->close + 1;  // outside any string
                        inside = 0;
                        carry = 0;
                        break;
                    }
                    ++depth;
                } else if (--depth == 0) {
                    return block + at + 1;
                }
                brackets &= brackets - 1;
            }
            block = next;
        }
    }

    // The long span that opens at `at`, if there is one. Within one object's listing the
    // lookups only move forward, mostly by a step or two.
    const Span* span_at(std::uint32_t at) {
        const std::size_t count = spans_.size();
        for (int step = 0; step < 8 && cursor_ < count && spans_[cursor_].open < at; ++step) {
            ++cursor_;
        }
        if (cursor_ < count && spans_[cursor_].open < at) {
            cursor_ = find_span(at);
        }
        return cursor_ < count && spans_[cursor_].open == at ? &spans_[cursor_] : nullptr;
    }

    static const char* skip_blanks(const char* p) {
        while (is_blank(*p)) {
            ++p;
        }
        return p;
    }

    void line_break(std::size_t depth) {
        const std::size_t size = 1 + 2 * (depth_ + depth);
        if (size <= Output::kShortRead) {
            out_.put_text(kLineBreaks.data(), size);
        } else {
            out_.put_small(kLineBreaks.data(), size);
        }
    }

    // The largest array printed by two threads, in split_print.cpp. Prints the array whose
    // first element is at `inside` and whose closing bracket is at `close`: this thread takes
    // its even batches of elements, a second one the odd ones. Returns what follows the array,
    // or nullptr when no second thread could be started and nothing was printed. Whatever
    // ends the printing early, the second thread stops at its next piece and is joined before
    // this returns.
    const char* print_split(const char* inside, const char* close);
    // Prints the elements from `p` up to `end`, each after its comma and line break, of
    // the array whose first element is at `first`.
    void print_batch(const char* p, const char* end, const char* first);

    // The index of the first long span that opens at `at` or later, searched from the one
    // looked up last in steps that double: the printer mostly moves forward a little, and
    // back only to the objects inside a value it has just stepped over.
    std::size_t find_span(std::uint32_t at) const {
        const std::size_t count = spans_.size();
        std::size_t low = 0;
        std::size_t high = 0;  // the index is in [low, high]
        std::size_t step = 1;
        if (cursor_ < count && spans_[cursor_].open < at) {
            low = cursor_ + 1;
            while (low + step - 1 < count && spans_[low + step - 1].open < at) {
                low += step;
                step *= 2;
            }
            high = std::min(count, low + step - 1);
        } else {
            high = cursor_;
            while (high >= step && spans_[high - step].open >= at) {
                high -= step;
                step *= 2;
            }
            low = high >= step ? high - step + 1 : 0;
        }
        const auto opens_before = [](const Span& span, std::uint32_t offset) { return span.open < offset; };
        return static_cast<std::size_t>(std::lower_bound(spans_.begin() + static_cast<std::ptrdiff_t>(low),
                                                         spans_.begin() + static_cast<std::ptrdiff_t>(high), at,
                                                         opens_before) -
                                        spans_.begin());
    }

    std::uint32_t offset(const char* p) const { return static_cast<std::uint32_t>(p - base_); }

    const CheckedJson& checked_;
    const char* base_;
    const std::vector<Span>& spans_;
    Output& out_;
    std::size_t depth_;  // of the value printed
    bool may_split_;
    std::vector<Member> members_;  // the sorted members of every open object, innermost last
    std::string keys_;             // the decoded keys among them
    std::vector<Level> open_;
    std::size_t cursor_ = 0;  // into spans_
};

}  // namespace json_print
}  // namespace tolvex
