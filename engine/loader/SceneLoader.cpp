#include "engine/loader/SceneLoader.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "engine/core/Engine.h"
#include "engine/loader/WidgetKinds.h"
#include "engine/platform/Log.h"
#include "engine/ui/Button.h"
#include "engine/ui/EditBox.h"
#include "engine/ui/Label.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/Sprite.h"

namespace engine {

namespace {

using rapidjson::Value;

// Thrown inside the builder only; turned into the loader's error text.
struct BuildError {
  std::string message;
};

// Never returns, so a caller may rely on the checked condition straight after the call, as build
// does when it uses kind.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw BuildError{where + ": " + what};
}

// Gives the path shown in error messages, such as "menu.json: root/panel/ok". A node without a
// string name adds nothing, so its errors carry the parent's path. This runs before build has
// checked the node, hence the IsObject test: HasMember may only be called on an object.
std::string describe(const Value& node, const std::string& path) {
  if (node.IsObject() && node.HasMember("name") && node["name"].IsString()) {
    return path + "/" + node["name"].GetString();
  }
  return path;
}

// For example, 'b' gives 1 + 10 = 11. The -1 for other characters is what colour tests for.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const std::set<std::string>& commonMembers() {
  static const std::set<std::string> members = {
      "kind",  "name", "position", "size",   "anchor", "visible", "opacity",
      "scale", "z",    "dock",     "margin", "fit",    "column",  "children"};
  return members;
}

// A dock's margin: one number for both axes, or [x, y]; never negative, which would put the
// node partly outside the visible area it is docked to.
Vec2 margin(const SceneMembers& members) {
  // A plain 24 becomes (24, 24), while [24, 8] is taken as it stands. A value of another type also
  // goes to pair, which fails the load with its own message.
  const Vec2 m = members.isNumber("margin")
                     ? Vec2(members.number("margin"), members.number("margin"))
                     : members.pair("margin");
  if (!(m.x >= 0 && m.y >= 0)) members.fail("\"margin\" must not be negative");
  return m;
}

// Far deeper than any screen needs, and shallow enough for the builder's recursion.
constexpr int kMaxDepth = 64;

std::unique_ptr<Node> build(const Value& v, const std::string& parentPath, bool isRoot,
                            int depth = 0) {
  const std::string where = describe(v, parentPath);
  if (depth >= kMaxDepth)
    fail(where, "nodes are nested more than " + std::to_string(kMaxDepth) + " levels deep");
  if (!v.IsObject()) fail(where, "a node must be a JSON object");
  if (!v.HasMember("kind")) fail(where, "the node has no \"kind\"");
  const SceneMembers members(v, where);
  const std::string kindName = members.text("kind");
  const WidgetKind* kind = WidgetKinds::find(kindName);
  if (!kind) fail(where, "unknown kind \"" + kindName + "\"");
  for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
    const std::string member = it->name.GetString();
    if (!commonMembers().count(member) && !kind->members.count(member)) {
      fail(where, "unknown member \"" + member + "\" for a " + kindName);
    }
  }
  std::unique_ptr<Node> node = kind->build(members);
  if (!node) fail(where, "the kind \"" + kindName + "\" built no node");

  if (isRoot) node->setAnchorPoint(Vec2(0, 0));
  if (members.has("name")) node->setName(members.text("name"));
  if (members.has("position")) node->setPosition(members.pair("position"));
  if (members.has("size")) {
    const Vec2 s = members.pair("size");
    node->setContentSize(Size(s.x, s.y));
  }
  if (members.has("anchor")) node->setAnchorPoint(members.pair("anchor"));
  if (members.has("visible")) node->setVisible(members.flag("visible"));
  if (members.has("opacity")) node->setOpacity(members.number("opacity"));
  if (members.has("scale")) node->setScale(members.number("scale"));
  if (members.has("z")) node->setZOrder(members.whole("z"));
  if (members.has("dock")) {
    std::optional<Dock> dock = Dock::named(members.text("dock"));
    if (!dock)
      fail(where,
           "\"dock\" must be \"left\", \"right\", \"top\", \"bottom\", \"top-left\", "
           "\"top-right\", \"bottom-left\" or \"bottom-right\"");
    if (members.has("margin")) dock->margin = margin(members);
    node->setDock(dock);
  } else if (members.has("margin")) {
    fail(where, "\"margin\" is given without a \"dock\"");
  }
  if (members.has("fit")) {
    const std::string fit = members.text("fit");
    if (fit == "content") {
      node->setFitRole(FitRole::Content);
    } else if (fit == "keepClear") {
      node->setFitRole(FitRole::KeepClear);
    } else if (fit == "backdrop") {
      if (node->dock()) fail(where, "a \"backdrop\" fills the visible area: it takes no \"dock\"");
      node->setFitRole(FitRole::Backdrop);  // after "scale", which it keeps as its least
    } else if (fit == "parked") {
      if (node->dock()) fail(where, "a \"parked\" node waits out of sight: it takes no \"dock\"");
      node->setFitRole(FitRole::Parked);
    } else {
      fail(where, "\"fit\" must be \"content\", \"keepClear\", \"backdrop\" or \"parked\"");
    }
  }
  if (members.has("column")) node->setColumn(members.text("column"));  // after "position"
  if (members.has("children")) {
    const Value& children = v["children"];
    if (!children.IsArray()) fail(where, "\"children\" must be an array");
    for (const auto& child : children.GetArray()) {
      // Children of a scroll view are its items.
      node->addChild(build(child, where, false, depth + 1));
    }
  }
  return node;
}

// The engine's own widgets.
std::map<std::string, WidgetKind> builtInKinds() {
  // Each entry pairs the names of a kind's own members with the function that reads them. The two
  // must agree: build refuses a member that is missing from the list before the function runs.
  std::map<std::string, WidgetKind> kinds;
  kinds["node"] = {{}, [](const SceneMembers&) { return std::make_unique<Node>(); }};
  kinds["sprite"] = {{"image", "color"}, [](const SceneMembers& m) -> std::unique_ptr<Node> {
                       auto sprite = std::make_unique<Sprite>();
                       // Setters run only for members that are present. This leaves the widget's
                       // default in place for the others, and the readers may only be called for a
                       // member that exists.
                       if (m.has("image")) sprite->setImage(m.text("image"));
                       if (m.has("color")) sprite->setColor(m.colour("color"));
                       return sprite;
                     }};
  kinds["label"] = {{"text", "fontSize", "color", "align", "bold"},
                    [](const SceneMembers& m) -> std::unique_ptr<Node> {
                      auto label = std::make_unique<Label>();
                      if (m.has("text")) label->setText(m.text("text"));
                      if (m.has("fontSize")) label->setFontSize(m.number("fontSize"));
                      if (m.has("color")) label->setColor(m.colour("color"));
                      if (m.has("bold")) label->setBold(m.flag("bold"));
                      // The three words must match exactly, so "Center" fails the load.
                      if (m.has("align")) {
                        const std::string a = m.text("align");
                        if (a == "left")
                          label->setAlign(TextAlign::Left);
                        else if (a == "center")
                          label->setAlign(TextAlign::Center);
                        else if (a == "right")
                          label->setAlign(TextAlign::Right);
                        else
                          m.fail("\"align\" must be \"left\", \"center\" or \"right\"");
                      }
                      return label;
                    }};
  kinds["button"] = {
      {"normal", "pressed", "disabled", "title", "fontSize", "titleColor", "scale9", "enabled"},
      [](const SceneMembers& m) -> std::unique_ptr<Node> {
        auto button = std::make_unique<Button>();
        // The size is read here as well as in build, so that the button already has it when its
        // textures are loaded; build then sets the same size again.
        if (m.has("size")) {
          const Vec2 s = m.pair("size");
          button->setContentSize(Size(s.x, s.y));
        }
        button->loadTextures(m.has("normal") ? m.text("normal") : "",
                             m.has("pressed") ? m.text("pressed") : "",
                             m.has("disabled") ? m.text("disabled") : "");
        if (m.has("title")) button->setTitleText(m.text("title"));
        if (m.has("fontSize")) button->setTitleFontSize(m.number("fontSize"));
        if (m.has("titleColor")) button->setTitleColor(m.colour("titleColor"));
        if (m.has("scale9")) button->setScale9Enabled(m.flag("scale9"));
        if (m.has("enabled")) button->setEnabled(m.flag("enabled"));
        return button;
      }};
  kinds["editbox"] = {{"text", "placeholder", "fontSize", "color", "placeholderColor", "password",
                       "maxLength", "background"},
                      [](const SceneMembers& m) -> std::unique_ptr<Node> {
                        auto box = std::make_unique<EditBox>();
                        if (m.has("text")) box->setText(m.text("text"));
                        if (m.has("placeholder")) box->setPlaceholder(m.text("placeholder"));
                        if (m.has("fontSize")) box->setFontSize(m.number("fontSize"));
                        if (m.has("color")) box->setFontColor(m.colour("color"));
                        if (m.has("placeholderColor"))
                          box->setPlaceholderColor(m.colour("placeholderColor"));
                        if (m.has("password")) box->setPassword(m.flag("password"));
                        // Read with whole, so 12.5 fails the load instead of being cut to 12.
                        if (m.has("maxLength")) box->setMaxLength(m.whole("maxLength"));
                        if (m.has("background")) box->setBackground(m.text("background"));
                        return box;
                      }};
  kinds["scrollview"] = {{"innerSize", "layout", "background"},
                         [](const SceneMembers& m) -> std::unique_ptr<Node> {
                           auto view = std::make_unique<ScrollView>();
                           // This is the size of the inner container, separate from the common
                           // "size", which build applies to the view itself after this function
                           // returns.
                           if (m.has("innerSize")) {
                             const Vec2 s = m.pair("innerSize");
                             view->setInnerContainerSize(Size(s.x, s.y));
                           }
                           if (m.has("background")) view->setBackground(m.text("background"));
                           if (m.has("layout")) {
                             const std::string l = m.text("layout");
                             if (l == "vertical")
                               view->setLayoutType(LayoutType::Vertical);
                             else if (l == "none")
                               view->setLayoutType(LayoutType::None);
                             else
                               m.fail("\"layout\" must be \"vertical\" or \"none\"");
                           }
                           return view;
                         }};
  return kinds;
}

// Holds all kinds by name, and the names that were there from the start. builtIn is computed from
// kinds, and members are initialised in the order they are declared, so kinds must stay first.
// Kinds added later go into kinds alone, which is how remove tells them apart.
struct Registry {
  std::map<std::string, WidgetKind> kinds = builtInKinds();
  std::set<std::string> builtIn = [this] {
    std::set<std::string> names;
    for (const auto& entry : kinds) names.insert(entry.first);
    return names;
  }();
};

// The table is created on first use, so a kind can be added even from the initialiser of a global
// in another source file, whatever order those run in.
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

// --- the members of a node ------------------------------------------------------------------

const Value& SceneMembers::member(const char* name) const { return node_[name]; }

// The node must be an object, which build has checked before it makes a SceneMembers.
bool SceneMembers::has(const char* name) const { return node_.HasMember(name); }

// Tests for presence first, because member may only be asked for a name that exists.
bool SceneMembers::isNumber(const char* name) const { return has(name) && member(name).IsNumber(); }

// The qualified name is needed: a plain fail here would find this method and not the free
// function.
void SceneMembers::fail(const std::string& what) const { engine::fail(where_, what); }

// Like the other readers, this needs the member to be present, so callers ask has first. The
// length is passed along, so a text with a zero character inside is not cut short.
std::string SceneMembers::text(const char* name) const {
  const Value& v = member(name);
  if (!v.IsString()) fail(std::string("\"") + name + "\" must be a string");
  return std::string(v.GetString(), v.GetStringLength());
}

// Takes integers and fractions alike. The result is a float, so large integers lose precision:
// 16777217 becomes 16777216.
float SceneMembers::number(const char* name) const {
  const Value& v = member(name);
  if (!v.IsNumber()) fail(std::string("\"") + name + "\" must be a number");
  return static_cast<float>(v.GetDouble());
}

// A larger or fractional number would be undefined as an int.
int SceneMembers::whole(const char* name) const {
  const Value& v = member(name);
  // IsInt goes by how the number was parsed: 3 passes, but 3.0 and 3000000000 both fail.
  if (!v.IsInt()) fail(std::string("\"") + name + "\" must be a whole number");
  return v.GetInt();
}

// Only the JSON literals count; 0, 1 and "true" fail the load.
bool SceneMembers::flag(const char* name) const {
  const Value& v = member(name);
  if (!v.IsBool()) fail(std::string("\"") + name + "\" must be true or false");
  return v.GetBool();
}

Vec2 SceneMembers::pair(const char* name) const {
  const Value& v = member(name);
  // The tests rely on their order: Size needs an array, and the two elements may be looked at only
  // once the size is known to be 2.
  if (!v.IsArray() || v.Size() != 2 || !v[0].IsNumber() || !v[1].IsNumber())
    fail(std::string("\"") + name + "\" must be an array of two numbers");
  return Vec2(static_cast<float>(v[0].GetDouble()), static_cast<float>(v[1].GetDouble()));
}

// "#FF8000" has 7 characters, so i takes the values 0, 2 and 4 and reads the digit pairs FF, 80
// and 00. The result is 255, 128, 0 with alpha 255.
Color SceneMembers::colour(const char* name) const {
  const Value& v = member(name);
  // A value that is not a string becomes an empty text, which then fails the length test with the
  // same message.
  const std::string s = v.IsString() ? v.GetString() : "";
  if ((s.size() != 7 && s.size() != 9) || s[0] != '#')
    fail(std::string("\"") + name + "\" must be a colour \"#RRGGBB\" or \"#RRGGBBAA\"");
  // The last entry is the alpha. A colour of 7 characters never reaches it, so it stays opaque.
  unsigned char parts[4] = {0, 0, 0, 255};
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    const int hi = hexDigit(s[i + 1]);
    const int lo = hexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) fail(std::string("\"") + name + "\" has a digit that is not hexadecimal");
    parts[i / 2] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return Color{parts[0], parts[1], parts[2], parts[3]};
}

// --- the registry ---------------------------------------------------------------------------

bool WidgetKinds::add(const std::string& name, WidgetKind kind) {
  // A kind without a function is refused here because build calls the function without testing it.
  if (name.empty() || !kind.build) return false;
  // emplace leaves an existing entry alone, so an engine kind cannot be replaced this way.
  return registry().kinds.emplace(name, std::move(kind)).second;
}

void WidgetKinds::remove(const std::string& name) {
  Registry& r = registry();
  // An unknown name is ignored. Erasing a kind invalidates pointers that find gave out for it.
  if (!r.builtIn.count(name)) r.kinds.erase(name);
}

// The pointer leads into the map itself. Entries of a std::map stay where they are, so it remains
// valid when other kinds are added or removed.
const WidgetKind* WidgetKinds::find(const std::string& name) {
  const auto& kinds = registry().kinds;
  auto it = kinds.find(name);
  return it == kinds.end() ? nullptr : &it->second;
}

std::set<std::string> WidgetKinds::names() {
  std::set<std::string> out;
  for (const auto& entry : registry().kinds) out.insert(entry.first);
  return out;
}

SceneLoader::SceneLoader(std::string file) : file_(std::move(file)) {}

bool SceneLoader::setup() {
  const std::filesystem::path path = assetPath(file_);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error_ = path.string() + ": cannot open the scene file";
    logError("%s", error_.c_str());
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  root_ = fromText(content.str(), path.string(), &error_);
  if (!root_) {
    logError("%s", error_.c_str());
    return false;
  }
  return true;
}

// Moving leaves root_ null, so a second call gives nullptr until setup has succeeded again.
std::unique_ptr<Node> SceneLoader::takeSceneGraph() { return std::move(root_); }

// A null result means failure. error may be null when the caller does not want the reason, so each
// write to it is guarded.
std::unique_ptr<Node> SceneLoader::fromText(const std::string& json, const std::string& sourceName,
                                            std::string* error) {
  rapidjson::Document document;
  // Iterative, and the builder below limits the depth of nodes: no file, however deeply
  // nested, can overflow the stack.
  document.Parse<rapidjson::kParseIterativeFlag>(json.c_str(), json.size());
  if (document.HasParseError()) {
    if (error) {
      *error = sourceName + ": not valid JSON at offset " +
               std::to_string(document.GetErrorOffset()) + ": " +
               rapidjson::GetParseError_En(document.GetParseError());
    }
    return nullptr;
  }
  if (!document.IsObject() || !document.HasMember("root")) {
    if (error) *error = sourceName + ": a scene file must be an object with a \"root\" node";
    return nullptr;
  }
  // The top level may hold "root" and nothing else, so a stray member beside it fails the load as
  // one inside a node does.
  for (auto it = document.MemberBegin(); it != document.MemberEnd(); ++it) {
    if (std::string(it->name.GetString()) != "root") {
      if (error) *error = sourceName + ": unknown member \"" + it->name.GetString() + "\"";
      return nullptr;
    }
  }
  // Only BuildError is caught. Any other exception, for instance one from a registered kind's
  // function, passes on to the caller.
  try {
    return build(document["root"], sourceName + ": root", true);
  } catch (const BuildError& e) {
    if (error) *error = e.message;
    return nullptr;
  }
}

}  // namespace engine
