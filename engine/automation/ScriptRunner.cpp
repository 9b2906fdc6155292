#include "engine/automation/ScriptRunner.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <vector>

#include "engine/automation/NodePath.h"
#include "engine/core/Backend.h"
#include "engine/core/Runtime.h"
#include "engine/core/Scene.h"
#include "engine/core/SceneManager.h"
#include "engine/core/Touch.h"
#include "engine/platform/FromChars.h"
#include "engine/ui/Keyboard.h"

namespace engine {

namespace {

// ---------------------------------------------------------------------------------------------
// The parsed script
// ---------------------------------------------------------------------------------------------

struct Expectation {
  enum Kind { SceneClass, Text, Visible, Hidden, Enabled, Disabled, Value, Count };
  Kind kind = SceneClass;
  std::string subject;  // the class, node name or value key
  std::string text;     // the expected text or value
  long count = 0;
};

// One flat record for every op; parseLine fills only the fields that the op uses. For instance,
// Until sets seconds and expectation, while Type sets name and text. The line is kept for failure
// messages, since blank and comment lines leave no Command and the index in the list is not the
// line number.
struct Command {
  enum Op { Wait, Click, TapPoint, TapName, Key, Type, Expect, Until, Dump, Shot, Echo };
  int line = 0;
  Op op = Wait;
  double seconds = 0;
  Vec2 point;
  KeyCode key = KeyCode::Other;
  std::string name;  // node name, file or text
  std::string text;
  Expectation expectation;
};

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// Splits off the first word of text; the rest starts after the blanks that follow it.
std::string takeWord(std::string_view* text) {
  std::size_t i = 0;
  while (i < text->size() && isSpace((*text)[i])) ++i;
  std::size_t j = i;
  while (j < text->size() && !isSpace((*text)[j])) ++j;
  std::string word(text->substr(i, j - i));
  while (j < text->size() && isSpace((*text)[j])) ++j;
  // The blanks after the word go too, so free text starts at its first visible character: "type
  // box  hi there" leaves "hi there" once the verb and the name are taken. Blanks at the end of
  // the line stay.
  text->remove_prefix(j);
  return word;
}

// The words of a command with a fixed number of arguments; a word starting with '#' starts a
// trailing comment.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  for (std::string w = takeWord(&text); !w.empty(); w = takeWord(&text)) {
    // Only a '#' at the start of a word counts, so "a#b" is an ordinary name. Commands that take
    // free text do not come through here and keep any '#' as part of it.
    if (w[0] == '#') break;
    out.push_back(std::move(w));
  }
  return out;
}

// The whole word must be a number: "3x" stops before end and is refused, as are an empty word, a
// value too large for long and "-1".
bool parseCount(const std::string& text, long* value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  auto [ptr, ec] = std::from_chars(begin, end, *value);
  return ec == std::errc() && ptr == end && *value >= 0;
}

bool parseKey(std::string name, KeyCode* key) {
  // tolower is undefined for negative values other than EOF, which a plain char above 127 can be,
  // hence the cast to unsigned char.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Digits are mapped by their distance from '1', so "3" becomes Num1 + 2. This relies on the
  // KeyCode values for 1 to 9 being consecutive and in order; "0" is not a key here.
  if (name.size() == 1 && name[0] >= '1' && name[0] <= '9') {
    *key = static_cast<KeyCode>(static_cast<int>(KeyCode::Num1) + (name[0] - '1'));
    return true;
  }
  static const std::pair<const char*, KeyCode> named[] = {{"escape", KeyCode::Escape},
                                                          {"enter", KeyCode::Enter},
                                                          {"tab", KeyCode::Tab},
                                                          {"backspace", KeyCode::Backspace}};
  for (const auto& [n, k] : named) {
    if (name == n) {
      *key = k;
      return true;
    }
  }
  return false;
}

// Parses what follows "expect"; false with the reason.
bool parseExpectation(std::string_view text, Expectation* e, std::string* error) {
  const std::string what = takeWord(&text);
  // Shared by the kinds whose only argument is a node or class name; a trailing comment is
  // allowed, a second word is an error.
  auto oneName = [&](Expectation::Kind kind) {
    std::vector<std::string> w = words(text);
    if (w.size() != 1) {
      *error = "expect " + what + " needs one name";
      return false;
    }
    e->kind = kind;
    e->subject = w[0];
    return true;
  };
  if (what == "scene") return oneName(Expectation::SceneClass);
  if (what == "visible") return oneName(Expectation::Visible);
  if (what == "hidden") return oneName(Expectation::Hidden);
  if (what == "enabled") return oneName(Expectation::Enabled);
  if (what == "disabled") return oneName(Expectation::Disabled);
  if (what == "text" || what == "value") {
    e->kind = what == "text" ? Expectation::Text : Expectation::Value;
    e->subject = takeWord(&text);
    if (e->subject.empty()) {
      *error = "expect " + what + " needs a " + (what == "text" ? "name" : "key");
      return false;
    }
    // The rest of the line is taken as it stands, including inner blanks and '#'. It may be empty:
    // "expect text label" expects the label to have an empty text.
    e->text = std::string(text);
    return true;
  }
  if (what == "count") {
    std::vector<std::string> w = words(text);
    if (w.size() != 2) {
      *error = "expect count needs a name and a number";
      return false;
    }
    if (!parseCount(w[1], &e->count)) {
      *error = "expect count needs a whole number, not '" + w[1] + "'";
      return false;
    }
    e->kind = Expectation::Count;
    e->subject = w[0];
    return true;
  }
  *error = what.empty() ? "expect needs what to expect" : "unknown expectation '" + what + "'";
  return false;
}

bool parseSeconds(const std::string& word, const std::string& verb, double* seconds,
                  std::string* error) {
  // Zero is accepted; a word that is not a finite number, or is negative, is refused with the verb
  // named in the message.
  if (!parseFiniteNumber(word, seconds) || *seconds < 0) {
    *error = verb + " needs a number of seconds, not '" + word + "'";
    return false;
  }
  return true;
}

// Parses one line; false with the reason. A blank line or a comment gives no command.
bool parseLine(std::string_view line, std::vector<Command>* commands, int number,
               std::string* error) {
  // runFile reads in binary mode, so a line of a file with CRLF endings still carries its '\r',
  // which would otherwise become part of the last word or of the free text.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string_view rest = line;
  const std::string verb = takeWord(&rest);
  if (verb.empty() || verb[0] == '#') return true;
  Command c;
  c.line = number;
  // An empty result means failure, with the usage already in error. That works because every
  // caller asks for at least one word; a command without arguments has to test words() itself, as
  // dump does.
  auto fixed = [&](std::size_t n, const char* usage) {
    std::vector<std::string> w = words(rest);
    if (w.size() != n) {
      *error = std::string("usage: ") + usage;
      return std::vector<std::string>();
    }
    return w;
  };
  if (verb == "wait") {
    auto w = fixed(1, "wait SECONDS");
    if (w.empty() || !parseSeconds(w[0], verb, &c.seconds, error)) return false;
    c.op = Command::Wait;
  } else if (verb == "click") {
    auto w = fixed(1, "click NAME");
    if (w.empty()) return false;
    c.op = Command::Click;
    c.name = w[0];
  } else if (verb == "tap") {
    // The number of words decides the form: "tap 40 60" is a point, while "tap 40" taps the node
    // named "40".
    std::vector<std::string> w = words(rest);
    if (w.size() == 1) {
      c.op = Command::TapName;
      c.name = w[0];
    } else if (w.size() == 2) {
      double x = 0, y = 0;
      if (!parseFiniteNumber(w[0], &x) || !parseFiniteNumber(w[1], &y)) {
        *error = "tap needs two numbers, not '" + w[0] + " " + w[1] + "'";
        return false;
      }
      c.op = Command::TapPoint;
      c.point = Vec2(static_cast<float>(x), static_cast<float>(y));
    } else {
      *error = "usage: tap X Y | tap NAME";
      return false;
    }
  } else if (verb == "key") {
    auto w = fixed(1, "key KEY");
    if (w.empty()) return false;
    if (!parseKey(w[0], &c.key)) {
      *error = "unknown key '" + w[0] + "' (keys: 1..9, escape, enter, tab, backspace)";
      return false;
    }
    c.op = Command::Key;
  } else if (verb == "type") {
    c.op = Command::Type;
    c.name = takeWord(&rest);
    if (c.name.empty()) {
      *error = "usage: type NAME TEXT";
      return false;
    }
    // May be empty, in which case typeText is called with an empty string.
    c.text = std::string(rest);
  } else if (verb == "expect") {
    c.op = Command::Expect;
    if (!parseExpectation(rest, &c.expectation, error)) return false;
  } else if (verb == "until") {
    c.op = Command::Until;
    // For "until 5 expect visible menu", this takes "5", the next takeWord takes "expect", and
    // parseExpectation gets "visible menu", just as it would from a plain expect line.
    const std::string seconds = takeWord(&rest);
    if (!parseSeconds(seconds, verb, &c.seconds, error)) return false;
    if (takeWord(&rest) != "expect") {
      *error = "usage: until SECONDS expect ...";
      return false;
    }
    if (!parseExpectation(rest, &c.expectation, error)) return false;
  } else if (verb == "dump") {
    if (!words(rest).empty()) {
      *error = "usage: dump";
      return false;
    }
    c.op = Command::Dump;
  } else if (verb == "shot") {
    c.op = Command::Shot;
    // The rest of the line is the file name, so it may contain blanks, and a '#' in it does not
    // start a comment.
    c.name = std::string(rest);
    if (c.name.empty()) {
      *error = "usage: shot FILE";
      return false;
    }
  } else if (verb == "echo") {
    c.op = Command::Echo;
    c.text = std::string(rest);
  } else {
    *error = "unknown command '" + verb + "'";
    return false;
  }
  commands->push_back(std::move(c));
  return true;
}

// ---------------------------------------------------------------------------------------------
// The scene graph as a script sees it
// ---------------------------------------------------------------------------------------------

std::string quote(const std::string& text) {
  // std::quoted puts a backslash before quotes and backslashes inside the text, so the end of a
  // printed value is unmistakable.
  std::ostringstream out;
  out << std::quoted(text);
  return out.str();
}

// Default stream formatting drops trailing zeros and keeps six significant digits, so 2.50 prints
// as "2.5"; std::to_string would print "2.500000".
std::string number(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// NAME[/child...] in the running scene; nullptr with what was found instead.
Node* resolve(const std::string& path, std::string* found) {
  return findNode(sceneManager().runningScene(), path, found);
}

// Why a node that is shown hidden is: itself, or the nearest hidden ancestor.
std::string hiddenReason(const Node* node) {
  // The node's own flag is tested first, then its ancestors from the nearest up, so the message
  // names the closest node that has to be shown. With nothing hidden on the way it answers
  // "visible", which holds() uses as the found state.
  if (!node->isVisible()) return "hidden";
  for (const Node* n = node->parent(); n; n = n->parent()) {
    if (!n->isVisible()) return "hidden (inside hidden " + pathOf(n) + ")";
  }
  return "visible";
}

// (X, Y, W, H): left, bottom, width, height.
std::string rectText(const Rect& r) {
  return "(" + number(r.minX()) + ", " + number(r.minY()) + ", " + number(r.size.width) + ", " +
         number(r.size.height) + ")";
}

void dumpNode(std::ostream& out, const Node* node, int depth) {
  out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << node->kindName() << ' '
      << quote(node->dumpName());
  out << (node->isVisible() ? " visible" : " hidden");
  if (const auto enabled = node->automationEnabled()) out << (*enabled ? " enabled" : " disabled");
  // As the screen shows it: a password box shows its dots, never the password.
  if (const auto text = node->shownText()) out << " text=" << quote(*text);
  out << " at (" << number(node->position().x) << ", " << number(node->position().y) << ")";
  if (const auto& dock = node->dock()) out << " docked " << dock->name();
  // Where a finger reaches it, where that is more than its box (it is drawn smaller than a
  // finger on this screen).
  const Rect box = node->worldBoundingBox();
  if (node->takesClicks() || node->takesFocus()) {
    const Rect touch = node->touchArea();
    if (!(touch == box)) out << " touch " << rectText(touch);
  }
  // Where it lies in the scene, so that a script can check a layout against the visible area.
  out << " box " << rectText(box);
  out << "\n";
  for (const auto& child : node->children()) dumpNode(out, child.get(), depth + 1);
}

void dumpGraph(std::ostream& out) {
  SceneManager& manager = sceneManager();
  Scene* scene = manager.runningScene();
  if (!scene) {
    out << "(no running scene)\n";
    return;
  }
  // What the frame shows of the scene, in its coordinates, and how many pixels a unit takes.
  out << "scene " << scene->className() << " visible " << rectText(manager.visibleRectOf(scene))
      << " scale " << number(manager.scaleOf(scene))
      << (manager.inTransition() ? " (in a transition)" : "") << "\n";
  for (const auto& child : scene->children()) dumpNode(out, child.get(), 1);
}

// ---------------------------------------------------------------------------------------------
// Expectations
// ---------------------------------------------------------------------------------------------

std::string describe(const Expectation& e) {
  // The phrases are written to follow "expected" in the message that fail() prints. A new kind
  // needs a case here and one in holds().
  switch (e.kind) {
    case Expectation::SceneClass:
      return "scene " + e.subject;
    case Expectation::Text:
      return "text of " + e.subject + " to be " + quote(e.text);
    case Expectation::Visible:
      return e.subject + " visible";
    case Expectation::Hidden:
      return e.subject + " hidden";
    case Expectation::Enabled:
      return e.subject + " enabled";
    case Expectation::Disabled:
      return e.subject + " disabled";
    case Expectation::Value:
      return "value " + e.subject + " to be " + quote(e.text);
    case Expectation::Count:
      return e.subject + " to have " + std::to_string(e.count) + " children";
  }
  return "";
}

// True when the expectation holds; else what was found instead.
bool holds(const Expectation& e, std::string* found) {
  SceneManager& manager = sceneManager();
  if (e.kind == Expectation::SceneClass) {
    Scene* scene = manager.runningScene();
    if (!scene) {
      *found = "no running scene";
      return false;
    }
    // A scene does not count as reached until its transition is over, so after "until 5 expect
    // scene Menu" passes, a click is not refused for a transition still running.
    if (manager.inTransition()) {
      *found = scene->className() + " in a transition";
      return false;
    }
    *found = scene->className();
    return *found == e.subject;
  }
  if (e.kind == Expectation::Value) {
    Scene* scene = manager.runningScene();
    if (!scene) {
      *found = "no running scene";
      return false;
    }
    // An unpublished key and an empty value are different: the first fails whatever was expected,
    // the second matches an expectation with empty text.
    std::optional<std::string> value = scene->automationValue(e.subject);
    if (!value) {
      *found = scene->className() + " publishing no value " + e.subject;
      return false;
    }
    *found = quote(*value);
    return *value == e.text;
  }
  Node* node = resolve(e.subject, found);
  // A missing or ambiguous node fails every node expectation, Hidden included: "expect hidden
  // menu" needs a menu that exists. The reason is already in found.
  if (!node) return false;
  switch (e.kind) {
    case Expectation::Text: {
      const auto text = node->automationText();
      if (!text) {
        *found = std::string("a ") + node->kindName() + ", which has no text";
        return false;
      }
      if (*text == e.text) return true;
      // The comparison uses the real text, but for a node that hides its text the found part gives
      // only a size, which keeps the content out of the output.
      if (node->hidesText())
        *found = "a password of " + std::to_string(node->shownText().value_or("").size()) +
                 " bytes shown as dots";
      else
        *found = quote(*text);
      return false;
    }
    case Expectation::Visible:
    case Expectation::Hidden: {
      const bool shown = node->isVisibleInTree();
      *found = hiddenReason(node);
      // One comparison serves both kinds: a shown node gives true == true for Visible and true ==
      // false for Hidden.
      return shown == (e.kind == Expectation::Visible);
    }
    case Expectation::Enabled:
    case Expectation::Disabled: {
      const auto enabled = node->automationEnabled();
      if (!enabled) {
        *found = std::string("a ") + node->kindName() + ", which has no enabled state";
        return false;
      }
      *found = *enabled ? "enabled" : "disabled";
      return *enabled == (e.kind == Expectation::Enabled);
    }
    case Expectation::Count: {
      // For a widget with items, the items are counted and not the widget's own internal children,
      // which matches how childNamed looks them up.
      const Node* parent = node->itemParent();
      const long n = static_cast<long>(parent->children().size());
      *found = std::to_string(n) + (n == 1 ? " child" : " children");
      return n == e.count;
    }
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Running
// ---------------------------------------------------------------------------------------------

ScriptRunner::ScriptRunner(std::ostream& out, bool realtime) : out_(out), realtime_(realtime) {}

// Returns 2 when the file cannot be opened or read, the same code that runText gives for a script
// that does not parse, so 1 is left for a script that ran and failed.
int ScriptRunner::runFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    out_ << path << ": cannot read the script: " << std::strerror(errno) << std::endl;
    return 2;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    out_ << path << ": cannot read the script" << std::endl;
    return 2;
  }
  return runText(text.str(), path);
}

// Returns 0 when every command passed, 1 at the first that failed, and 2 when a line does not
// parse, in which case no command has run. An empty script passes.
int ScriptRunner::runText(const std::string& text, const std::string& sourceName) {
  // The whole script is checked before it starts, so that a typo near the end does not cost
  // a long run.
  std::vector<Command> commands;
  std::string_view all = text;
  int lineNumber = 0;
  while (true) {
    ++lineNumber;
    std::size_t eol = all.find('\n');
    std::string_view line = all.substr(0, eol);
    // The last line may have no '\n'. Then eol is npos and the whole rest is consumed; eol + 1
    // would wrap to 0, remove nothing and loop for ever.
    all.remove_prefix(eol == std::string_view::npos ? all.size() : eol + 1);
    std::string error;
    if (!parseLine(line, &commands, lineNumber, &error)) {
      out_ << sourceName << ":" << lineNumber << ": " << error << std::endl;
      return 2;
    }
    if (all.empty()) break;
  }

  // Returns the exit code for a failed run, so that a command can report and leave with one
  // return. The dump shows the graph as it was at the failure, before anything else runs.
  auto fail = [&](const Command& c, const std::string& expected, const std::string& found) {
    out_ << sourceName << ":" << c.line << ": expected " << expected << ", found " << found << "\n";
    dumpGraph(out_);
    out_.flush();
    return 1;
  };

  SceneManager& manager = sceneManager();
  // The line of the command after which the main loop was first seen ended. Lines count from 1, so
  // 0 means that it has not been seen to end during this script.
  int endedAt = 0;
  for (const Command& c : commands) {
    // Checked before each command and not after the last one, so a script may finish with the
    // command that closes the app and still pass.
    if (manager.isEnded()) {
      return fail(c, "the app to be running",
                  endedAt ? "that the main loop ended at line " + std::to_string(endedAt)
                          : std::string("that the main loop had ended"));
    }
    std::string found;
    switch (c.op) {
      case Command::Wait:
        // The result is not used: a wait does not fail by itself, and if the main loop ended
        // meanwhile the next command reports it.
        advanceUntil(c.seconds, nullptr, realtime_);
        break;
      case Command::Click: {
        Node* node = resolve(c.name, &found);
        if (!node) return fail(c, "a button " + c.name, found);
        if (!node->takesClicks())
          return fail(c, "a button " + c.name, std::string("a ") + node->kindName());
        Node* button = node;
        // A node that reports no enabled state counts as enabled. This and the checks below each
        // name their own obstacle, so a click that could not work fails here with a reason and not
        // later at some expectation.
        if (!button->automationEnabled().value_or(true))
          return fail(c, "to click " + c.name, "it disabled");
        if (!button->isVisibleInTree())
          return fail(c, "to click " + c.name, "it " + hiddenReason(button));
        if (manager.inTransition())
          return fail(c, "to click " + c.name, "a scene transition running");
        if (!button->canTakeTouches())
          return fail(c, "to click " + c.name, "that it takes no touches (blocked)");
        // Called on the node itself, with no touch position involved, so the checks above stand in
        // for what a real touch would run into.
        button->click();
        break;
      }
      case Command::TapPoint:
        touches().tap(c.point);
        break;
      case Command::TapName: {
        Node* node = resolve(c.name, &found);
        if (!node) return fail(c, "a node " + c.name + " to tap", found);
        // The tap goes to the centre of the box as a touch at a point. Unlike click, it does not
        // check whether the node is visible, enabled or able to take touches.
        const Rect box = node->worldBoundingBox();
        touches().tap(Vec2(box.midX(), box.midY()));
        break;
      }
      case Command::Key:
        pressKey(c.key);
        break;
      case Command::Type: {
        Node* node = resolve(c.name, &found);
        if (!node) return fail(c, "an edit box " + c.name, found);
        if (!node->takesTypedText())
          return fail(c, "an edit box " + c.name, std::string("a ") + node->kindName());
        if (!node->automationEnabled().value_or(true))
          return fail(c, "to type into " + c.name, "it disabled");
        if (!node->isVisibleInTree())
          return fail(c, "to type into " + c.name, "it " + hiddenReason(node));
        node->typeText(c.text);
        break;
      }
      case Command::Expect:
        if (!holds(c.expectation, &found)) return fail(c, describe(c.expectation), found);
        break;
      case Command::Until: {
        if (!advanceUntil(
                c.seconds, [&] { return holds(c.expectation, &found); }, realtime_)) {
          // Evaluated once more only to bring found up to date for the message; the result is
          // ignored, and the command fails because the wait has already given up.
          holds(c.expectation, &found);
          return fail(c, describe(c.expectation) + " within " + number(c.seconds) + " s", found);
        }
        break;
      }
      case Command::Dump:
        dumpGraph(out_);
        out_.flush();
        break;
      case Command::Shot: {
        Backend* b = backend();
        // This text stands when there is no backend, because || then skips the call; otherwise
        // saveScreenshot gets the string to put its own reason in.
        std::string error = "there is no backend";
        if (!b || !b->saveScreenshot(c.name, &error))
          return fail(c, "a screenshot in " + c.name, error);
        break;
      }
      case Command::Echo:
        out_ << c.text << std::endl;
        break;
    }
    // Only the first time is recorded, so the message points at the command that ended the loop.
    if (manager.isEnded() && !endedAt) endedAt = c.line;
  }
  return 0;
}

}  // namespace engine
