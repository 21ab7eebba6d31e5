#pragma once

// Offsets into a checked text, and lengths within one, are 32 bits wide: CheckedJson::parse
// refuses a text of 2 GiB or more, so they need only 31, and three fields of the checker and
// the printer keep a mark of their own in the top bit. MarkedOffset holds that bit apart from
// the number: the number is read only through number(), so no comparison or sum sees the
// mark, and each field tests its mark by its own name.

#include <cstdint>

namespace tolvex::json_offset {

class MarkedOffset {
public:
    // The largest number one holds.
    static constexpr std::uint32_t kMaxNumber = 0x7FFFFFFFU;

    constexpr MarkedOffset() = default;
    constexpr MarkedOffset(std::uint32_t number, bool mark) : bits_(number | (mark ? kMarkBit : 0U)) {}

    constexpr std::uint32_t number() const { return bits_ & kMaxNumber; }

protected:
    constexpr bool mark() const { return (bits_ & kMarkBit) != 0; }

private:
    static constexpr std::uint32_t kMarkBit = 0x80000000U;
    std::uint32_t bits_ = 0;
};

// The length of a member's key, marked when the key held an escape and was decoded into the
// printer's own buffer: its offset is then into that buffer, not into the text.
struct KeyLength : MarkedOffset {
    using MarkedOffset::MarkedOffset;
    constexpr bool decoded() const { return mark(); }
};

// Where a member's value ends, marked when the value is printed as its text stands (a string
// without escapes, a literal, an integer as the value writer spells it).
struct ValueEnd : MarkedOffset {
    using MarkedOffset::MarkedOffset;
    constexpr bool verbatim() const { return mark(); }
};

// Which array a batch of elements belongs to: where the array opens or, marked, for a batch
// the second checking thread noted in an array the first thread opened, how many containers
// the second had closed before it.
struct BatchArray : MarkedOffset {
    using MarkedOffset::MarkedOffset;
    constexpr bool outer() const { return mark(); }
};

}  // namespace tolvex::json_offset
