#pragma once
// Japanese encodings of XML documents, decoded to UTF-8 with ICU before the XML parser sees
// the bytes: Shift_JIS and its aliases (read as the Windows Japanese code page, which is what
// software on Windows writes under that name, as web browsers do), EUC-JP and ISO-2022-JP.
// The XML parser's own converters cannot be relied on for these: some builds have none, and
// others read Shift_JIS as the old JIS table (0x5C as the yen sign, no circled digits).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <unicode/umachine.h>

struct UConverter;

namespace velmora::landxml {

// The ICU converter for an encoding label, compared without regard to ASCII letter case, when
// the label names one of the three Japanese encodings; nothing for any other label.
std::optional<std::string_view> japanese_converter_name(std::string_view label);

// What the start of a document says about its encoding.
struct DeclarationScan {
  bool complete = false;                // false: more bytes are needed to tell
  std::optional<std::string> encoding;  // the label of the declaration's encoding, if any
};
// Reads the XML declaration at the very start of the bytes, in an encoding that writes ASCII
// as ASCII, for its encoding label. at_end: no more bytes follow. A start that is no
// declaration, or a declaration that does not parse, gives no label; the XML parser then
// judges the document as it stands.
DeclarationScan scan_xml_declaration(std::string_view head, bool at_end);

// Decodes a byte stream in one encoding to UTF-8, chunk by chunk (a character may straddle
// two chunks). Bytes that are not valid in the encoding are a failure, never replaced.
class Utf8Decoder {
 public:
  // Throws std::runtime_error when ICU has no such converter.
  explicit Utf8Decoder(std::string_view converter_name);
  ~Utf8Decoder();
  Utf8Decoder(const Utf8Decoder&) = delete;
  Utf8Decoder& operator=(const Utf8Decoder&) = delete;

  // Appends the UTF-8 of the bytes to out; last: no more bytes follow, so an incomplete
  // character at the end is a failure. Throws std::runtime_error naming the byte offset (from
  // the first byte decoded) of bytes that are not valid in the encoding.
  void decode(std::string_view bytes, bool last, std::string& out);

 private:
  std::string name_;
  UConverter* from_ = nullptr;
  UConverter* to_ = nullptr;
  static constexpr std::size_t PIVOT_SIZE = 1024;
  UChar pivot_[PIVOT_SIZE];
  UChar* pivot_source_ = pivot_;
  UChar* pivot_target_ = pivot_;
  std::uint64_t consumed_ = 0;
};

}  // namespace velmora::landxml
