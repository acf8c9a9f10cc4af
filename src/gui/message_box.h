#pragma once
// The toolkit's message box as the presenter of the dialogue function.

namespace velmora {

// Makes release_mode show a modal information box (level as title, message as body, one OK
// button) owned by the parent window passed to the dialogue function.
void install_message_box_presenter();

}  // namespace velmora
