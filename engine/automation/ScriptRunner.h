#pragma once
// Runs an automation script against the running scene on a simulated (or, with --realtime,
// the wall) clock. One command a line; a line whose first word starts with '#' is a comment,
// and in a command without TEXT a word starting with '#' starts a trailing comment (TEXT is
// the rest of the line as it stands). NAME is a node name found anywhere in the running scene
// (it must be unique), optionally followed by /child/... for direct children (of a scroll
// view: its items), e.g. elementButton4/xSprite. The whole script is checked before its first
// command runs. docs/automation.md is the user's guide.
//
//   wait SECONDS                 advance the clock
//   click NAME                   click a button (an error if it is disabled or hidden)
//   tap X Y | tap NAME           touch down and up at design coordinates, or at a node's centre
//   key KEY                      press a key: 1..9, escape, enter, tab, backspace
//   type NAME TEXT               set an edit box's text (the rest of the line)
//   expect scene CLASS           the running scene's class, once no transition runs
//   expect text NAME TEXT
//   expect visible NAME | expect hidden NAME
//   expect enabled NAME | expect disabled NAME
//   expect value KEY VALUE       a value the running scene publishes for automation
//   expect count NAME N          NAME has N direct children (a scroll view: its items)
//   until SECONDS EXPECTATION    advance until the expectation holds, failing after SECONDS
//   dump                         print the visible area, the scale and the scene graph as an
//                                indented tree, each node with its box in the scene
//   shot FILE                    save a screenshot (the desktop backend only)
//   echo TEXT                    print TEXT (progress in long scripts)
//
// Exit status: 0 when every expectation held; 1 at the first that failed (with its line
// number, what was expected, what was found, and the dump), a click or typing the user could
// not have done (disabled, hidden, blocked, during a transition), or a command left after the
// main loop ended; 2 for a script error (unknown command or key, bad number, unreadable file).

#include <iosfwd>
#include <string>

namespace engine {

class ScriptRunner {
 public:
  // out receives dumps and failure reports.
  ScriptRunner(std::ostream& out, bool realtime);
  int runFile(const std::string& path);
  int runText(const std::string& text, const std::string& sourceName = "script");

 private:
  std::ostream& out_;
  bool realtime_;
};

}  // namespace engine
