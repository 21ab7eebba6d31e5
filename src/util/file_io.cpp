/*
 * Drains the text through write(2), shrinking the view until it is empty.
 */
#include "util/file_io.hpp"

#include <unistd.h>
#include <cerrno>

namespace tolvex {

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            // Interrupted before any byte was taken, so the same view goes again.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace tolvex
