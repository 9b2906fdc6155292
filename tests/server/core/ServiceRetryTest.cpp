// A move that loses a race with another transaction of the database (as another instance of
// a fleet would make it lose) is run again and answered as if nothing had happened.
#include "ServiceFixture.h"
#include "server/core/Service.h"
#include "support/PostgresServer.h"

namespace velmora::server::test {
namespace {

using ServiceRetryTest = TwoPlayersFixture;

TEST_P(ServiceRetryTest, AMoveThatMeetsASerializationFailureIsRunAgainAndAnswered200Once) {
  const std::int64_t game = startedGame(alice, bob);
  // The next move's insert fails once as a lost serialization race does; a sequence is outside
  // any transaction, so the run after it passes.
  velmora::test::PostgresServer::execute(
      databaseLocation(),
      "CREATE SEQUENCE lose_once;"
      "CREATE FUNCTION lose_once() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF nextval('lose_once') = 1 THEN RAISE EXCEPTION 'forced' USING ERRCODE = '40001'; "
      "END IF; RETURN NEW; END $$;"
      "CREATE TRIGGER lose_once BEFORE INSERT ON moves FOR EACH ROW EXECUTE FUNCTION lose_once()");
  auto r = move(alice, bob, game, 1, 1, 1);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(refusal(r), "");
  auto view = store().gameView(game).value();
  ASSERT_EQ(view.moves.size(), 1u) << "the move is recorded once";
  EXPECT_EQ(view.game.nextTurn, 2);
  EXPECT_EQ(refusal(move(bob, alice, game, 0, 0, 2)), "") << "the game goes on";
}

INSTANTIATE_TEST_SUITE_P(Stores, ServiceRetryTest, ::testing::Values(velmora::test::StoreKind::Postgres),
                         velmora::test::storeKindName);

}  // namespace
}  // namespace velmora::server::test
