// Fuzzes the reading of the settings file: any text in settings.json must load (as empty when
// it is damaged), and every value read from it must survive a write and a second reading with
// its type, as the game's settings do across restarts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/platform/Settings.h"
#include "fuzz/support/ScratchFolder.h"

namespace {

// The online settings the game reads, and two names the seeds use for other types.
const char* const kKeys[] = {"delayLoadOpponentList",
                             "delayStateWaitingOpponent",
                             "delay4MyTimer",
                             "delay4OpponentTimer",
                             "myTimerLimit",
                             "opponentTimerLimit",
                             "nickname",
                             "text",
                             ""};

[[noreturn]] void finding(const char* what, const char* key) {
  std::fprintf(stderr, "%s (key \"%s\")\n", what, key);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = velmora::fuzz::scratchFolder() / "settings.json";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  engine::Settings settings(file);
  // A write saves every value read, then a second store reads them back from the file.
  settings.setString("fuzzMarker", "written");
  engine::Settings again(file);
  if (again.getString("fuzzMarker") != "written")
    finding("a value written is not read back", "fuzzMarker");
  for (const char* key : kKeys) {
    if (settings.has(key) != again.has(key)) finding("a value is lost or made up by a write", key);
    if (settings.getString(key, "\x01") != again.getString(key, "\x01"))
      finding("a string changes across a write", key);
    if (settings.getInteger(key, -7) != again.getInteger(key, -7))
      finding("an integer changes across a write", key);
    float before = settings.getFloat(key, -7.5f);
    float after = again.getFloat(key, -7.5f);
    if (!(before == after) && !(before != before && after != after))
      finding("a float changes across a write", key);
  }
  return 0;
}
