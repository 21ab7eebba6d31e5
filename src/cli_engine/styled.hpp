#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tolvex::tree {

// The roles a piece of help or error text plays, each shown in its own way on a colour terminal.
enum class Style {
    Plain,
    Header,   // section headings and "Usage:"
    Literal,  // names typed as they are: commands, flags
    Error,    // the "error:" label
    Valid,    // suggested names and values
    Invalid,  // the offending word
};

// Text made of styled pieces, rendered either plain or with ANSI colours.
class StyledText {
public:
    StyledText() = default;
    explicit StyledText(std::string text) { push(std::move(text)); }

    void push(std::string text, Style style = Style::Plain);
    void push(const StyledText& other);

    std::string render(bool ansi) const;
    std::string plain() const { return render(false); }
    bool empty() const { return parts_.empty(); }

private:
    std::vector<std::pair<Style, std::string>> parts_;
};

}  // namespace tolvex::tree
