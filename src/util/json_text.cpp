#include "util/json_text.hpp"
