// Any bytes read as a configuration either fail cleanly or give a record whose written
// text reads back to the same record and writes out to the very same text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "config/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tolvex::fuzz::check;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto config = tolvex::Config::from_toml(text);
    if (!config) {
        check(!config.error().message().empty(), "a read error has a message", text);
        return 0;
    }
    const std::string written = config->to_toml();
    const auto back = tolvex::Config::from_toml(written);
    check(back.has_value(), "written configuration reads back", written);
    check(*back == *config, "written configuration reads back to the same record", written);
    check(back->to_toml() == written, "writing is stable", written);
    return 0;
}
