/*
 * Loads, checks, updates and writes the settings record, a JSON object that keeps its key order.
 * Loading passes the text through a nesting scan, the parser and a version test, then repairs the
 * record key by key from the defaults table, so one bad path does not lose the other settings.
 * Chosen paths live as one text with an optional list beside it: reading uses the list only while
 * it still yields that text, and updating writes it only when the text alone would read back
 * differently.
 */
#include "workspace/settings.h"

#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

#include "shared/platform.h"
#include "shared/util.h"
#include "shared/vocabulary.h"

namespace velmora {

namespace {

std::string key(std::string_view name) { return std::string(name); }

// The default of each key, in the record's fixed order.
std::vector<std::pair<std::string, nlohmann::ordered_json>> defaults_in_order(
    std::string_view default_codedata_name) {
  // This order is both the key order of a new record and the order in which config_from_text
  // appends missing keys.
  return {{key(ConfigKeys::VERSION), std::string(CONFIG_VERSION)},
          {key(ConfigKeys::CODEDATA), std::string(default_codedata_name)},
          {key(ConfigKeys::INPUT_TYPE), std::string(BimCimModelType::IFC)},
          {key(ConfigKeys::INPUT_IFC), ""},
          {key(ConfigKeys::INPUT_XML), ""},
          {key(ConfigKeys::INPUT_XLSX), ""}};
}

// The JSON library builds and frees nested values recursively; a hostile file nested a
// million levels deep would overflow the stack. Real settings are two levels deep.
constexpr std::size_t MAX_NESTING = 256;

// Counts open brackets without parsing. Brackets inside a string are skipped, so a path such as
// "C:/[a]/{b}.ifc" adds no depth.
bool nesting_within_limit(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // A backslash covers exactly one following character: in "a\"[" the escaped quote does not
      // end the string, so the bracket after it is still text.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Depth 256 passes; the 257th bracket open at once ends the scan.
      if (++depth > MAX_NESTING) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth is unsigned, so a stray closing bracket at depth 0 is ignored rather than
      // wrapping round; the parser judges the syntax afterwards.
      --depth;
    }
  }
  return true;
}

// The extension of the files a path key holds ("" for any other key).
std::string_view extension_of_path_key(std::string_view path_key) {
  if (path_key == ConfigKeys::INPUT_IFC) return "ifc";
  if (path_key == ConfigKeys::INPUT_XML) return "xml";
  if (path_key == ConfigKeys::INPUT_XLSX) return "xlsx";
  return {};
}

// The list saved beside a path key, when it is a list of texts and the key's text shows it.
std::optional<std::vector<std::string>> saved_path_list(const ConfigRecord& config, std::string_view path_key) {
  if (extension_of_path_key(path_key).empty()) return std::nullopt;
  auto text = config.find(key(path_key));
  auto list = config.find(path_list_key(path_key));
  // The type tests come first because get_ref below throws when the value is not a string.
  if (text == config.end() || !text->is_string() || list == config.end() || !list->is_array()) return std::nullopt;
  std::vector<std::string> paths;
  for (const auto& path : *list) {
    // One entry that is not a string drops the whole list, since a shortened list would stand for
    // other files than those chosen.
    if (!path.is_string()) return std::nullopt;
    paths.push_back(path.get<std::string>());
  }
  // A text changed without its list, for instance by a program that leaves the list key untouched,
  // no longer matches; the list is then stale and the text counts.
  if (model_path_text(paths) != text->get_ref<const std::string&>()) return std::nullopt;
  return paths;
}

}  // namespace

std::filesystem::path default_config_path() {
  return (path_from_utf8(DATA_DIR) / path_from_utf8(CONFIG_FILENAME)).lexically_normal();
}

ConfigRecord default_config(std::string_view default_codedata_name) {
  ConfigRecord record = ConfigRecord::object();
  for (auto& [name, value] : defaults_in_order(default_codedata_name)) record[name] = value;
  return record;
}

ConfigRecord config_from_text(std::string_view default_codedata_name, std::string_view text) {
  // This has to come before the parse, because the recursion it guards against happens while the
  // parser builds and frees the values.
  if (!nesting_within_limit(text)) return default_config(default_codedata_name);
  // Invalid JSON and invalid UTF-8 both come back as a discarded value, not as an exception.
  ConfigRecord parsed = ConfigRecord::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return default_config(default_codedata_name);
  auto version = parsed.find(key(ConfigKeys::VERSION));
  if (version == parsed.end() || !version->is_string() ||
      version->get_ref<const std::string&>() != CONFIG_VERSION)
    return default_config(default_codedata_name);
  // Each key ends in one of four ways: a missing or null value takes the default, a valid saved
  // list is judged by its paths, another value is judged by the key's own check, and a value that
  // passes stays as it was.
  for (auto& [name, fallback] : defaults_in_order(default_codedata_name)) {
    if (name == ConfigKeys::VERSION) continue;
    // Looked up afresh for each key, because appending a key to an ordered record can move its
    // elements and leave earlier iterators invalid.
    auto it = parsed.find(name);
    if (it == parsed.end() || it->is_null()) {
      parsed[name] = fallback;  // a new key goes last, a null one keeps its place
    } else if (auto paths = saved_path_list(parsed, name)) {
      // Chosen files whose names hold ";": the list is what was chosen, so the list is checked.
      if (!paths_have_extension(*paths, extension_of_path_key(name))) *it = fallback;
    } else if (!config_check_for(name)(*it)) {
      *it = fallback;
    }
  }
  return parsed;
}

ConfigRecord set_default_config(std::string_view default_codedata_name,
                                const std::filesystem::path& config_path) {
  // With the error code the test returns false on failure instead of throwing, so a path that
  // cannot be examined also gives the defaults.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(config_path, ec))
    return default_config(default_codedata_name);
  std::string text;
  try {
    text = read_file_bytes(config_path);
  } catch (const std::runtime_error&) {
    return default_config(default_codedata_name);
  }
  return config_from_text(default_codedata_name, text);
}

bool check_input_type(const nlohmann::ordered_json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  // The comparison is exact, letter case included, unlike that of the file extensions.
  for (Name type : BimCimModelType::ALL)
    if (text == type) return true;
  return false;
}

bool check_input_ifc(const nlohmann::ordered_json& value) {
  return check_config_input_paths(value, "ifc");
}
bool check_input_xml(const nlohmann::ordered_json& value) {
  return check_config_input_paths(value, "xml");
}
bool check_input_xlsx(const nlohmann::ordered_json& value) {
  return check_config_input_paths(value, "xlsx");
}
bool check_default(const nlohmann::ordered_json&) { return true; }

bool check_config_input_paths(const nlohmann::ordered_json& value, std::string_view extension) {
  if (!value.is_string()) return false;
  return paths_have_extension(extract_files(value.get_ref<const std::string&>()), extension);
}

bool paths_have_extension(const std::vector<std::string>& paths, std::string_view extension) {
  // The count is limited only for these two extensions, so several IFC files can be chosen
  // together.
  if ((extension == "xml" || extension == "xlsx") && paths.size() > 1) return false;
  const std::string expected = "." + ascii_lower(extension);
  // An empty list has nothing to reject and passes, which lets an unset path stay in the record;
  // has_invalid_extensions treats the empty list the opposite way.
  for (const std::string& p : paths)
    if (ascii_lower(path_extension(p)) != expected) return false;
  return true;
}

const std::vector<std::pair<std::string_view, ConfigCheck>>& config_key_to_checking() {
  static const std::vector<std::pair<std::string_view, ConfigCheck>> table = {
      {ConfigKeys::INPUT_TYPE, &check_input_type},
      {ConfigKeys::INPUT_IFC, &check_input_ifc},
      {ConfigKeys::INPUT_XML, &check_input_xml},
      {ConfigKeys::INPUT_XLSX, &check_input_xlsx}};
  return table;
}

ConfigCheck config_check_for(std::string_view name) {
  for (const auto& [k, check] : config_key_to_checking())
    if (k == name) return check;
  return &check_default;
}

bool has_invalid_extensions(const std::vector<std::string>& paths,
                            std::string_view expected_extension) {
  std::set<std::string> extensions;
  // The set folds equal extensions together: "a.ifc" and "b.IFC" leave one entry, "a.ifc" and
  // "b.xml" leave two and are refused.
  for (const std::string& p : paths) extensions.insert(ascii_lower(path_extension(p)));
  if (extensions.size() != 1) return true;  // none, or more than one kind
  return *extensions.begin() != "." + ascii_lower(expected_extension);
}

std::string_view config_key_for_model_type(std::string_view model_type) {
  if (model_type == BimCimModelType::IFC) return ConfigKeys::INPUT_IFC;
  if (model_type == BimCimModelType::XML) return ConfigKeys::INPUT_XML;
  if (model_type == BimCimModelType::EXCEL) return ConfigKeys::INPUT_XLSX;
  return {};
}

ModelPathSelection ModelPathSelection::chosen(std::vector<std::string> paths) {
  // The text has to be built before the next line moves the paths away.
  std::string text = model_path_text(paths);
  return {std::move(text), std::move(paths)};
}

ModelPathSelection ModelPathSelection::typed(std::string text) {
  // Split first, because the text is moved into the result afterwards.
  std::vector<std::string> paths = typed_model_paths(text);
  return {std::move(text), std::move(paths)};
}

std::string path_list_key(std::string_view path_key) { return std::string(path_key) + "_paths"; }

ModelPathSelection stored_model_paths(const ConfigRecord& config, std::string_view path_key) {
  auto it = config.find(key(path_key));
  std::string text = it != config.end() && it->is_string() ? it->get<std::string>() : "";
  // The list wins here even though splitting the text would give other paths; that difference is
  // why it was saved.
  if (auto paths = saved_path_list(config, path_key)) return {std::move(text), std::move(*paths)};
  return ModelPathSelection::typed(std::move(text));
}

void update_config(ConfigRecord& config, std::string_view codedata_name, std::string_view model_type,
                   const ModelPathSelection& model_paths) {
  config[key(ConfigKeys::CODEDATA)] = std::string(codedata_name);
  config[key(ConfigKeys::INPUT_TYPE)] = std::string(model_type);
  std::string_view path_key = config_key_for_model_type(model_type);
  // For an unknown model type the name and type above are already stored, and the path keys keep
  // their values.
  if (path_key.empty()) return;
  config[key(path_key)] = model_paths.text;
  // A chosen file "a;b.ifc" shows as that text, which splits into "a" and "b.ifc"; the two lists
  // differ, so the real one is saved. For "a.ifc" they agree, and erasing the key removes a list
  // left by an earlier choice.
  if (typed_model_paths(model_paths.text) == model_paths.paths)
    config.erase(path_list_key(path_key));
  else
    config[path_list_key(path_key)] = model_paths.paths;
}

void update_config(ConfigRecord& config, std::string_view codedata_name,
                   std::string_view model_type, std::string_view model_path_text) {
  update_config(config, codedata_name, model_type, ModelPathSelection::typed(std::string(model_path_text)));
}

std::string config_to_text(const ConfigRecord& config) {
  // Invalid UTF-8 that reached the record from the window becomes U+FFFD instead of failing.
  return config.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void write_config(const ConfigRecord& config, const std::filesystem::path& config_path) {
  // The record becomes text before the writer is called, so a failure there happens before the
  // file is touched.
  write_file_atomically(config_path, config_to_text(config));
}

}  // namespace velmora
