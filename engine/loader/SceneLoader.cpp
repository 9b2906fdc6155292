#include "engine/loader/SceneLoader.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <fstream>
#include <set>
#include <sstream>

#include "engine/core/Engine.h"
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

[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw BuildError{where + ": " + what};
}

std::string describe(const Value& node, const std::string& path) {
  if (node.IsObject() && node.HasMember("name") && node["name"].IsString()) {
    return path + "/" + node["name"].GetString();
  }
  return path;
}

float number(const Value& v, const std::string& where, const char* member) {
  if (!v.IsNumber()) fail(where, std::string("\"") + member + "\" must be a number");
  return static_cast<float>(v.GetDouble());
}

// A whole number that fits an int: converting a larger or fractional number would be undefined.
int whole(const Value& v, const std::string& where, const char* member) {
  if (!v.IsInt()) fail(where, std::string("\"") + member + "\" must be a whole number");
  return v.GetInt();
}

Vec2 pair(const Value& v, const std::string& where, const char* member) {
  if (!v.IsArray() || v.Size() != 2 || !v[0].IsNumber() || !v[1].IsNumber()) {
    fail(where, std::string("\"") + member + "\" must be an array of two numbers");
  }
  return Vec2(static_cast<float>(v[0].GetDouble()), static_cast<float>(v[1].GetDouble()));
}

std::string text(const Value& v, const std::string& where, const char* member) {
  if (!v.IsString()) fail(where, std::string("\"") + member + "\" must be a string");
  return std::string(v.GetString(), v.GetStringLength());
}

bool flag(const Value& v, const std::string& where, const char* member) {
  if (!v.IsBool()) fail(where, std::string("\"") + member + "\" must be true or false");
  return v.GetBool();
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Color colour(const Value& v, const std::string& where, const char* member) {
  const std::string s = v.IsString() ? v.GetString() : "";
  if ((s.size() != 7 && s.size() != 9) || s[0] != '#') {
    fail(where, std::string("\"") + member + "\" must be a colour \"#RRGGBB\" or \"#RRGGBBAA\"");
  }
  unsigned char parts[4] = {0, 0, 0, 255};
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    const int hi = hexDigit(s[i + 1]);
    const int lo = hexDigit(s[i + 2]);
    if (hi < 0 || lo < 0)
      fail(where, std::string("\"") + member + "\" has a digit that is not hexadecimal");
    parts[i / 2] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return Color{parts[0], parts[1], parts[2], parts[3]};
}

const std::set<std::string>& commonMembers() {
  static const std::set<std::string> members = {
      "kind", "name", "position", "size", "anchor", "visible", "opacity", "scale", "z", "children"};
  return members;
}

const std::set<std::string>& kindMembers(const std::string& kind) {
  static const std::map<std::string, std::set<std::string>> members = {
      {"node", {}},
      {"sprite", {"image", "color"}},
      {"label", {"text", "fontSize", "color", "align", "bold"}},
      {"button",
       {"normal", "pressed", "disabled", "title", "fontSize", "titleColor", "scale9", "enabled"}},
      {"editbox",
       {"text", "placeholder", "fontSize", "color", "placeholderColor", "password", "maxLength",
        "background"}},
      {"scrollview", {"innerSize", "layout", "background"}},
  };
  return members.at(kind);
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
  const std::string kind = text(v["kind"], where, "kind");
  static const std::set<std::string> kinds = {"node",   "sprite",  "label",
                                              "button", "editbox", "scrollview"};
  if (!kinds.count(kind)) fail(where, "unknown kind \"" + kind + "\"");
  for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
    const std::string member = it->name.GetString();
    if (!commonMembers().count(member) && !kindMembers(kind).count(member)) {
      fail(where, "unknown member \"" + member + "\" for a " + kind);
    }
  }
  auto has = [&](const char* m) { return v.HasMember(m); };

  std::unique_ptr<Node> node;
  if (kind == "node") {
    node = std::make_unique<Node>();
  } else if (kind == "sprite") {
    auto sprite = std::make_unique<Sprite>();
    if (has("image")) sprite->setImage(text(v["image"], where, "image"));
    if (has("color")) sprite->setColor(colour(v["color"], where, "color"));
    node = std::move(sprite);
  } else if (kind == "label") {
    auto label = std::make_unique<Label>();
    if (has("text")) label->setText(text(v["text"], where, "text"));
    if (has("fontSize")) label->setFontSize(number(v["fontSize"], where, "fontSize"));
    if (has("color")) label->setColor(colour(v["color"], where, "color"));
    if (has("bold")) label->setBold(flag(v["bold"], where, "bold"));
    if (has("align")) {
      const std::string a = text(v["align"], where, "align");
      if (a == "left")
        label->setAlign(TextAlign::Left);
      else if (a == "center")
        label->setAlign(TextAlign::Center);
      else if (a == "right")
        label->setAlign(TextAlign::Right);
      else
        fail(where, "\"align\" must be \"left\", \"center\" or \"right\"");
    }
    node = std::move(label);
  } else if (kind == "button") {
    auto button = std::make_unique<Button>();
    if (has("size"))
      button->setContentSize(
          Size(pair(v["size"], where, "size").x, pair(v["size"], where, "size").y));
    button->loadTextures(has("normal") ? text(v["normal"], where, "normal") : "",
                         has("pressed") ? text(v["pressed"], where, "pressed") : "",
                         has("disabled") ? text(v["disabled"], where, "disabled") : "");
    if (has("title")) button->setTitleText(text(v["title"], where, "title"));
    if (has("fontSize")) button->setTitleFontSize(number(v["fontSize"], where, "fontSize"));
    if (has("titleColor")) button->setTitleColor(colour(v["titleColor"], where, "titleColor"));
    if (has("scale9")) button->setScale9Enabled(flag(v["scale9"], where, "scale9"));
    if (has("enabled")) button->setEnabled(flag(v["enabled"], where, "enabled"));
    node = std::move(button);
  } else if (kind == "editbox") {
    auto box = std::make_unique<EditBox>();
    if (has("text")) box->setText(text(v["text"], where, "text"));
    if (has("placeholder")) box->setPlaceholder(text(v["placeholder"], where, "placeholder"));
    if (has("fontSize")) box->setFontSize(number(v["fontSize"], where, "fontSize"));
    if (has("color")) box->setFontColor(colour(v["color"], where, "color"));
    if (has("placeholderColor"))
      box->setPlaceholderColor(colour(v["placeholderColor"], where, "placeholderColor"));
    if (has("password")) box->setPassword(flag(v["password"], where, "password"));
    if (has("maxLength")) box->setMaxLength(whole(v["maxLength"], where, "maxLength"));
    if (has("background")) box->setBackground(text(v["background"], where, "background"));
    node = std::move(box);
  } else {
    auto view = std::make_unique<ScrollView>();
    if (has("innerSize")) {
      const Vec2 s = pair(v["innerSize"], where, "innerSize");
      view->setInnerContainerSize(Size(s.x, s.y));
    }
    if (has("background")) view->setBackground(text(v["background"], where, "background"));
    if (has("layout")) {
      const std::string l = text(v["layout"], where, "layout");
      if (l == "vertical")
        view->setLayoutType(LayoutType::Vertical);
      else if (l == "none")
        view->setLayoutType(LayoutType::None);
      else
        fail(where, "\"layout\" must be \"vertical\" or \"none\"");
    }
    node = std::move(view);
  }

  if (isRoot) node->setAnchorPoint(Vec2(0, 0));
  if (has("name")) node->setName(text(v["name"], where, "name"));
  if (has("position")) node->setPosition(pair(v["position"], where, "position"));
  if (has("size")) {
    const Vec2 s = pair(v["size"], where, "size");
    node->setContentSize(Size(s.x, s.y));
  }
  if (has("anchor")) node->setAnchorPoint(pair(v["anchor"], where, "anchor"));
  if (has("visible")) node->setVisible(flag(v["visible"], where, "visible"));
  if (has("opacity")) node->setOpacity(number(v["opacity"], where, "opacity"));
  if (has("scale")) node->setScale(number(v["scale"], where, "scale"));
  if (has("z")) node->setZOrder(whole(v["z"], where, "z"));
  if (has("children")) {
    const Value& children = v["children"];
    if (!children.IsArray()) fail(where, "\"children\" must be an array");
    for (const auto& child : children.GetArray()) {
      // Children of a scroll view are its items.
      node->addChild(build(child, where, false, depth + 1));
    }
  }
  return node;
}

}  // namespace

SceneLoader::SceneLoader(std::string file) : file_(std::move(file)) {}

bool SceneLoader::setup() {
  const std::filesystem::path path = assetPath(file_);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error_ = path.string() + ": cannot open the scene file";
    log("%s", error_.c_str());
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  root_ = fromText(content.str(), path.string(), &error_);
  if (!root_) {
    log("%s", error_.c_str());
    return false;
  }
  return true;
}

std::unique_ptr<Node> SceneLoader::takeSceneGraph() { return std::move(root_); }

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
  for (auto it = document.MemberBegin(); it != document.MemberEnd(); ++it) {
    if (std::string(it->name.GetString()) != "root") {
      if (error) *error = sourceName + ": unknown member \"" + it->name.GetString() + "\"";
      return nullptr;
    }
  }
  try {
    return build(document["root"], sourceName + ": root", true);
  } catch (const BuildError& e) {
    if (error) *error = e.message;
    return nullptr;
  }
}

}  // namespace engine
