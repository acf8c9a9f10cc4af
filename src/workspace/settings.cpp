#include "workspace/settings.h"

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

bool nesting_within_limit(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_NESTING) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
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
  if (!nesting_within_limit(text)) return default_config(default_codedata_name);
  // Invalid JSON and invalid UTF-8 both come back as a discarded value, not as an exception.
  ConfigRecord parsed = ConfigRecord::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return default_config(default_codedata_name);
  auto version = parsed.find(key(ConfigKeys::VERSION));
  if (version == parsed.end() || !version->is_string() ||
      version->get_ref<const std::string&>() != CONFIG_VERSION)
    return default_config(default_codedata_name);
  for (auto& [name, fallback] : defaults_in_order(default_codedata_name)) {
    if (name == ConfigKeys::VERSION) continue;
    auto it = parsed.find(name);
    if (it == parsed.end() || it->is_null())
      parsed[name] = fallback;  // a new key goes last, a null one keeps its place
    else if (!config_check_for(name)(*it))
      *it = fallback;
  }
  return parsed;
}

ConfigRecord set_default_config(std::string_view default_codedata_name,
                                const std::filesystem::path& config_path) {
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
  std::vector<std::string> paths = extract_files(value.get_ref<const std::string&>());
  if ((extension == "xml" || extension == "xlsx") && paths.size() > 1) return false;
  const std::string expected = "." + ascii_lower(extension);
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

void update_config(ConfigRecord& config, std::string_view codedata_name,
                   std::string_view model_type, std::string_view model_path_text) {
  config[key(ConfigKeys::CODEDATA)] = std::string(codedata_name);
  config[key(ConfigKeys::INPUT_TYPE)] = std::string(model_type);
  std::string_view path_key = config_key_for_model_type(model_type);
  if (!path_key.empty()) config[key(path_key)] = std::string(model_path_text);
}

std::string config_to_text(const ConfigRecord& config) {
  // Invalid UTF-8 that reached the record from the window becomes U+FFFD instead of failing.
  return config.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void write_config(const ConfigRecord& config, const std::filesystem::path& config_path) {
  write_file_atomically(config_path, config_to_text(config));
}

}  // namespace velmora
