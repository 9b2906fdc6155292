#pragma once
// A small network of Linux network namespaces for tests that cut links between processes:
// every node is a namespace of its own with one address on a shared bridge (which lives in a
// namespace of its own too, so nothing of the machine's own network is touched), a process is
// started inside a node through `ip netns exec`, a test thread enters a node to open its
// connections from there, and nftables in a node drops everything to and from another node's
// address, one link at a time, until the link is healed. Everything is removed when the
// object goes, and namespaces left by a test process that died are removed by the next one.
//
//   if (auto why = velmora::test::NetworkLab::unavailable()) GTEST_SKIP() << *why;
//   velmora::test::NetworkLab lab;
//   lab.addNode("db", "10.77.0.2");
//   lab.addNode("app", "10.77.0.11");
//   Subprocess::Options o; o.program = "/usr/sbin/ip"; o.args = lab.inNode("app", {server...});
//   lab.cut("app", "db");   ...   lab.heal("app", "db");
//
// It needs root (CAP_NET_ADMIN and CAP_SYS_ADMIN), iproute2 and nftables.

#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

class NetworkLab {
 public:
  // Why namespaces cannot be used here (not root, a tool missing, no namespace could be
  // made), or std::nullopt when they can.
  static std::optional<std::string> unavailable();

  NetworkLab();  // the bridge's namespace; throws std::runtime_error when it cannot be made
  ~NetworkLab();
  NetworkLab(const NetworkLab&) = delete;
  NetworkLab& operator=(const NetworkLab&) = delete;

  // A namespace with loopback and one address (a /24 on the bridge).
  void addNode(const std::string& node, const std::string& address);
  const std::string& address(const std::string& node) const;
  // The arguments of /usr/sbin/ip that run the command inside the node.
  std::vector<std::string> inNode(const std::string& node, const std::vector<std::string>& command) const;
  static constexpr const char* kIp = "/usr/sbin/ip";
  // Moves the calling thread into the node's namespace: sockets it opens from now on are the
  // node's. Throws when it cannot.
  void enter(const std::string& node) const;

  // Cuts the link between the two nodes at the first node. Drop: every packet either way is
  // lost, as with a dead cable (connections hang until their time-outs). Refuse: the first
  // node answers every TCP packet from the other with a reset, as a host whose server is gone
  // does (the other's connections fail at once).
  enum class Cut { Drop, Refuse };
  void cut(const std::string& node, const std::string& from, Cut how = Cut::Drop);
  void heal(const std::string& node, const std::string& from);

 private:
  struct Node {
    std::string name;       // the test's name for it
    std::string namespaceName;
    std::string address;
  };
  const Node& node(const std::string& name) const;
  std::string namespaceName(const std::string& suffix) const;

  std::string prefix_;
  std::string hub_;
  std::vector<Node> nodes_;
};

}  // namespace velmora::test
