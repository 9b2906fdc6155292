#pragma once
// The kinds of node a scene file can hold, by the name its "kind" member gives: each kind
// lists the members of its own that a file may set and builds its node from them. The
// engine's widgets are registered from the start; a game or a test adds a kind of its own
// with WidgetKinds::add, and the loader builds it like any other, with no change to the
// loader itself. Main thread only.

#include <rapidjson/fwd.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "engine/core/Geometry.h"
#include "engine/core/Node.h"

namespace engine {

// The members of one node of a scene file, read with the loader's checks: a member of the
// wrong type fails the whole load with the node's path and the member's name.
class SceneMembers {
 public:
  SceneMembers(const rapidjson::Value& node, std::string where)
      : node_(node), where_(std::move(where)) {}

  bool has(const char* member) const;
  // The member is there and is a number (for a member that takes a number or a pair).
  bool isNumber(const char* member) const;
  std::string text(const char* member) const;
  float number(const char* member) const;
  // A whole number that fits an int.
  int whole(const char* member) const;
  bool flag(const char* member) const;
  Vec2 pair(const char* member) const;
  // "#RRGGBB" or "#RRGGBBAA".
  Color colour(const char* member) const;
  // Fails the load: "PATH: what".
  [[noreturn]] void fail(const std::string& what) const;
  // The node's path in the file, for messages.
  const std::string& where() const { return where_; }

 private:
  const rapidjson::Value& member(const char* name) const;

  const rapidjson::Value& node_;
  std::string where_;
};

struct WidgetKind {
  // The members a file may give this kind besides the common ones ("name", "position",
  // "size", "anchor", "visible", "opacity", "scale", "z", "children"), which the loader reads
  // after the node is built.
  std::set<std::string> members;
  std::function<std::unique_ptr<Node>(const SceneMembers& members)> build;
};

class WidgetKinds {
 public:
  // Registers a kind under name; false (and nothing changed) when the name is taken.
  static bool add(const std::string& name, WidgetKind kind);
  // Forgets a kind added with add (the engine's own stay).
  static void remove(const std::string& name);
  // The kind of that name, or nullptr.
  static const WidgetKind* find(const std::string& name);
  // Every kind's name, in order.
  static std::set<std::string> names();
};

}  // namespace engine
