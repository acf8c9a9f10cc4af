#pragma once
// XML Schema patterns (the regular expressions of xs:pattern: implicitly anchored, no
// anchors) that admit every spelling the quantity-set checks admit. Each pattern leads with
// the table's own spelling as its first alternative, so that a reader sees it first. They use
// only literals, escapes of the pattern characters, groups, alternation, character classes
// of listed characters and ranges, and [\s\S] for any character, which every engine reads
// alike. Every alternation stands in a group of its own, so that a checker that anchors a
// pattern as ^...$ reads it as XML Schema does.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/value.h"

namespace velmora::ids {

// The text as a pattern that matches exactly it.
std::string literal_pattern(std::string_view text);

// Every text whose normalize_to_full form equals that of the given text: each character in
// full or half width (ASCII, the ideographic space, half-width katakana, a voiced kana as
// its base and a half-width sound mark). With allow_ascii_underscore false, "＿" is not
// offered as "_" (a 規格 property name must hold exactly two ASCII "_").
std::string width_insensitive_pattern(std::string_view text, bool allow_ascii_underscore = true);

// Any one character, line breaks included.
const std::string& any_character();

// Every text that reads as the integer (canonical decimal digits, as cell_integer_text
// gives them): surrounding white space, a sign and leading zeros, in ASCII or full-width
// digits; a number written with a decimal digit of another script of the Basic Multilingual
// Plane passes whatever its value. Digits beyond that plane, and the blanks XML cannot carry
// (U+000B, U+000C, U+001C to U+001F), are not admitted.
std::string integer_pattern(std::string_view integer_text);

// The decimal digits of the Basic Multilingual Plane (general category Nd, as the number
// reader takes them), as the body of a character class.
const std::string& digit_ranges();

// The answer values check_answer_and_answer_name accepts for a row with this 回答 and
// 回答名称: the integer before the first "_", the width-insensitive name after it. Nothing
// for a free answer (both empty: any value passes) and for a 回答 without an integer (no
// value passes).
struct AnswerSpelling {
  std::string canonical;  // 回答 as integer text, "_", 回答名称 as written
  std::string pattern;    // every accepted spelling
};
std::optional<AnswerSpelling> answer_spelling(const Value& answer, const Value& answer_name);
bool is_free_answer(const Value& answer, const Value& answer_name);

// The work-type name with any ASCII spaces anywhere (the reader removes them before the
// name check); a name that holds a space itself is given as written only.
std::string space_insensitive_pattern(std::string_view name);

// The work-type name as written, then the name without its ASCII spaces with ASCII spaces
// anywhere (the reader compares the value without its spaces).
std::string work_type_name_pattern(std::string_view name);

// The names of a 規格 property that check_spec_name_mvd13 matches with the question: "規格_",
// the question number as the table's integer text, "_", the question name in either width.
// Leads with the table's spelling ("_" in the name written "＿", as only two may stand).
std::string spec_property_pattern(std::string_view question_number, std::string_view question_name);

// The v1.3 set names read for this code version: "工事工種体系", anything without "_", "_",
// the version, then anything.
std::string set_name_pattern(std::string_view code_version);

// The alternatives joined with "|" in order, each once, in one group when more than one.
std::string alternation(const std::vector<std::string>& alternatives);

}  // namespace velmora::ids
