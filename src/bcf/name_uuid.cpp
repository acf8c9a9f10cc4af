/*
 * Computes SHA-1 digests and builds name-based UUIDs from them. Bytes pass through a 64-byte block
 * buffer, and each full block is folded into five running hash words that finally become the
 * digest. The UUID builder hashes the namespace bytes followed by the name, so equal inputs give
 * equal text. The parser goes the other way, turning UUID text into the bytes that can serve as a
 * namespace.
 */
#include "bcf/name_uuid.h"

#include <stdexcept>

namespace velmora::bcf {

namespace {

// n must stay within 1 to 31, since a shift by 32 bits is undefined; the callers here pass 1, 5
// and 30.
std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

class Sha1 {
 public:
  // May be called repeatedly: a partial block waits in block_, and fill_ is below 64 again on
  // return, which leaves finish room for its marker byte.
  void update(std::string_view bytes) {
    for (char c : bytes) {
      block_[fill_++] = static_cast<std::uint8_t>(c);
      if (fill_ == 64) {
        compress();
        fill_ = 0;
      }
    }
    length_ += bytes.size();
  }
  // Ends the object's use: fill_ is left at 64 and the padding is mixed into h_, so another
  // message needs a new Sha1.
  Sha1Digest finish() {
    const std::uint64_t bits = length_ * 8;
    block_[fill_++] = 0x80;
    // The last 8 bytes of a block hold the bit length. A 55-byte message fills 56 with the marker
    // and fits one block; a 56-byte one reaches 57 and needs a second.
    if (fill_ > 56) {
      while (fill_ < 64) block_[fill_++] = 0;
      compress();
      fill_ = 0;
    }
    while (fill_ < 56) block_[fill_++] = 0;
    for (int i = 7; i >= 0; --i) block_[fill_++] = static_cast<std::uint8_t>(bits >> (8 * i));
    compress();
    Sha1Digest out{};
    for (int i = 0; i < 5; ++i)
      for (int k = 0; k < 4; ++k) out[static_cast<std::size_t>(4 * i + k)] = static_cast<std::uint8_t>(h_[i] >> (24 - 8 * k));
    return out;
  }

 private:
  void compress() {
    std::uint32_t w[80];
    for (int t = 0; t < 16; ++t)
      w[t] = (std::uint32_t{block_[4 * t]} << 24) | (std::uint32_t{block_[4 * t + 1]} << 16) |
             (std::uint32_t{block_[4 * t + 2]} << 8) | std::uint32_t{block_[4 * t + 3]};
    for (int t = 16; t < 80; ++t) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int t = 0; t < 80; ++t) {
      std::uint32_t f, k;
      if (t < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (t < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      const std::uint32_t temp = rotl(a, 5) + f + e + k + w[t];
      e = d;
      d = c;
      c = rotl(b, 30);
      b = a;
      a = temp;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
  }

  std::uint32_t h_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::uint8_t block_[64] = {};
  std::size_t fill_ = 0;
  std::uint64_t length_ = 0;
};

constexpr char HEX[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Sha1Digest sha1(std::string_view bytes) {
  Sha1 h;
  h.update(bytes);
  return h.finish();
}

std::string sha1_hex(std::string_view bytes) {
  std::string out;
  for (std::uint8_t b : sha1(bytes)) {
    out += HEX[b >> 4];
    out += HEX[b & 15];
  }
  return out;
}

std::string uuid_v5(const UuidBytes& name_space, std::string_view name) {
  Sha1 h;
  h.update(std::string_view(reinterpret_cast<const char*>(name_space.data()), name_space.size()));
  h.update(name);
  const Sha1Digest digest = h.finish();
  UuidBytes u{};
  for (std::size_t i = 0; i < u.size(); ++i) u[i] = digest[i];
  // Only the high four bits change, so 0xA7 becomes 0x57.
  u[6] = static_cast<std::uint8_t>((u[6] & 0x0F) | 0x50);  // version 5
  u[8] = static_cast<std::uint8_t>((u[8] & 0x3F) | 0x80);  // variant of RFC 4122
  std::string out;
  for (std::size_t i = 0; i < u.size(); ++i) {
    // i counts bytes, not characters: 4 bytes give the first 8 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += HEX[u[i] >> 4];
    out += HEX[u[i] & 15];
  }
  return out;
}

UuidBytes uuid_bytes(std::string_view text) {
  UuidBytes u{};
  if (text.size() != 36) throw std::invalid_argument("not a UUID: " + std::string(text));
  std::size_t k = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') throw std::invalid_argument("not a UUID: " + std::string(text));
      ++i;
      continue;
    }
    // With the length fixed at 36 and hyphens skipped, the last pair starts at 34, so i + 1 stays
    // in range.
    const int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) throw std::invalid_argument("not a UUID: " + std::string(text));
    u[k++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return u;
}

}  // namespace velmora::bcf
