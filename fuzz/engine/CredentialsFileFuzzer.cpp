// Fuzzes the reading of the credentials file (the store used where no Secret Service answers):
// any text in the file must read as entries or as empty, never crash, and a password stored
// over it must be read back as stored while the other entries keep their values.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "engine/platform/CredentialStore.h"
#include "fuzz/support/ScratchFolder.h"

namespace {

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("VELMORA_CREDENTIALS", "file", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& folder = velmora::fuzz::scratchFolder();
  {
    std::ofstream out(folder / "credentials", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  engine::CredentialStore store(folder);
  if (store.backendName() != "file") finding("the file store was not chosen");
  std::optional<std::string> other = store.get("other");
  store.get("password");
  if (!store.set("password", "a stored \"secret\"\n")) finding("storing a password failed");
  engine::CredentialStore again(folder);
  if (again.get("password") != std::optional<std::string>("a stored \"secret\"\n"))
    finding("a stored password is not read back");
  if (again.get("other") != other) finding("storing a password changed another entry");
  return 0;
}
