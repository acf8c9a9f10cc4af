/*
 * Sends a message through three replaceable functions kept in function-local statics: the runner
 * chooses where the call executes, the handler in force chooses whether something is shown, and
 * the presenter shows it. Each is looked up at call time, so a replacement takes effect from the
 * next message on.
 */
#include "workspace/dialogue.h"

#include <iostream>

#include "shared/console.h"
#include "shared/errors.h"

namespace velmora {

namespace {

void print_message(const std::string& message, std::string_view level, void*) {
  before_console_output();
  std::cout << level << '\n' << message << '\n';
  std::cout.flush();
}

DialogueHandler& presenter() {
  static DialogueHandler handler = print_message;
  return handler;
}

DialogueRunner& runner() {
  static DialogueRunner r;
  return r;
}

DialogueHandler& handler_in_force() {
  static DialogueHandler handler = release_mode;
  return handler;
}

}  // namespace

void debug_mode(const std::string&, std::string_view, void*) {}

void release_mode(const std::string& message, std::string_view level, void* parent) {
  presenter()(message, level, parent);
}

const std::vector<std::pair<std::string_view, DialogueHandler>>& DIALOGUE_HANDLERS() {
  static const std::vector<std::pair<std::string_view, DialogueHandler>> table = {
      {Mode::DEBUG, debug_mode}, {Mode::RELEASE, release_mode}};
  return table;
}

void set_dialogue_mode(std::string_view mode) {
  for (const auto& [name, handler] : DIALOGUE_HANDLERS()) {
    if (name == mode) {
      handler_in_force() = handler;
      return;
    }
  }
  throw InvalidValueError("unknown dialogue mode: " + std::string(mode));
}

const DialogueHandler& current_dialogue_func() { return handler_in_force(); }

void current_dialogue_func(const std::string& message, std::string_view level, void* parent) {
  // The lambda holds references to the arguments, so a runner has to finish the call before it
  // returns.
  if (runner())
    runner()([&] { handler_in_force()(message, level, parent); });
  else
    handler_in_force()(message, level, parent);
}

void set_dialogue_runner(DialogueRunner new_runner) { runner() = std::move(new_runner); }

void set_message_box_presenter(DialogueHandler new_presenter) {
  // Calling an empty std::function throws, and release_mode calls the presenter without testing
  // it, so an empty one is replaced here; an empty runner is instead tested at each message.
  presenter() = new_presenter ? std::move(new_presenter) : DialogueHandler(print_message);
}

}  // namespace velmora
