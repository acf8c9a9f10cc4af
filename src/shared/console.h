#pragma once
// Progress lines on the standard output. Items are separated by one blank and the line ends
// with a line break; a "gap" line passes a line break as its last item, so it reads
// text, blank, line break, line break.
#include <functional>
#include <initializer_list>
#include <string_view>

namespace velmora {

void console_print(std::initializer_list<std::string_view> items);
inline void console_line(std::string_view text) { console_print({text}); }
inline void console_gap(std::string_view text) { console_print({text, "\n"}); }

// Called before anything goes to the standard output, so that a front end drawing a status
// line on the same terminal can take it away first. None by default.
void set_before_console_output(std::function<void()> hook);
void before_console_output();

}  // namespace velmora
