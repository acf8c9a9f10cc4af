/*
 * Prints progress lines to the standard output, running one replaceable process-wide hook before
 * each line is written.
 */
#include "shared/console.h"

#include <iostream>

namespace velmora {

namespace {
std::function<void()>& output_hook() {
  static std::function<void()> hook;
  return hook;
}
}  // namespace

void set_before_console_output(std::function<void()> hook) { output_hook() = std::move(hook); }

void before_console_output() {
  // Calling an empty std::function throws std::bad_function_call, so with no hook set this does
  // nothing.
  if (output_hook()) output_hook()();
}

void console_print(std::initializer_list<std::string_view> items) {
  before_console_output();
  bool first = true;
  for (std::string_view item : items) {
    if (!first) std::cout << ' ';
    std::cout << item;
    first = false;
  }
  std::cout << '\n';
  std::cout.flush();
}

}  // namespace velmora
