#include "util/percent.hpp"
