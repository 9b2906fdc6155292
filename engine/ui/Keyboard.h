#pragma once
// The keyboard: which widget has the input focus (at most one; an edit box, or any widget that
// takes the focus), and where a pressed key goes. The focus is kept with the engine's state,
// so a reset starts without one. A widget that takes the focus gives it up when it is removed
// or destroyed (setFocusedNode(nullptr) when it is the focused one).

#include "engine/core/Scene.h"

namespace engine {

// The widget that has the input focus, if any (typed text goes there).
Node* focusedNode();
void setFocusedNode(Node* node);

// A key from the keyboard (or a script): the focused widget takes it (a digit is typed,
// backspace deletes, tab moves the focus to the next widget in graph order that takes it,
// enter goes to the widget's return target (the next field takes the focus, a button is
// clicked with the editing ended) or, without one, ends the editing as escape does); else the
// running scene's onKeyPressed. Nothing reaches a scene during a transition. True when
// something handled the key.
bool pressKey(KeyCode key);

}  // namespace engine
