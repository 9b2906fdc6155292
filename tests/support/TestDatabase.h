#pragma once
// The database a server test runs on, for tests parameterised over both stores: a SQLite file
// in a temporary folder of its own, or a fresh database on the PostgreSQL server that this
// test program shares between its tests (PostgresServer::shared()). A suite runs on both with
//
//   class MyTest : public ::testing::TestWithParam<velmora::test::StoreKind> {...};
//   VELMORA_ON_EVERY_STORE(MyTest);
//
// which names the cases ".../Sqlite" and ".../Postgres"; CTest runs the PostgreSQL cases of a
// program together, in a few processes, so that one server serves many tests.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "support/TempDir.h"

namespace velmora::test {

enum class StoreKind { Sqlite, Postgres };

class TestDatabase {
 public:
  explicit TestDatabase(StoreKind kind);
  StoreKind kind() const { return kind_; }
  // What --db takes: the file's path, or the database's connection URI.
  const std::string& location() const { return location_; }
  // A folder for whatever else the test keeps next to its database (a secret file, logs).
  const TempDir& folder() const { return folder_; }

 private:
  StoreKind kind_;
  TempDir folder_;
  std::string location_;
};

std::string storeKindName(const ::testing::TestParamInfo<StoreKind>& info);
// How GoogleTest (and so CTest's list of cases) shows the parameter.
void PrintTo(StoreKind kind, std::ostream* out);

}  // namespace velmora::test

#define VELMORA_ON_EVERY_STORE(Suite)                                                              \
  INSTANTIATE_TEST_SUITE_P(                                                                        \
      Stores, Suite,                                                                               \
      ::testing::Values(::velmora::test::StoreKind::Sqlite, ::velmora::test::StoreKind::Postgres), \
      ::velmora::test::storeKindName)
