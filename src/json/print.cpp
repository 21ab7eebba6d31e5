#include <algorithm>
#include <functional>

#include "json/print_walk.hpp"

namespace tolvex {
namespace {

using json_output::Output;
using json_output::Stopped;

// The printed text is gathered in a buffer and goes out a little less than that at a time:
// a thirty-second of the answer's size, at least 64 KiB and at most 512 KiB, so that a small
// answer, printed many times at the prompt, costs little, and a large one little more than
// its own size.
std::size_t buffer_for(std::size_t answer) {
    return std::clamp<std::size_t>(answer / 32, 64 * 1024, 512 * 1024);
}

}  // namespace

bool CheckedJson::write_pretty(const std::function<bool(std::string_view)>& emit) const {
    Output out(emit, buffer_for(size_));
    json_print::Printer printer(*this, out, 0, true);
    try {
        printer.print(text_.data() + start_);
        out.flush();
    } catch (const Stopped&) {
        return false;  // a second printing thread, if any, has been stopped and joined on the way out
    }
    return true;
}

}  // namespace tolvex
