/*
 * Collects text as styled pieces and joins them into one string, with or without ANSI escape
 * codes. Both push overloads end in the one that merges neighbours, so parts_ holds no empty piece
 * and no two adjacent pieces of the same style.
 */
#include "cli_engine/styled.hpp"

namespace tolvex::tree {

namespace {

const char* ansi_start(Style style) {
    switch (style) {
        case Style::Plain:
            return "";
        case Style::Header:
            return "\x1b[1m\x1b[4m";
        case Style::Literal:
            return "\x1b[1m";
        case Style::Error:
            return "\x1b[1m\x1b[31m";
        case Style::Valid:
            return "\x1b[32m";
        case Style::Invalid:
            return "\x1b[33m";
    }
    return "";
}

}  // namespace

void StyledText::push(std::string text, Style style) {
    if (text.empty()) {
        return;
    }
    if (!parts_.empty() && parts_.back().first == style) {
        parts_.back().second += text;
        return;
    }
    parts_.emplace_back(style, std::move(text));
}

void StyledText::push(const StyledText& other) {
    for (const auto& [style, text] : other.parts_) {
        push(text, style);
    }
}

std::string StyledText::render(bool ansi) const {
    std::string out;
    for (const auto& [style, text] : parts_) {
        if (ansi && style != Style::Plain) {
            out += ansi_start(style);
            out += text;
            // Each coloured piece closes with a full reset, so its style cannot run into the next
            // piece or whatever is printed afterwards.
            out += "\x1b[0m";
        } else {
            out += text;
        }
    }
    return out;
}

}  // namespace tolvex::tree
