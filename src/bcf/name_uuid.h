#pragma once
// Name-based identities: SHA-1 and version 5 UUIDs, so that a topic keeps its identity from
// one run to the next.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::bcf {

using Sha1Digest = std::array<std::uint8_t, 20>;
using UuidBytes = std::array<std::uint8_t, 16>;

Sha1Digest sha1(std::string_view bytes);
// The digest as 40 lower-case hex digits.
std::string sha1_hex(std::string_view bytes);

// A version 5 UUID of the name in the namespace, as 36 lower-case characters (8-4-4-4-12).
std::string uuid_v5(const UuidBytes& name_space, std::string_view name);
// The 16 bytes of a UUID text in 8-4-4-4-12 form; throws std::invalid_argument otherwise.
UuidBytes uuid_bytes(std::string_view text);

}  // namespace velmora::bcf
