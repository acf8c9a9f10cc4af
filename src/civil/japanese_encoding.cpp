#include "civil/japanese_encoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "shared/util.h"

namespace velmora::landxml {

namespace {

struct Label {
  std::string_view label;      // in lower case
  std::string_view converter;  // ICU's name
};

// The labels browsers accept for the three encodings. Shift_JIS is read as windows-31j: the
// same single bytes (0x5C is "\", 0x7E is "~") plus the NEC and IBM extensions (①, Ⅱ, 髙).
constexpr Label LABELS[] = {
    {"csshiftjis", "windows-31j"},  {"ms932", "windows-31j"},       {"ms_kanji", "windows-31j"},
    {"shift-jis", "windows-31j"},   {"shift_jis", "windows-31j"},   {"sjis", "windows-31j"},
    {"windows-31j", "windows-31j"}, {"x-sjis", "windows-31j"},      {"cseucpkdfmtjapanese", "EUC-JP"},
    {"euc-jp", "EUC-JP"},           {"x-euc-jp", "EUC-JP"},         {"csiso2022jp", "ISO-2022-JP"},
    {"iso-2022-jp", "ISO-2022-JP"},
};

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

constexpr std::string_view DECLARATION_START = "<?xml";
// A declaration is a few dozen bytes; one that has not ended by here is left to the parser.
constexpr std::size_t MAX_DECLARATION_SIZE = 1024;

// The value of the pseudo-attribute "encoding" of a declaration's text between "<?xml" and
// "?>", or nothing when there is none or the text does not parse.
std::optional<std::string> declared_encoding(std::string_view text) {
  std::size_t pos = 0;
  auto skip_space = [&] {
    while (pos < text.size() && is_xml_space(text[pos])) ++pos;
  };
  while (true) {
    skip_space();
    if (pos == text.size()) return std::nullopt;
    const std::size_t name_start = pos;
    while (pos < text.size() && text[pos] >= 'a' && text[pos] <= 'z') ++pos;
    const std::string_view name = text.substr(name_start, pos - name_start);
    if (name.empty()) return std::nullopt;
    skip_space();
    if (pos == text.size() || text[pos] != '=') return std::nullopt;
    ++pos;
    skip_space();
    if (pos == text.size() || (text[pos] != '"' && text[pos] != '\'')) return std::nullopt;
    const char quote = text[pos++];
    const std::size_t end = text.find(quote, pos);
    if (end == std::string_view::npos) return std::nullopt;
    if (name == "encoding") return std::string(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

std::string hex_bytes(const char* bytes, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    char buffer[4];
    std::snprintf(buffer, sizeof buffer, i ? " %02X" : "%02X", static_cast<unsigned char>(bytes[i]));
    text += buffer;
  }
  return text;
}

}  // namespace

std::optional<std::string_view> japanese_converter_name(std::string_view label) {
  const std::string lower = ascii_lower(label);
  for (const Label& l : LABELS)
    if (l.label == lower) return l.converter;
  return std::nullopt;
}

DeclarationScan scan_xml_declaration(std::string_view head, bool at_end) {
  // "<?xml" and one white space; a shorter start that could still become one waits.
  if (head.size() <= DECLARATION_START.size()) {
    const bool could_be = DECLARATION_START.starts_with(head);
    return {!could_be || at_end, std::nullopt};
  }
  if (!head.starts_with(DECLARATION_START) || !is_xml_space(head[DECLARATION_START.size()])) return {true, std::nullopt};
  const std::size_t end = head.find("?>");
  if (end == std::string_view::npos) return {at_end || head.size() >= MAX_DECLARATION_SIZE, std::nullopt};
  return {true, declared_encoding(head.substr(DECLARATION_START.size(), end - DECLARATION_START.size()))};
}

Utf8Decoder::Utf8Decoder(std::string_view converter_name) : name_(converter_name) {
  UErrorCode status = U_ZERO_ERROR;
  from_ = ucnv_open(name_.c_str(), &status);
  if (U_SUCCESS(status)) to_ = ucnv_open("UTF-8", &status);
  // Invalid bytes stop the conversion instead of becoming replacement characters.
  if (U_SUCCESS(status)) ucnv_setToUCallBack(from_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) {
    if (from_) ucnv_close(from_);
    if (to_) ucnv_close(to_);
    throw std::runtime_error("the encoding " + name_ + " cannot be decoded: " + u_errorName(status));
  }
}

Utf8Decoder::~Utf8Decoder() {
  ucnv_close(from_);
  ucnv_close(to_);
}

void Utf8Decoder::decode(std::string_view bytes, bool last, std::string& out) {
  static constexpr char NOTHING = 0;  // ICU takes no null source, even for no bytes
  const char* source = bytes.empty() ? &NOTHING : bytes.data();
  const char* const source_limit = source + bytes.size();
  while (true) {
    // Three UTF-8 bytes per input byte cover every character of these encodings; a larger
    // need comes back as an overflow and another round.
    const std::size_t old_size = out.size();
    const std::size_t room = static_cast<std::size_t>(source_limit - source) * 3 + 64;
    out.resize(old_size + room);
    char* target = out.data() + old_size;
    const char* const before = source;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_convertEx(to_, from_, &target, out.data() + out.size(), &source, source_limit, pivot_, &pivot_source_,
                   &pivot_target_, pivot_ + PIVOT_SIZE, false, last, &status);
    out.resize(static_cast<std::size_t>(target - out.data()));
    consumed_ += static_cast<std::uint64_t>(source - before);
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_SUCCESS(status)) return;
    if (status != U_INVALID_CHAR_FOUND && status != U_ILLEGAL_CHAR_FOUND && status != U_TRUNCATED_CHAR_FOUND &&
        status != U_ILLEGAL_ESCAPE_SEQUENCE && status != U_UNSUPPORTED_ESCAPE_SEQUENCE)
      throw std::runtime_error("decoding " + name_ + " failed: " + u_errorName(status));
    char invalid[32];
    int8_t length = sizeof invalid;
    UErrorCode ignored = U_ZERO_ERROR;
    ucnv_getInvalidChars(from_, invalid, &length, &ignored);
    if (U_FAILURE(ignored)) length = 0;
    const std::uint64_t offset = consumed_ - std::min<std::uint64_t>(consumed_, static_cast<std::uint64_t>(length));
    std::string what = status == U_TRUNCATED_CHAR_FOUND ? "the document ends inside a character"
                                                        : "bytes that are not valid " + name_;
    if (length > 0) what += " (" + hex_bytes(invalid, length) + ")";
    throw std::runtime_error(what + " at byte offset " + std::to_string(offset));
  }
}

}  // namespace velmora::landxml
