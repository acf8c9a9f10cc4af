#pragma once
// The dialogue function: the single way the application shell shows a message box. The window
// installs the real box as the presenter; tests and the headless command replace it.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/vocabulary.h"

namespace velmora {

// Called as (message, level, parent window); level is ErrorLevel::INFO or ErrorLevel::ERROR and
// serves as the box's title. The parent is the toolkit's window, or null.
using DialogueHandler =
    std::function<void(const std::string& message, std::string_view level, void* parent)>;

// Shows nothing and returns at once.
void debug_mode(const std::string& message, std::string_view level, void* parent);
// Shows a modal information box through the installed presenter.
void release_mode(const std::string& message, std::string_view level, void* parent);

// Mode::DEBUG -> debug_mode, Mode::RELEASE -> release_mode.
const std::vector<std::pair<std::string_view, DialogueHandler>>& DIALOGUE_HANDLERS();

// Makes the handler of the mode the dialogue function; throws InvalidValueError for a mode
// that is not in DIALOGUE_HANDLERS.
void set_dialogue_mode(std::string_view mode);

// The handler in force (release_mode until set_dialogue_mode changes it).
const DialogueHandler& current_dialogue_func();
// Calls the handler in force, through the dialogue runner.
void current_dialogue_func(const std::string& message, std::string_view level, void* parent);

// Runs each call of the dialogue function; by default in place. A window that runs the
// conversion on a worker thread installs one that carries the call over to its own thread
// (and waits for it). An empty runner restores the default.
using DialogueRunner = std::function<void(const std::function<void()>& show)>;
void set_dialogue_runner(DialogueRunner runner);

// Replaces what release_mode shows; an empty handler restores the default presenter, which
// writes the level and the message to the standard output.
void set_message_box_presenter(DialogueHandler presenter);

}  // namespace velmora
