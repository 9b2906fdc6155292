#pragma once
// The keyboard: which edit box has the input focus (at most one), and where a pressed key
// goes. The focus is kept with the engine's state, so a reset starts without one.

#include "engine/core/Scene.h"

namespace engine {

class EditBox;

// The edit box that has the input focus, if any (typed text goes there).
EditBox* focusedEditBox();
void setFocusedEditBox(EditBox* box);

// A key from the keyboard (or a script): the focused edit box takes it (a digit is typed,
// backspace deletes, tab moves the focus to the next edit box in graph order, enter and
// escape end the editing); else the running scene's onKeyPressed. Nothing reaches a scene
// during a transition. True when something handled the key.
bool pressKey(KeyCode key);

}  // namespace engine
