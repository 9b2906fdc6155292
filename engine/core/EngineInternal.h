#pragma once
// Engine internals shared by the core's own sources; not for game code.

#include <memory>

namespace engine {

class Node;
class Scheduler;
class TouchDispatcher;

namespace detail {

// The services while an engine exists, else nullptr (nodes destroyed at shutdown use these so
// that they never bring a new engine to life).
Scheduler* liveScheduler();
TouchDispatcher* liveTouches();

// Game code ran (see SceneManager::noteActivity); nothing when there is no engine.
void noteActivity();

// Nodes removed from the graph wait here until the walk that removed them is over.
void retire(std::unique_ptr<Node> node);
void sweepRetiredNodes();

}  // namespace detail
}  // namespace engine
