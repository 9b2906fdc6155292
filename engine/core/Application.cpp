/*
 * Remembers the most recently constructed application; destroying an older one leaves the newer
 * one registered.
 */
#include "engine/core/Application.h"

namespace engine {

namespace {
Application* g_current = nullptr;
}

Application::Application() { g_current = this; }

Application::~Application() {
  if (g_current == this) g_current = nullptr;
}

Application* Application::current() { return g_current; }

}  // namespace engine
