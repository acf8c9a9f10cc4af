#pragma once
// The window's choice of an earlier run folder to compare the run with: 「比較しない」 first,
// then the run folders of the output folder that keep a record, newest first.
#include <string>
#include <string_view>

#include "workspace/settings.h"

class QComboBox;

namespace velmora {

inline constexpr std::string_view COMPARE_CONFIG_KEY = "compare_with";  // the folder's name
inline constexpr std::string_view NO_COMPARISON = "比較しない";

// Lists the choices and selects the remembered folder; one that is no longer listed falls back
// to 「比較しない」.
void fill_compare_choices(QComboBox& combo, const std::string& output_dir, const std::string& remembered);
// The folder name chosen; empty for 「比較しない」.
std::string chosen_compare_folder(const QComboBox& combo);
// The remembered choice of the settings; empty when none.
std::string remembered_compare_folder(const ConfigRecord& config);
// Keeps the choice in the settings; 「比較しない」 leaves no key, so that the file stays as it was.
void remember_compare_folder(ConfigRecord& config, const std::string& folder_name);

}  // namespace velmora
