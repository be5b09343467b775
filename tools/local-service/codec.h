#pragma once

// Encodings the stand-in service needs, written here rather than taken from the program so that
// the two sides do not share a mistake.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::local_service {

std::string base64_encode(std::string_view bytes);     // standard alphabet, padded
std::string base64url_encode(std::string_view bytes);  // URL-safe alphabet, no padding
// Strict: standard alphabet, padding to a multiple of four, nothing else.
std::optional<std::string> base64_decode(std::string_view text);
std::string hex_encode(std::string_view bytes);
std::string sha256(std::string_view bytes);
// Query-value encoding: unreserved characters stay, every other byte becomes %XX.
std::string percent_encode(std::string_view text);
// application/x-www-form-urlencoded pairs ("+" is a space, %XX a byte).
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view body);
// Text for HTML content and attribute values.
std::string html_escape(std::string_view text);

}  // namespace quorvane::local_service
