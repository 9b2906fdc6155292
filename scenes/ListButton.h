#pragma once
// The buttons of the lobby's and the score table's lists: the default button images, nine-
// slice scaling, a black title of size 18.

#include <memory>
#include <string>

#include "engine/core/Geometry.h"

namespace engine {
class Button;
}

std::unique_ptr<engine::Button> makeListButton(const std::string& title, engine::Size size);
