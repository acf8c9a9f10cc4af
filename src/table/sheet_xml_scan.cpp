// A scanner of the XML that spreadsheet programs write for a sheet: a sheet holds millions of
// elements, and a general parser spends most of the reading's time on what such a sheet never
// uses. Whatever it does not fully understand it leaves to the general parser, so that the
// results and the errors stay the parser's.
#include "table/sheet_xml_scan.h"

#include <libxml/uri.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

constexpr std::size_t FIRST_BUFFER_BYTES = std::size_t{1} << 20;
// A token (tag or run of text) longer than this is left to the parser.
constexpr std::size_t MAX_TOKEN_BYTES = std::size_t{64} << 20;
// The parser's own depth limit is higher; no sheet comes near either.
constexpr std::size_t MAX_DEPTH = 128;
constexpr std::size_t MAX_ATTRIBUTES = 64;
constexpr std::string_view XML_NAMESPACE = "http://www.w3.org/XML/1998/namespace";

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_name_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(unsigned char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Whether the code point may stand in an XML document.
bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the well-formed UTF-8 sequence of an XML character at p, or 0.
std::size_t utf8_char_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = *p;
  std::size_t n;
  std::uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
  else return 0;
  if (static_cast<std::size_t>(end - p) < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Overlong forms and surrogates are not UTF-8.
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return is_xml_char(cp) ? n : 0;
}

std::size_t encode_utf8(std::uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// The reference between '&' and ';' (both excluded) as UTF-8 into out: its length, or 0 for
// anything but the five predefined entities and character references to XML characters.
std::size_t decode_reference(std::string_view name, char* out) {
  if (name == "amp") return out[0] = '&', 1;
  if (name == "lt") return out[0] = '<', 1;
  if (name == "gt") return out[0] = '>', 1;
  if (name == "quot") return out[0] = '"', 1;
  if (name == "apos") return out[0] = '\'', 1;
  if (name.size() < 2 || name[0] != '#') return 0;
  const bool hex = name[1] == 'x';
  std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return 0;
  std::uint32_t cp = 0;
  for (char ch : digits) {
    int d;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if (hex && ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
    else if (hex && ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
    else return 0;
    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
  }
  if (!is_xml_char(cp)) return 0;
  return encode_utf8(cp, out);
}

// Whether the parser takes the value as a namespace name: a URI it can read, neither of the
// two names reserved for XML itself.
bool is_namespace_name(std::string_view value) {
  if (value == XML_NAMESPACE || value == "http://www.w3.org/2000/xmlns/") return false;
  const std::string text(value);
  xmlURIPtr uri = xmlParseURI(text.c_str());
  if (!uri) return false;
  xmlFreeURI(uri);
  return true;
}

// Not understood: the part goes to the parser.
struct Unknown {};
// The token at the start of the buffer goes on past its end.
struct NeedMore {};

class Scanner {
 public:
  Scanner(const PartBytes& read, XmlSink& sink) : read_(read), sink_(sink) {}

  bool run() {
    buffer_.resize(FIRST_BUFFER_BYTES);
    try {
      for (;;) {
        if (begin_ == end_) {
          if (!fill()) break;
          continue;
        }
        try {
          step();
        } catch (const NeedMore&) {
          if (!fill()) throw Unknown{};  // truncated
        }
      }
    } catch (const Unknown&) {
      return false;
    }
    return phase_ == Phase::After;
  }

 private:
  enum class Phase { Start, Prolog, Root, After };

  // Keeps the unread bytes and reads more after them; false at the part's end.
  bool fill() {
    if (eof_) return false;
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (end_ == buffer_.size()) {
      if (buffer_.size() >= MAX_TOKEN_BYTES) throw Unknown{};
      buffer_.resize(buffer_.size() * 2);
    }
    const long n = read_(buffer_.data() + end_, buffer_.size() - end_);
    if (n < 0) throw Unknown{};  // the parser reports the failed read
    if (n == 0) eof_ = true;
    end_ += static_cast<std::size_t>(n);
    return true;
  }

  const unsigned char* at(std::size_t i) const { return reinterpret_cast<const unsigned char*>(buffer_.data()) + i; }

  void step() {
    const unsigned char* p = at(begin_);
    const unsigned char* end = at(end_);
    if (phase_ == Phase::Start) {
      // A byte-order mark, then the declaration if any: both only at the very start.
      if (end - p < 6 && !eof_) throw NeedMore{};
      if (end - p >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        begin_ += 3;
        p += 3;
      }
      if (end - p >= 5 && std::memcmp(p, "<?xml", 5) == 0) {
        declaration(p, end);
        phase_ = Phase::Prolog;
        return;
      }
      phase_ = Phase::Prolog;
    }
    if (*p != '<') {
      text(p, end);
      return;
    }
    if (end - p < 2) throw NeedMore{};
    if (p[1] == '/') end_tag(p, end);
    else if (p[1] == '!' || p[1] == '?') throw Unknown{};  // comment, CDATA, DOCTYPE, instruction
    else start_tag(p, end);
  }

  // <?xml version="1.0" encoding="UTF-8" standalone="yes"?>, each part after the version optional.
  void declaration(const unsigned char* p, const unsigned char* end) {
    const std::string_view rest(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
    const std::size_t close = rest.find("?>");
    if (close == std::string_view::npos) throw NeedMore{};
    const unsigned char* stop = p + close;
    std::string_view body(reinterpret_cast<const char*>(p + 5), static_cast<std::size_t>(stop - p - 5));
    const auto pseudo_attribute = [&](std::string_view name, bool required) -> std::optional<std::string_view> {
      std::size_t i = 0;
      while (i < body.size() && is_blank(static_cast<unsigned char>(body[i]))) ++i;
      if (i == 0 || body.substr(i, name.size()) != name) {
        if (required) throw Unknown{};
        return std::nullopt;
      }
      i += name.size();
      if (i + 1 >= body.size() || body[i] != '=' || (body[i + 1] != '"' && body[i + 1] != '\'')) throw Unknown{};
      const char quote = body[i + 1];
      const std::size_t close_at = body.find(quote, i + 2);
      if (close_at == std::string_view::npos) throw Unknown{};
      std::string_view value = body.substr(i + 2, close_at - i - 2);
      body.remove_prefix(close_at + 1);
      return value;
    };
    if (pseudo_attribute("version", true) != std::string_view("1.0")) throw Unknown{};
    const auto encoding = pseudo_attribute("encoding", false);
    if (encoding && *encoding != "UTF-8" && *encoding != "utf-8") throw Unknown{};
    const auto standalone = pseudo_attribute("standalone", false);
    if (standalone && *standalone != "yes" && *standalone != "no") throw Unknown{};
    for (char ch : body)
      if (!is_blank(static_cast<unsigned char>(ch))) throw Unknown{};
    begin_ += static_cast<std::size_t>(stop + 2 - p);
  }

  // Text up to the next tag: inside the root element handed on piece by piece, outside it
  // only blanks.
  void text(const unsigned char* p, const unsigned char* end) {
    if (phase_ != Phase::Root) {
      const unsigned char* q = p;
      while (q < end && (*q == ' ' || *q == '\t' || *q == '\n')) ++q;
      if (q < end && *q != '<') throw Unknown{};
      begin_ += static_cast<std::size_t>(q - p);
      return;
    }
    const void* open = std::memchr(p, '<', static_cast<std::size_t>(end - p));
    if (!open) throw NeedMore{};
    const auto* stop = static_cast<const unsigned char*>(open);
    // Checked whole before anything is handed on, so that a fault leaves no piece behind.
    for (const unsigned char* q = p; q < stop;) {
      const unsigned char c = *q;
      if (c >= 0x20 && c < 0x80) {
        if (c == '&') {
          const void* semi = std::memchr(q, ';', static_cast<std::size_t>(stop - q));
          char decoded[4];
          if (!semi || !decode_reference(view(q + 1, static_cast<const unsigned char*>(semi)), decoded))
            throw Unknown{};
          q = static_cast<const unsigned char*>(semi) + 1;
          continue;
        }
        if (c == '>' && q - p >= 2 && q[-1] == ']' && q[-2] == ']') throw Unknown{};
        ++q;
      } else if (c == '\t' || c == '\n') {
        ++q;
      } else if (c >= 0x80) {
        const std::size_t n = utf8_char_length(q, stop);
        if (n == 0) throw Unknown{};
        q += n;
      } else {
        throw Unknown{};  // carriage returns are normalised by the parser, other controls refused
      }
    }
    const unsigned char* run = p;
    for (const unsigned char* q = p; q < stop;) {
      const void* amp = std::memchr(q, '&', static_cast<std::size_t>(stop - q));
      if (!amp) break;
      const auto* a = static_cast<const unsigned char*>(amp);
      const auto* semi = static_cast<const unsigned char*>(std::memchr(a, ';', static_cast<std::size_t>(stop - a)));
      if (a > run) sink_.text(view(run, a));
      char decoded[4];
      const std::size_t n = decode_reference(view(a + 1, semi), decoded);
      sink_.text(std::string_view(decoded, n));
      run = q = semi + 1;
    }
    if (stop > run) sink_.text(view(run, stop));
    begin_ += static_cast<std::size_t>(stop - p);
  }

  void end_tag(const unsigned char* p, const unsigned char* end) {
    const void* close = std::memchr(p, '>', static_cast<std::size_t>(end - p));
    if (!close) throw NeedMore{};
    const auto* stop = static_cast<const unsigned char*>(close);
    const unsigned char* name_end = stop;
    while (name_end > p + 2 && is_blank(name_end[-1])) --name_end;
    const std::string_view name = view(p + 2, name_end);
    if (phase_ != Phase::Root || open_.empty() || name != open_.back()) throw Unknown{};
    sink_.end(name);
    open_.pop_back();
    if (open_.empty()) phase_ = Phase::After;
    begin_ += static_cast<std::size_t>(stop + 1 - p);
  }

  void start_tag(const unsigned char* p, const unsigned char* end) {
    const void* close = std::memchr(p, '>', static_cast<std::size_t>(end - p));
    if (!close) throw NeedMore{};
    const auto* stop = static_cast<const unsigned char*>(close);
    if (phase_ == Phase::After || open_.size() >= MAX_DEPTH) throw Unknown{};
    const bool root = phase_ != Phase::Root;
    const unsigned char* q = p + 1;
    if (!is_name_start(*q)) throw Unknown{};
    while (q < stop && is_name_char(*q)) ++q;
    const std::string_view name = view(p + 1, q);
    attributes_.clear();
    prefixes_.clear();
    // Decoded values never grow: room for all of them now keeps the views valid.
    values_.clear();
    values_.reserve(static_cast<std::size_t>(stop - p));
    bool empty = false;
    for (;;) {
      const unsigned char* blank = q;
      while (q < stop && is_blank(*q)) ++q;
      if (q == stop) break;
      if (*q == '/') {
        if (q + 1 != stop) throw Unknown{};
        empty = true;
        break;
      }
      if (q == blank || !is_name_start(*q)) throw Unknown{};  // attributes stand apart
      const unsigned char* name_begin = q;
      while (q < stop && is_name_char(*q)) ++q;
      const unsigned char* colon = nullptr;
      if (q < stop && *q == ':') {
        colon = q++;
        if (q == stop || !is_name_start(*q)) throw Unknown{};
        while (q < stop && is_name_char(*q)) ++q;
      }
      const std::string_view qualified = view(name_begin, q);
      while (q < stop && is_blank(*q)) ++q;
      if (q == stop || *q != '=') throw Unknown{};
      ++q;
      while (q < stop && is_blank(*q)) ++q;
      if (q == stop || (*q != '"' && *q != '\'')) throw Unknown{};
      const auto* value_end =
          static_cast<const unsigned char*>(std::memchr(q + 1, *q, static_cast<std::size_t>(stop - q - 1)));
      if (!value_end) throw Unknown{};  // a '>' in a value also ends up here
      const std::string_view value = attribute_value(q + 1, value_end);
      q = value_end + 1;

      const std::string_view prefix = colon ? view(name_begin, colon) : std::string_view();
      if (qualified == "xmlns" || prefix == "xmlns") {
        // Namespaces are declared on the root only, where spreadsheet programs put them.
        if (!root) throw Unknown{};
        if (!value.empty() && !is_namespace_name(value)) throw Unknown{};
        if (prefix == "xmlns") {
          const std::string_view declared = qualified.substr(6);
          if (value.empty() || declared == "xml" || declared == "xmlns") throw Unknown{};
          for (const auto& known : prefixes_)
            if (known.first == declared) throw Unknown{};
          prefixes_.emplace_back(declared, value);
        } else if (has_default_) {
          throw Unknown{};
        } else {
          has_default_ = true;
          default_ns_ = value;
        }
        continue;
      }
      if (attributes_.size() >= MAX_ATTRIBUTES) throw Unknown{};
      attributes_.push_back({colon ? qualified.substr(prefix.size() + 1) : qualified, prefix, value});
    }
    if (root)
      for (const auto& [declared, uri] : prefixes_) root_prefixes_.emplace_back(declared, uri);
    // Each attribute's namespace, and no attribute twice.
    for (auto& attribute : attributes_) {
      if (attribute.ns.empty()) continue;
      const std::string_view prefix = attribute.ns;
      attribute.ns = {};
      if (prefix == "xml") attribute.ns = XML_NAMESPACE;
      for (const auto& known : root_prefixes_)
        if (known.first == prefix) attribute.ns = known.second;
      if (attribute.ns.empty()) throw Unknown{};
    }
    for (std::size_t i = 0; i < attributes_.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (attributes_[i].local_name == attributes_[j].local_name && attributes_[i].ns == attributes_[j].ns)
          throw Unknown{};

    sink_.start(name, default_ns_, XmlAttributes(attributes_.data(), attributes_.size()));
    if (empty) {
      sink_.end(name);
      if (root) phase_ = Phase::After;
    } else {
      open_.emplace_back(name);
      phase_ = Phase::Root;
    }
    begin_ += static_cast<std::size_t>(stop + 1 - p);
  }

  // The value between the quotes, its references decoded as the parser decodes them (an
  // ampersand stays "&#38;"); values with literal blanks other than spaces are normalised by
  // the parser and left to it.
  std::string_view attribute_value(const unsigned char* p, const unsigned char* end) {
    bool plain = true;
    for (const unsigned char* q = p; q < end;) {
      const unsigned char c = *q;
      if (c >= 0x80) {
        const std::size_t n = utf8_char_length(q, end);
        if (n == 0) throw Unknown{};
        q += n;
        continue;
      }
      if (c < 0x20 || c == '<') throw Unknown{};
      if (c == '&') plain = false;
      ++q;
    }
    if (plain) return view(p, end);
    const std::size_t first = values_.size();
    for (const unsigned char* q = p; q < end;) {
      if (*q != '&') {
        values_ += static_cast<char>(*q++);
        continue;
      }
      const auto* semi = static_cast<const unsigned char*>(std::memchr(q, ';', static_cast<std::size_t>(end - q)));
      char decoded[4];
      const std::size_t n = semi ? decode_reference(view(q + 1, semi), decoded) : 0;
      if (n == 0) throw Unknown{};
      // The parser hands an ampersand in a value on as a reference (never longer than the
      // reference it came from).
      if (n == 1 && decoded[0] == '&') values_ += "&#38;";
      else values_.append(decoded, n);
      q = semi + 1;
    }
    return std::string_view(values_).substr(first);
  }

  static std::string_view view(const unsigned char* begin, const unsigned char* end) {
    return std::string_view(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
  }

  const PartBytes& read_;
  XmlSink& sink_;
  std::string buffer_;
  std::size_t begin_ = 0, end_ = 0;  // the unread bytes of the buffer
  bool eof_ = false;
  Phase phase_ = Phase::Start;
  bool has_default_ = false;
  std::string default_ns_;  // declared on the root: the namespace of every element
  std::vector<std::string> open_;  // names of the open elements (the buffer moves under them)
  std::vector<XmlAttribute> attributes_;
  std::vector<std::pair<std::string_view, std::string_view>> prefixes_;
  std::vector<std::pair<std::string, std::string>> root_prefixes_;  // prefix, namespace URI
  std::string values_;  // decoded attribute values of the current tag
};

}  // namespace

bool scan_xml_part(const PartBytes& read, XmlSink& sink) { return Scanner(read, sink).run(); }

}  // namespace velmora
