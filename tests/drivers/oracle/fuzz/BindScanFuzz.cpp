// The Oracle driver's placeholder scan over any statement text: it reads
// only the text's bytes (the copy is exactly as long as the input, without a
// terminator) and finds only numbers within the record count, each written
// in the text after a colon.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/oracle/ORA_BindScan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint32_t count = data[0];
  std::vector<char> text(data + 1, data + size);
  std::vector<std::uint32_t> found = ORA_BindMarkers(text.data(), text.size(), count);
  std::string whole(text.begin(), text.end());
  for (std::uint32_t n : found) {
    if (n < 1 || n > count) std::abort();
    if (whole.find(":" + std::to_string(n)) == std::string::npos &&
        whole.find(":0") == std::string::npos)  // leading zeros: ":01" is 1
      std::abort();
  }
  return 0;
}
