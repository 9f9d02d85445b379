#pragma once
// Reading the text output of system tools: white-space trimming with Unicode's White_Space set, lines and pieces.

#include <string>
#include <string_view>
#include <vector>

namespace tovanta::system {

std::string_view trim(std::string_view text);

// Lines split at "\n", each without a trailing "\r"; a final line break adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text);

// The pieces between runs of white space, without empty pieces.
std::vector<std::string_view> split_whitespace(std::string_view text);

}  // namespace tovanta::system
