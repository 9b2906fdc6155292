/*
 * Builds small networks by running the ip tool for each step and nft inside a node for each cut.
 * Steps that must succeed go through mustRun, which throws; probes and removals use run and
 * tolerate failure. Namespace names carry the process id and a lab number, which keeps labs apart
 * and lets a later process recognize leftovers. Nodes have to be added before they are entered,
 * cut or healed.
 */
#include "support/NetworkLab.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace velmora::test {

namespace {

constexpr const char* kNft = "/usr/sbin/nft";
// ip keeps one file here for each named namespace; removeAbandoned lists them and enter opens one.
const std::filesystem::path kNamespaces = "/run/netns";

// Runs ip (or, inside a namespace, anything) and returns its exit status and output.
std::pair<bool, std::string> run(const std::vector<std::string>& args) {
  TempDir dir("velmora-netlab");
  Subprocess::Options options;
  options.program = NetworkLab::kIp;
  options.args = args;
  options.outputFile = dir / "output";
  Subprocess process(options);
  std::optional<ExitStatus> status = process.wait(std::chrono::seconds(30));
  // A command still running after 30 seconds is killed and counts as failed, since it left no
  // status.
  if (!status) process.kill();
  return {status && status->exitedWith(0), process.output()};
}

void mustRun(const std::vector<std::string>& args) {
  auto [ok, output] = run(args);
  if (ok) return;
  std::string line = "ip";
  for (const std::string& arg : args) line += " " + arg;
  throw std::runtime_error("NetworkLab: `" + line + "` failed: " + output);
}

// Namespaces are named "vlab<pid>n<lab>-<node>"; those of a process that is gone are removed.
void removeAbandoned() {
  // "vlab4711n2-db" yields 4711, the process that made it.
  static const std::regex name(R"(vlab(\d+)n\d+-.*)");
  // With an error code, a folder that does not exist yet gives an empty loop instead of an
  // exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kNamespaces, error)) {
    std::smatch match;
    const std::string file = entry.path().filename().string();
    if (!std::regex_match(file, match, name)) continue;
    // Namespaces of living processes stay, this one's included, so test programs can run side by
    // side.
    if (std::filesystem::exists("/proc/" + match[1].str())) continue;
    run({"netns", "delete", file});
  }
}

// Named after the far node, so one node can hold several cuts at once and heal lifts just one of
// them.
std::string tableFor(const std::string& node) { return "velmora_cut_" + node; }

}  // namespace

std::optional<std::string> NetworkLab::unavailable() {
  if (::geteuid() != 0) return "needs root for network namespaces and nftables";
  if (!std::filesystem::exists(kIp)) return std::string(kIp) + " (iproute2) is not installed";
  if (!std::filesystem::exists(kNft))
    return std::string(kNft) + " (nftables) is not installed: run scripts/setup";
  // Lab number 0 is left to the probe, as real labs count from 1. The name still fits the pattern
  // of removeAbandoned, so a probe left behind is cleared as well.
  const std::string probe = "vlab" + std::to_string(::getpid()) + "n0-probe";
  auto [made, output] = run({"netns", "add", probe});
  if (!made) return "no network namespace can be made here: " + output;
  run({"netns", "delete", probe});
  return std::nullopt;
}

NetworkLab::NetworkLab() {
  static std::atomic<int> labs{0};
  prefix_ = "vlab" + std::to_string(::getpid()) + "n" + std::to_string(++labs) + "-";
  removeAbandoned();
  hub_ = namespaceName("hub");
  mustRun({"netns", "add", hub_});
  mustRun({"-n", hub_, "link", "set", "lo", "up"});
  mustRun({"-n", hub_, "link", "add", "br0", "type", "bridge"});
  mustRun({"-n", hub_, "link", "set", "br0", "up"});
}

NetworkLab::~NetworkLab() {
  // Deleting a namespace takes its end of the cable along, and with it the peer on the bridge.
  for (const Node& node : nodes_) run({"netns", "delete", node.namespaceName});
  run({"netns", "delete", hub_});
}

std::string NetworkLab::namespaceName(const std::string& suffix) const { return prefix_ + suffix; }

void NetworkLab::addNode(const std::string& name, const std::string& address) {
  Node node{name, namespaceName(name), address};
  mustRun({"netns", "add", node.namespaceName});
  // Recorded as soon as the namespace exists, so that the destructor removes it even if a later
  // step here throws.
  nodes_.push_back(node);
  // The first node gets v1, the second v2: short enough for Linux's limit of 15 characters on
  // interface names, whatever the node is called.
  const std::string port = "v" + std::to_string(nodes_.size());  // its end on the bridge
  // The far end is created directly inside the node's namespace, which is why every node can call
  // it eth0.
  mustRun({"-n", hub_, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns",
           node.namespaceName});
  mustRun({"-n", hub_, "link", "set", port, "master", "br0", "up"});
  mustRun({"-n", node.namespaceName, "link", "set", "lo", "up"});
  mustRun({"-n", node.namespaceName, "addr", "add", address + "/24", "dev", "eth0"});
  mustRun({"-n", node.namespaceName, "link", "set", "eth0", "up"});
}

// An unknown name throws, which covers every caller that looks a node up by name.
const NetworkLab::Node& NetworkLab::node(const std::string& name) const {
  for (const Node& node : nodes_)
    if (node.name == name) return node;
  throw std::invalid_argument("NetworkLab: no node " + name);
}

const std::string& NetworkLab::address(const std::string& name) const { return node(name).address; }

std::vector<std::string> NetworkLab::inNode(const std::string& name,
                                            const std::vector<std::string>& command) const {
  std::vector<std::string> args = {"netns", "exec", node(name).namespaceName};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

void NetworkLab::enter(const std::string& name) const {
  const std::filesystem::path file = kNamespaces / node(name).namespaceName;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("NetworkLab: cannot open " + file.string());
  // Only the calling thread moves, and nothing here moves it back; sockets it opened earlier stay
  // in their old namespace. The descriptor can be closed afterwards, as the thread itself holds
  // the namespace.
  const int entered = ::setns(fd, CLONE_NEWNET);
  ::close(fd);
  if (entered != 0) throw std::runtime_error("NetworkLab: cannot enter " + file.string());
}

void NetworkLab::cut(const std::string& name, const std::string& from, Cut how) {
  const std::string peer = address(from);
  TempDir dir("velmora-netlab");
  const std::filesystem::path rules = dir / "cut.nft";
  std::ofstream out(rules);
  out << "table inet " << tableFor(from) << " {\n";
  // The reset rule decides for TCP; the second rule drops whatever else the peer sends, such as
  // UDP or ping.
  if (how == Cut::Refuse) {
    // The resets leave through the output hook, so nothing may be dropped there.
    out << "  chain in { type filter hook input priority 0; ip saddr " << peer
        << " meta l4proto tcp reject with tcp reset; ip saddr " << peer << " drop; }\n";
  } else {
    out << "  chain in { type filter hook input priority 0; ip saddr " << peer << " drop; }\n"
        << "  chain out { type filter hook output priority 0; ip daddr " << peer << " drop; }\n";
  }
  out << "}\n";
  // Closed before nft runs, or the rules could still sit in the stream's buffer.
  out.close();
  mustRun(inNode(name, {kNft, "-f", rules.string()}));
}

void NetworkLab::heal(const std::string& name, const std::string& from) {
  // Takes the names in the same order as cut. Deleting the table removes its chains and rules
  // together, and throws when there is no such cut.
  mustRun(inNode(name, {kNft, "delete", "table", "inet", tableFor(from)}));
}

}  // namespace velmora::test
