#pragma once
// The settings file data/config.json: loading with per-key validation and defaults, the
// path-list checks shared with the window, and the exact writer.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/util.h"  // path_extension

namespace velmora {

// Keys keep the order of the file; extra keys are kept and written back.
using ConfigRecord = nlohmann::ordered_json;

inline constexpr std::string_view CONFIG_VERSION = "2.0";

// data/config.json, relative to the working folder (the current folder).
std::filesystem::path default_config_path();

// The record with every key at its default, keys in their fixed order.
ConfigRecord default_config(std::string_view default_codedata_name);

// Loads the settings file. A missing or unreadable file, text that is not JSON (or not valid
// UTF-8), a top level that is not an object, or a "version" other than the text "2.0" all give
// the default record. Otherwise missing or null values get their default (a missing key is
// appended) and invalid values are replaced by their default in place.
ConfigRecord set_default_config(std::string_view default_codedata_name,
                                const std::filesystem::path& config_path = default_config_path());
// The same on the file's text, for callers that already hold it.
ConfigRecord config_from_text(std::string_view default_codedata_name, std::string_view text);

bool check_input_type(const nlohmann::ordered_json& value);
bool check_input_ifc(const nlohmann::ordered_json& value);
bool check_input_xml(const nlohmann::ordered_json& value);
bool check_input_xlsx(const nlohmann::ordered_json& value);
// Accepts every value (the "codedata" key).
bool check_default(const nlohmann::ordered_json& value);
// A text whose extract_files paths all have the extension "." + extension (any letter case);
// for "xml" and "xlsx" at most one path.
bool check_config_input_paths(const nlohmann::ordered_json& value, std::string_view extension);
// The same rule on paths already apart.
bool paths_have_extension(const std::vector<std::string>& paths, std::string_view extension);

using ConfigCheck = bool (*)(const nlohmann::ordered_json&);
// The validation of each key that has one ("input_type" and the three path keys).
const std::vector<std::pair<std::string_view, ConfigCheck>>& config_key_to_checking();
// The key's validation, check_default for a key without an entry.
ConfigCheck config_check_for(std::string_view key);

// True unless every path has one and the same extension, "." + expected (any letter case),
// and the list is not empty.
bool has_invalid_extensions(const std::vector<std::string>& paths,
                            std::string_view expected_extension);

// The settings key holding the path text of a model type; empty for an unknown type.
std::string_view config_key_for_model_type(std::string_view model_type);

// The model files of the window's path field: the text it shows and the paths it stands for.
// Files chosen in the dialog or dropped keep their list; a text written by hand is split at ";"
// (typed_model_paths), as the field's text has always been read.
struct ModelPathSelection {
  std::string text;
  std::vector<std::string> paths;

  static ModelPathSelection chosen(std::vector<std::string> paths);
  static ModelPathSelection typed(std::string text);
  bool operator==(const ModelPathSelection&) const = default;
};

// The key beside a path key that keeps its paths as a list: path key + "_paths". It is written
// only when the text alone would not read back as the same paths (a chosen name holding ";"),
// so that the files stay as the text of earlier versions, which keep the key untouched.
std::string path_list_key(std::string_view path_key);
// The selection saved under a path key: the list beside it when the text shows that list,
// otherwise the text as typed. A value that is not a text gives the empty text.
ModelPathSelection stored_model_paths(const ConfigRecord& config, std::string_view path_key);

// The window's choices on Execute: code data name, model type and that type's path text, with
// its list beside it when the text does not hold the paths by itself (a stale list is removed).
void update_config(ConfigRecord& config, std::string_view codedata_name, std::string_view model_type,
                   const ModelPathSelection& model_paths);
// The same for a text written by hand.
void update_config(ConfigRecord& config, std::string_view codedata_name,
                   std::string_view model_type, std::string_view model_path_text);

// The exact file text: two-space indentation, ": " after keys, non-ASCII as is, no line break
// at the end.
std::string config_to_text(const ConfigRecord& config);
// Writes the text atomically (a temporary file renamed over the target), so an interrupted
// write never leaves a damaged settings file. Throws std::runtime_error naming the file.
void write_config(const ConfigRecord& config,
                  const std::filesystem::path& config_path = default_config_path());

}  // namespace velmora
