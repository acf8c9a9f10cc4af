#include "compare/run_record.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "shared/utf8.h"

namespace velmora::compare {

namespace {

// A JSON string; bytes that are not UTF-8 become U+FFFD, which a JSON reader requires.
void append_string(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20) {
        static constexpr char HEX[] = "0123456789abcdef";
        out += "\\u00";
        out += HEX[c >> 4];
        out += HEX[c & 0xF];
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const Utf8Unit unit = decode_utf8_at(text, i);
    if (unit.valid) out.append(text.substr(i, unit.length));
    else append_utf8(out, 0xFFFD);
    i += unit.length;
  }
  out += '"';
}

void append_strings(std::string& out, const auto& items) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    append_string(out, item);
  }
  out += ']';
}

void append_key(std::string& out, std::string_view key) {
  append_string(out, key);
  out += ':';
}

// The object columns in the order each object's array holds them.
constexpr std::array<std::string_view, 6> OBJECT_COLUMNS = {"guid",      "entity",  "name",
                                                           "work_item", "answers", "quantity"};

using Json = nlohmann::json;

[[noreturn]] void unreadable(const std::string& why) {
  throw RecordError(RecordError::Kind::Unreadable, 0, "the run record cannot be read: " + why);
}

const Json& member(const Json& object, const char* key) {
  if (!object.is_object()) unreadable("an object was expected");
  auto it = object.find(key);
  if (it == object.end()) unreadable(std::string("no member ") + key);
  return *it;
}

std::string text_of(const Json& value) {
  if (!value.is_string()) unreadable("a text was expected");
  return value.get<std::string>();
}

std::string text_member(const Json& object, const char* key) { return text_of(member(object, key)); }

std::vector<std::string> texts_of(const Json& value) {
  if (!value.is_array()) unreadable("a list was expected");
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const Json& item : value) out.push_back(text_of(item));
  return out;
}

const Json& array_member(const Json& object, const char* key) {
  const Json& value = member(object, key);
  if (!value.is_array()) unreadable(std::string(key) + " is not a list");
  return value;
}

}  // namespace

std::string record_json(const RunRecord& record) {
  std::string out = "{\n";
  append_key(out, "format");
  append_string(out, RECORD_FORMAT);
  out += ",\n";
  append_key(out, "version");
  out += std::to_string(record.version) + ",\n";
  append_key(out, "application_version");
  append_string(out, record.application_version);
  out += ",\n";
  append_key(out, "model_type");
  append_string(out, record.model_type);
  out += ",\n";
  append_key(out, "code_version");
  append_string(out, record.code_version);
  out += ",\n";
  append_key(out, "run_time");
  append_string(out, record.run_time);
  out += ",\n";
  append_key(out, "had_problems");
  out += record.had_problems ? "true" : "false";
  out += ",\n";
  append_key(out, "object_columns");
  append_strings(out, OBJECT_COLUMNS);
  out += ",\n";
  append_key(out, "files");
  out += "[";
  for (std::size_t f = 0; f < record.files.size(); ++f) {
    const RecordedFile& file = record.files[f];
    out += f ? ",\n{" : "\n{";
    append_key(out, "name");
    append_string(out, file.name);
    out += ',';
    append_key(out, "project_guid");
    append_string(out, file.project_guid);
    out += ",\n";
    append_key(out, "objects");
    out += '[';
    for (std::size_t i = 0; i < file.objects.size(); ++i) {
      const RecordedObject& o = file.objects[i];
      out += i ? ",\n[" : "\n[";
      append_string(out, o.guid);
      out += ',';
      append_string(out, o.entity);
      out += ',';
      append_string(out, o.name);
      out += ',';
      append_string(out, o.work_item);
      out += ',';
      append_strings(out, o.answers);
      out += ',';
      append_string(out, o.quantity);
      out += ']';
    }
    out += "],\n";
    append_key(out, "findings");
    out += '[';
    for (std::size_t i = 0; i < file.findings.size(); ++i) {
      const Finding& x = file.findings[i];
      out += i ? ",\n{" : "\n{";
      append_key(out, "code");
      append_string(out, x.code);
      out += ',';
      append_key(out, "guid");
      append_string(out, x.guid);
      out += ',';
      append_key(out, "entity");
      append_string(out, x.entity);
      out += ',';
      append_key(out, "row");
      out += std::to_string(x.row);
      out += ',';
      append_key(out, "property");
      append_string(out, x.property);
      out += '}';
    }
    out += "]}";
  }
  out += "],\n";
  append_key(out, "work_items");
  out += '[';
  for (std::size_t i = 0; i < record.work_items.size(); ++i) {
    const WorkItem& w = record.work_items[i];
    out += i ? ",\n{" : "\n{";
    append_key(out, "code");
    append_string(out, w.code);
    out += ',';
    append_key(out, "level_names");
    append_strings(out, w.level_names);
    out += ',';
    append_key(out, "answers");
    append_strings(out, w.answers);
    out += ',';
    append_key(out, "unit");
    append_string(out, w.unit);
    out += ',';
    append_key(out, "quantity");
    append_string(out, w.quantity);
    out += '}';
  }
  out += "]\n}\n";
  return out;
}

RunRecord parse_record(std::string_view text) {
  Json json = Json::parse(text.begin(), text.end(), nullptr, false);
  if (json.is_discarded()) unreadable("not JSON");
  if (!json.is_object() || !json.contains("format") || json["format"] != RECORD_FORMAT)
    unreadable("not a run record");
  const Json& version = member(json, "version");
  if (!version.is_number_integer()) unreadable("no version number");
  if (version.get<long long>() != RECORD_VERSION) {
    const long long v = version.get<long long>();
    throw RecordError(RecordError::Kind::OtherVersion, v > 1000000 || v < 0 ? -1 : static_cast<int>(v),
                      "the run record has version " + std::to_string(v));
  }
  RunRecord record;
  record.application_version = text_member(json, "application_version");
  record.model_type = text_member(json, "model_type");
  record.code_version = text_member(json, "code_version");
  record.run_time = text_member(json, "run_time");
  const Json& problems = member(json, "had_problems");
  if (!problems.is_boolean()) unreadable("had_problems is not a boolean");
  record.had_problems = problems.get<bool>();
  if (texts_of(member(json, "object_columns")) != std::vector<std::string>(OBJECT_COLUMNS.begin(), OBJECT_COLUMNS.end()))
    unreadable("other object columns");
  for (const Json& f : array_member(json, "files")) {
    RecordedFile file;
    file.name = text_member(f, "name");
    file.project_guid = text_member(f, "project_guid");
    const Json& objects = array_member(f, "objects");
    file.objects.reserve(objects.size());
    for (const Json& o : objects) {
      if (!o.is_array() || o.size() != OBJECT_COLUMNS.size()) unreadable("an object is not a list of six");
      file.objects.push_back({text_of(o[0]), text_of(o[1]), text_of(o[2]), text_of(o[3]), texts_of(o[4]),
                              text_of(o[5])});
    }
    for (const Json& x : array_member(f, "findings")) {
      Finding finding{text_member(x, "code"), text_member(x, "guid"), text_member(x, "entity"), 0,
                      text_member(x, "property")};
      const Json& row = member(x, "row");
      if (!row.is_number_integer()) unreadable("a finding's row is not a number");
      finding.row = row.get<long long>();
      file.findings.push_back(std::move(finding));
    }
    record.files.push_back(std::move(file));
  }
  for (const Json& w : array_member(json, "work_items")) {
    WorkItem item;
    item.code = text_member(w, "code");
    const std::vector<std::string> names = texts_of(member(w, "level_names"));
    if (names.size() != item.level_names.size()) unreadable("a work item has not five level names");
    std::copy(names.begin(), names.end(), item.level_names.begin());
    item.answers = texts_of(member(w, "answers"));
    item.unit = text_member(w, "unit");
    item.quantity = text_member(w, "quantity");
    record.work_items.push_back(std::move(item));
  }
  return record;
}

}  // namespace velmora::compare
