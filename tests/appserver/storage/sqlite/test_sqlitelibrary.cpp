// The check that Qt's SQLite driver runs on the library the server links, whose
// C API reads the driver's connection.
#include "appserver/storage/sqlite/sqlitelibrary.h"

#include <gtest/gtest.h>

namespace {

using namespace tavrel;

// Checks the verdict of SqliteLibraryMismatch twice: here on what the running process reports, and
// below on hand-made values that need no second library. An empty string accepts the pair, and any
// other text is the reason for refusing.
TEST(SqliteLibrary, TheDriverHereRunsOnTheProgramsOwnLibrary) {
  const TSqliteLibrary program = ProgramSqlite();
  const TSqliteDriverView driver = InspectSqliteDriver();
  EXPECT_EQ(program.Version, driver.Library.Version);
  EXPECT_EQ(program.SourceId, driver.Library.SourceId);
  EXPECT_TRUE(driver.SharesLibrary);
  EXPECT_TRUE(driver.HandleUsable);
  // Qt treats a null and an empty QString as equal, so either passes as acceptance.
  EXPECT_EQ(QString(), SqliteLibraryMismatch(program, driver));
}

TEST(SqliteLibrary, AnyDifferenceRefusesTheStartWithItsReason) {
  const TSqliteLibrary program{"3.40.1",
                               "2022-12-28 14:03:47 df5c253c0b3dd24916e4ec7cf77d3db5294cc9fd45ae7b9c5e82ad8197f3alt1"};
  const TSqliteLibrary other{"3.45.1",
                             "2024-01-30 16:01:20 e876e51a0ed5c5b3126f52e532044363a014bc594cfefa87ffb5b82257cc467a"};
  struct Case {
    const char* What;
    // Filled in the order library, SharesLibrary, HandleUsable: {program, true, false} is a shared
    // library whose connection handle cannot be used.
    TSqliteDriverView Driver;
    const char* Reason;  // empty: accepted
  };
  // Equal versions are not enough: 3.40.1 with another SourceId is refused, and so is an identical
  // library that is not shared.
  const Case cases[] = {
      {"one library", {program, true, true}, ""},
      {"another version",
       {other, true, true},
       "Драйвер Qt QSQLITE работает на другой библиотеке SQLite (3.45.1, 2024-01-30 16:01:20 e876e51a"},
      {"another build of the version", {{program.Version, other.SourceId}, true, true}, "(3.40.1, 2024-01-30"},
      {"a second copy of the same library",
       {program, false, false},
       "Драйвер Qt QSQLITE работает на своей копии библиотеки SQLite 3.40.1, а не на библиотеке сервера"},
      {"a handle the program cannot use",
       {program, true, false},
       "Соединение драйвера Qt QSQLITE недоступно через библиотеку SQLite сервера"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const QString reason = SqliteLibraryMismatch(program, c.Driver);
    // Acceptance needs its own exact comparison, since contains() with an empty string is true for
    // whatever text came back.
    if (*c.Reason == 0) {
      EXPECT_EQ(QString(), reason);
      continue;
    }
    EXPECT_TRUE(reason.contains(QString::fromUtf8(c.Reason))) << reason.toStdString();
    EXPECT_TRUE(reason.endsWith(QStringLiteral("запуск невозможен"))) << reason.toStdString();
  }
}

}  // namespace
