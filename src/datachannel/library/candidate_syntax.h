#pragma once
// The line syntax of an ICE candidate attribute ("candidate:<foundation> <component> <transport> <priority>
// <address> <port> typ <type> [<name> <value>]..."), with or without a leading "a=". Threads: pure function.

#include <string_view>

namespace tovanta::datachannel::library {

bool is_valid_candidate(std::string_view text);

}  // namespace tovanta::datachannel::library
