/*
 * Scans the statement once from left to right, skipping quoted text and comments whole, and
 * collects placeholder numbers, repeats included.
 */
#include "ORA_BindScan.h"

std::vector<std::uint32_t> ORA_BindMarkers(const char* text, std::size_t length, std::uint32_t count) {
  std::vector<std::uint32_t> found;
  std::size_t i = 0;
  auto digit = [&](std::size_t at) { return at < length && text[at] >= '0' && text[at] <= '9'; };
  while (i < length) {
    char c = text[i];
    if (c == '\'' || c == '"') {
      // A doubled quote inside the text closes and reopens it: the same.
      std::size_t end = i + 1;
      while (end < length && text[end] != c) ++end;
      // An unclosed quote puts i past the end, which ends the scan.
      i = end + 1;
    } else if (c == '-' && i + 1 < length && text[i + 1] == '-') {
      while (i < length && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < length && text[i + 1] == '*') {
      i += 2;
      while (i < length && !(text[i] == '*' && i + 1 < length && text[i + 1] == '/')) ++i;
      i += 2;
    } else if (c == ':' && digit(i + 1)) {
      std::uint64_t n = 0;
      ++i;
      while (digit(i)) {
        // Growth stops once the number exceeds 32 bits, so a long run of digits cannot wrap round
        // to a valid placeholder.
        if (n <= 0xFFFFFFFFull) n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
        ++i;
      }
      if (n >= 1 && n <= count) found.push_back(static_cast<std::uint32_t>(n));
    } else {
      ++i;
    }
  }
  return found;
}
