#pragma once
// Opens a URL in the user's browser: through the backend where it can, else by starting
// xdg-open directly (no shell). Only http and https URLs are opened, and file:// URLs of
// pages the game ships (existing files inside the assets folder).

#include <string>

namespace engine {

bool openUrl(const std::string& url);

}  // namespace engine
