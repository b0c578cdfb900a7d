// The id counter the host hands to the Oracle driver library.
#pragma once

#include <cstdint>

// The host counter's next value (0 when the host has handed none over).
std::uint32_t ORA_NextId();
