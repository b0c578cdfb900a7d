/*
 * Feeds SQL texts to ORA_BindMarkers with a count of binds and compares the marker numbers it
 * returns, in order of appearance and with repeats kept, with the expected list.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "drivers/oracle/ORA_BindScan.h"

namespace {

struct ScanCase {
  const char* text;
  std::uint32_t count;
  std::vector<std::uint32_t> found;
};

TEST(OracleBindScan, TakesOnlyColonsWithADigitOutsideQuotesAndComments) {
  // A marker counts when its number lies between 1 and the count: with a count of 2, :0 and :3
  // both drop out.
  const ScanCase cases[] = {
      {"update t set a = :1 where b = :2", 2, {1, 2}},
      {"select :1, :1 from t", 1, {1, 1}},
      {"select ':1', \":2\" from t where x = :3", 3, {3}},
      {"select 'it''s :1' from t where x = :2", 2, {2}},
      {"select 1 -- :1 here\n from t where x = :2", 2, {2}},
      {"select /* :1 */ :2 from t", 2, {2}},
      {"select /* never closed :1", 1, {}},
      {"select 'never closed :1", 1, {}},
      {"select : 1, :+1, :-1, :0, :3 from t", 2, {}},
      {"select :12 from t", 12, {12}},
      {"select :99999999999999999999 from t", 5, {}},
      {"x = :", 1, {}},
      {"a::1", 1, {1}},
  };
  for (const ScanCase& c : cases) {
    EXPECT_EQ(ORA_BindMarkers(c.text, std::strlen(c.text), c.count), c.found) << c.text;
  }
}

}  // namespace
