// The client dataset: open and fields, navigation, editing, hooks, sorting and
// the notifications that data-aware controls follow.

#include "tests/platform/data/engine_support.h"

#include <gtest/gtest.h>
#include <numeric>

namespace {

// Builds the document list that the opening tests share: a key, a required labelled number, a
// read-only date, a hidden text and a money total. The ids run 1, 2, 3 in delivered order, but
// neither the numbers nor the dates do, and records 2 and 3 share a date. An index on DOC_DATE
// thus needs a second field to tell them apart, and a sorted result can't be mistaken for the
// delivered one.
TDataPacket DocList() {
  TDataPacket packet;
  packet.Fields = {
      TFieldDef{.Name = "DOC_ID",
                .DataType = TFieldType::Integer,
                .ProviderFlags = TProviderFlags(TProviderFlag::InWhere) | TProviderFlag::InKey},
      TFieldDef{
          .Name = "DOC_NUM", .DataType = TFieldType::String, .Size = 40, .Required = true, .DisplayLabel = "Номер"},
      TFieldDef{.Name = "DOC_DATE", .DataType = TFieldType::Date, .ReadOnly = true},
      TFieldDef{.Name = "SECRET", .DataType = TFieldType::String, .Size = 5, .Hidden = true},
      TFieldDef{.Name = "TOTAL", .DataType = TFieldType::Currency},
  };
  // The values must stand in the order of packet.Fields, since a row has no names of its own. The
  // fourth one, SECRET, is null in each row, which the tests use to read a null from a hidden
  // field.
  const auto row = [](int id, const char* num, QDate d, Currency total) {
    return TRow{Variant(id), Variant(num), Variant(d), Variant(), Variant(total)};
  };
  // Currency raw units are ten-thousandths, so FromRaw(15000) is 1.5 while FromUnits(5) is 5. The
  // negative total in the last row keeps the sign in play.
  packet.Rows = {row(1, "B-2", QDate(2024, 3, 2), Currency::FromUnits(5)),
                 row(2, "A-1", QDate(2024, 3, 1), Currency::FromRaw(15000)),
                 row(3, "C-3", QDate(2024, 3, 1), Currency::FromUnits(-1))};
  return packet;
}

// The fixture has already opened the dataset, so each check reads what Open built from the packet
// alone: no field is declared beforehand. Each field property is compared with the TFieldDef it
// came from.
TEST(DataSetOpen, BuildsFieldsFromThePacketAndMakesTheFirstRowCurrent) {
  TFixture f(DocList());
  // Adding a parameter to an open dataset must not fetch again, hence the single GetRecords call
  // expected next.
  f.Ds.Params().CreateParam(TFieldType::DateTime, "FromDate");
  EXPECT_EQ(f.Server.GetCalls, 1);
  EXPECT_EQ(f.Ds.Dump(), "browse; 3 rows; log: empty");
  ASSERT_EQ(f.Ds.FieldCount(), 5);
  QStringList names;
  for (int i = 0; i < f.Ds.FieldCount(); ++i) names << f.Ds.Fields(i)->FieldName();
  EXPECT_EQ(names.join(','), "DOC_ID,DOC_NUM,DOC_DATE,SECRET,TOTAL");
  // Asked for in lower case on purpose: field names are matched without regard to case.
  TField* num = f.Ds.FieldByName("doc_num");
  EXPECT_EQ(num->DataType(), TFieldType::String);
  EXPECT_EQ(num->Size(), 40);
  EXPECT_TRUE(num->Required());
  EXPECT_EQ(num->DisplayName(), "Номер");
  EXPECT_TRUE(f.Ds.FieldByName("DOC_DATE")->ReadOnly());
  EXPECT_FALSE(f.Ds.FieldByName("SECRET")->Visible());
  EXPECT_TRUE(f.Ds.FieldByName("TOTAL")->Visible());
  EXPECT_EQ(f.Ds.FieldByName("DOC_ID")->ProviderFlags(), TProviderFlags(TProviderFlag::InWhere) | TProviderFlag::InKey);
  // RecNo counts from 1, while the rows in notifications and in ValueAt count from 0.
  EXPECT_EQ(f.Ds.RecNo(), 1);
  EXPECT_EQ(f.Ds.FieldByName("DOC_ID")->AsInteger(), 1);
  EXPECT_EQ(f.Ds.FieldByName("DOC_DATE")->Value().AsDate(), QDate(2024, 3, 2));
  EXPECT_EQ(f.Ds.FieldByName("TOTAL")->AsCurrency(), Currency::FromUnits(5));
  EXPECT_TRUE(f.Ds.FieldByName("SECRET")->IsNull());
}

// The parameters are created before Open and captured by the server in LastParams. They must
// arrive as name and value pairs in the order they were created, because a provider may match them
// by position.
TEST(DataSetOpen, SendsTheParameterValuesInDeclarationOrder) {
  TMemoryServer server;
  server.Packet = DocList();
  TClientDataSet ds("cdsDocList");
  ds.SetRemoteServer(&server);
  // SetAsDate drops the time of day: 45000.75 is sent as day 45000 and 45007.2 as day 45007. Both
  // fractions are there so that a value passed through unchanged would fail the comparison.
  ds.Params().CreateParam(TFieldType::DateTime, "FromDate").SetAsDate(TDateTime(45000.75));
  ds.Params().CreateParam(TFieldType::DateTime, "ToDate").SetAsDate(TDateTime(45007.2));
  ds.Open();
  ASSERT_EQ(server.LastParams.size(), 2u);
  EXPECT_EQ(server.LastParams[0].first, "FromDate");
  EXPECT_EQ(server.LastParams[0].second, Variant(TDateTime(45000).ToDate()));
  EXPECT_EQ(server.LastParams[1].second, Variant(TDateTime(45007).ToDate()));
  // An unknown name throws; it neither yields an empty parameter nor creates one.
  EXPECT_THROW(ds.Params().ParamByName("Nope"), EDatabaseError);
}

// Each case prepares a closed dataset in its own way, then Open must throw the given text and
// leave nothing half open. The preparation runs outside the try block, so setting null data, an
// index with a missing field or an unmatched declared field must be accepted at first and reported
// by Open.
TEST(DataSetOpen, FailuresLeaveItClosedWithTheirTexts) {
  struct Case {
    const char* name;
    std::function<void(TClientDataSet&, TMemoryServer&)> setUp;
    QString message;
  } cases[] = {
      {"no provider, no data", [](TClientDataSet&, TMemoryServer&) {}, "cdsX: Missing data provider or data packet"},
      {"null data", [](TClientDataSet& ds, TMemoryServer&) { ds.SetData(Variant()); },
       "cdsX: Missing data provider or data packet"},
      {"index names a missing field",
       [](TClientDataSet& ds, TMemoryServer& s) {
         ds.SetRemoteServer(&s);
         ds.SetIndexFieldNames("DOC_NUM;SenderName");
       },
       "cdsX: Поле 'SenderName' не найдено"},
      {"declared field missing",
       [](TClientDataSet& ds, TMemoryServer& s) {
         ds.SetRemoteServer(&s);
         ds.AddField(TFieldDef{.Name = "FROM_ID", .DataType = TFieldType::Integer});
       },
       "cdsX: Поле 'FROM_ID' не найдено"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryServer server;
    server.Packet = DocList();
    TClientDataSet ds("cdsX");
    // Attached before the preparation, so that notifications sent by SetData or by the failing
    // Open are recorded from the first one on.
    TRecorder rec(&ds);
    c.setUp(ds, server);
    try {
      ds.Open();
      // ADD_FAILURE goes on to the checks below and to the next case, whereas FAIL would return
      // from the whole test.
      ADD_FAILURE() << "opened";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_FALSE(ds.Active());
    EXPECT_EQ(ds.RecordCount(), 0);
    // If the reset was announced before the failure was found, it must still be completed: a view
    // told "about-reset" waits for the matching "reset".
    EXPECT_TRUE(TRecorder::Paired(rec.Events)) << rec.Events.join(" | ").toStdString();
  }
}

// Data can come straight from a packet wrapped in a Variant, with no server at all. The index set
// beforehand is applied as the packet loads, so rows delivered as 1, 2 come out as 2, 1 by NAME.
TEST(DataSetOpen, SetDataReplacesContentsAndRefusesWhatIsNotAPacket) {
  TClientDataSet ds("cdsInOutRes");
  ds.SetIndexFieldNames("NAME");
  ds.SetData(Variant(std::make_shared<const TDataPacket>(People({{1, "b"}, {2, "a"}}))));
  EXPECT_TRUE(ds.Active());
  EXPECT_EQ(Column(ds, "ID"), "2,1");
  try {
    // A value of another type is an error, unlike the packet without fields further down, which is
    // accepted and leaves the dataset inactive.
    ds.SetData(Variant(42));
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Invalid data packet");
  }
  ds.SetData(Variant(std::make_shared<const TDataPacket>(TDataPacket())));
  EXPECT_FALSE(ds.Active());  // a packet without fields does not open
  // Loading goes on working after both the refusal and the empty packet; the former contents are
  // replaced, not added to.
  ds.SetData(Variant(std::make_shared<const TDataPacket>(People({{7, "x"}}))));
  EXPECT_EQ(Column(ds, "ID"), "7");
  ds.Close();
  // Closing discards the data: there is nothing left to open.
  EXPECT_THROW(ds.Open(), EDatabaseError);
}

// Checks the two loops that calling code is built on, then positioning by number, by distance and
// by value.
TEST(DataSetNavigation, WalksForwardBackwardAndLocates) {
  TFixture f(People({{1, "a"}, {2, "b"}, {3, "c"}}));
  QStringList seen;
  // Eof turns true when Next finds no further row, not on arriving at the last one. That is why
  // "c" is still visited and why RecNo stays 3 after the loop. Last, Prior and Bof mirror this in
  // the loop below.
  for (f.Ds.First(); !f.Ds.Eof(); f.Ds.Next()) seen << f.Ds.FieldByName("NAME")->AsString();
  EXPECT_EQ(seen.join(""), "abc");
  EXPECT_EQ(f.Ds.RecNo(), 3);
  seen.clear();
  for (f.Ds.Last(); !f.Ds.Bof(); f.Ds.Prior()) seen << f.Ds.FieldByName("NAME")->AsString();
  EXPECT_EQ(seen.join(""), "cba");
  f.Ds.SetRecNo(2);
  EXPECT_EQ(f.Ds.FieldByName("ID")->AsInteger(), 2);
  // A move past the end stops at the last record and sets Eof: from record 2, ten steps forward
  // end at record 3.
  f.Ds.MoveBy(10);
  EXPECT_TRUE(f.Ds.Eof());
  EXPECT_EQ(f.Ds.RecNo(), 3);
  EXPECT_TRUE(f.Ds.Locate("NAME", {Variant("a")}));
  EXPECT_EQ(f.Ds.RecNo(), 1);
  // The ID is given as a 64-bit value while the field holds a 32-bit one, so Locate has to compare
  // by value and not by type. The values are listed in the order of the names.
  EXPECT_TRUE(f.Ds.Locate("ID;NAME", {Variant(int64_t(3)), Variant("c")}));
  EXPECT_EQ(f.Ds.RecNo(), 3);
  // A search that finds nothing returns false and leaves the current record alone, but an unknown
  // field name is an error and throws.
  EXPECT_FALSE(f.Ds.Locate("NAME", {Variant("zz")}));
  EXPECT_EQ(f.Ds.RecNo(), 3);
  EXPECT_THROW(f.Ds.Locate("NOPE", {Variant(1)}), EDatabaseError);
}

// Both kinds of rowless dataset answer questions without throwing. Eof is true for each, so a loop
// over the rows doesn't run its body. The open one still has its fields, and they read as null
// because there is no current record.
TEST(DataSetNavigation, ClosedAndEmptyDataSetsHaveNoRows) {
  TClientDataSet closed("cdsA");
  EXPECT_EQ(closed.RecordCount(), 0);
  EXPECT_EQ(closed.RecNo(), 0);
  EXPECT_TRUE(closed.Eof());
  EXPECT_EQ(closed.ChangeCount(), 0);
  EXPECT_EQ(closed.Dump(), "inactive; 0 rows; log: empty");
  TFixture empty(People({}));
  EXPECT_TRUE(empty.Ds.IsEmpty());
  EXPECT_TRUE(empty.Ds.Eof() && empty.Ds.Bof());
  EXPECT_TRUE(empty.Ds.FieldByName("ID")->IsNull());
}

// Delete must refuse before it calls BeforeDelete, where an application would typically ask the
// user to confirm. One counting hook serves both datasets, and it must still be at 0 after both
// refusals.
TEST(DataSetDelete, RefusesClosedAndEmptyWithTheDataSetNameInFront) {
  TClientDataSet closed("cdsDocList");
  int asked = 0;
  closed.BeforeDelete = [&](TClientDataSet&) { ++asked; };
  try {
    closed.Delete();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "cdsDocList: Не могу произвести эту операцию - таблица закрыта");
  }
  TFixture empty(People({}));
  empty.Ds.BeforeDelete = closed.BeforeDelete;
  try {
    empty.Ds.Delete();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "cdsTest: Не могу произвести эту операцию - таблица пустая");
  }
  EXPECT_EQ(asked, 0);  // no question before the refusal
}

// A pending value is visible through ValueAt at once but reaches the change log at Post. The
// cancelled "bb" leaves no trace there: the log later shows 'b'->'zz', the value before the edit
// and the one posted.
TEST(DataSetEdit, PostStoresValuesAndCancelRestoresThem) {
  TFixture f(People({{1, "a"}, {2, "b"}}));
  f.Ds.Next();
  f.Ds.Edit();
  EXPECT_EQ(f.Ds.State(), TDataSetState::Edit);
  f.Ds.FieldByName("NAME")->SetAsString("bb");
  EXPECT_TRUE(f.Ds.Modified());
  EXPECT_EQ(Column(f.Ds, "NAME"), "a,bb");  // a grid shows the pending value
  f.Ds.Cancel();
  EXPECT_EQ(Column(f.Ds, "NAME"), "a,b");
  f.Ds.Edit();
  f.Ds.FieldByName("NAME")->SetValue(Variant("zz"));
  f.Ds.Post();
  EXPECT_EQ(f.Ds.Dump(), "browse; 2 rows; log: mod(2: NAME 'b'->'zz')");
  EXPECT_EQ(f.Ds.RecNo(), 2);
}

// Follows one value after another through a field's setters. A value is refused in browse state,
// converted to the field's own type in edit state, and checked against the field's size.
TEST(DataSetEdit, ValuesAreTakenOnlyInEditStatesConvertedAndChecked) {
  TFixture f(People({{1, "a"}}));
  TField* id = f.Ds.FieldByName("ID");
  TField* name = f.Ds.FieldByName("NAME");
  EXPECT_THROW(id->SetAsInteger(5), EDatabaseError);  // browse
  f.Ds.Edit();
  // The text "42" is stored as an integer, not kept as text, and the 64-bit 7 below likewise
  // becomes a plain integer. Readers can therefore count on the field's declared type.
  id->SetValue(Variant("42"));
  EXPECT_EQ(id->Value().Type(), TVarType::Integer);
  EXPECT_EQ(id->AsInteger(), 42);
  id->SetValue(Variant(int64_t(7)));
  EXPECT_EQ(id->Value(), Variant(7));
  // A failed conversion must leave the former value, 7, in place, since the edit goes on after the
  // exception.
  EXPECT_THROW(id->SetValue(Variant("seven")), EConvertError);
  EXPECT_EQ(id->AsInteger(), 7);
  // People() declares NAME with size 20, so 21 characters are refused and 20 are taken. The text
  // is not cut to fit.
  EXPECT_THROW(name->SetAsString(QString(21, 'x')), EDatabaseError);
  name->SetAsString(QString(20, 'x'));
  EXPECT_EQ(name->AsString().size(), 20);
  name->SetAsString("");
  EXPECT_TRUE(name->IsNull());
}

// The hook reads the candidate through the field itself, so the new value has to be in place
// before the hook runs and must be put back if it throws. Here 0 is accepted, -1 is seen and
// refused, and the field reads 0 again.
TEST(DataSetEdit, OnValidateSeesTheNewValueAndItsRefusalKeepsTheOld) {
  TFixture f(People({{1, "a"}}));
  TField* id = f.Ds.FieldByName("ID");
  QList<int> seen;
  id->OnValidate = [&](TField& field) {
    seen << field.AsInteger();
    if (field.AsInteger() < 0) throw Exception("Только положительные номера, пожалуйста");
  };
  f.Ds.Edit();
  id->SetAsInteger(0);
  EXPECT_THROW(id->SetAsInteger(-1), Exception);
  EXPECT_EQ(seen, (QList<int>{0, -1}));
  EXPECT_EQ(id->AsInteger(), 0);
}

// Post first asks controls for their pending text, then checks the required fields. FROM_ID is set
// directly while TO_ID arrives from an UpdateData handler during Post, so the last case passes
// just because the check comes after that request.
TEST(DataSetEdit, RequiredFieldsAreCheckedInFieldOrderAfterPendingTextIsTaken) {
  // FROM_ID and TO_ID are both required; the first empty one in field order is named.
  struct Case {
    Variant from, to;
    QString message;
  } cases[] = {
      {Variant(), Variant(), "Поле 'FROM_ID' должно быть введено"},
      {Variant(1), Variant(), "Поле 'Получатель' должно быть введено"},
      {Variant(), Variant(2), "Поле 'FROM_ID' должно быть введено"},
      {Variant(1), Variant(2), ""},
  };
  for (const Case& c : cases) {
    TMemoryServer server;
    TClientDataSet ds("cdsTitle");
    ds.SetRemoteServer(&server);
    // The packet marks neither field as required; the requirement comes from the declared fields
    // below. TO_ID also has a display label, and the message then shows the label in place of the
    // name.
    server.Packet.Fields = {TFieldDef{.Name = "FROM_ID", .DataType = TFieldType::Integer},
                            TFieldDef{.Name = "TO_ID", .DataType = TFieldType::Integer}};
    ds.AddField(TFieldDef{.Name = "FROM_ID", .DataType = TFieldType::Integer, .Required = true});
    ds.AddField(TFieldDef{.Name = "TO_ID", .DataType = TFieldType::Integer, .Required = true})
        ->SetDisplayLabel("Получатель");
    // Required, yet never given a value: the last case can post only if the check passes over
    // calculated fields. Being calculated, it also needs no counterpart in the packet.
    ds.AddField(TFieldDef{.Name = "FromName", .DataType = TFieldType::String, .Size = 224, .Required = true},
                TFieldKind::InternalCalc);  // not a data field
    ds.Open();
    TRecorder rec(&ds);
    ds.Insert();
    ds.FieldByName("FROM_ID")->SetValue(c.from);
    // A control puts its pending text into the field when asked to.
    QObject::connect(&rec.Source, &TDataSource::UpdateData, [&] {
      if (!c.to.IsNull()) ds.FieldByName("TO_ID")->SetValue(c.to);
    });
    // Drops the lines from Insert and from setting FROM_ID, so that the list read after the
    // failure starts with what Post sent.
    rec.Take();
    try {
      ds.Post();
      EXPECT_TRUE(c.message.isEmpty());
      EXPECT_EQ(ds.Dump(), "browse; 1 rows; log: ins(1)");
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), c.message);
      // A refused Post keeps the new row pending, so the user can fill in the field and post
      // again.
      EXPECT_EQ(ds.State(), TDataSetState::Insert);
      const QStringList events = rec.Take();
      // ASSERT is needed here because first() and last() must not be called on an empty list. A
      // "changed" line for TO_ID may stand between the two that are checked.
      ASSERT_GE(events.size(), 2);
      EXPECT_EQ(events.first(), "update-data");
      // The focus goes to the field named in the message. With both empty that is FROM_ID, the
      // first in field order.
      EXPECT_EQ(events.last(), c.from.IsNull() ? "focus FROM_ID" : "focus TO_ID");
    }
  }
}

// With no record to edit, Edit turns into Insert before any hook runs: BeforeInsert is called and
// BeforeEdit is not. The posted row is then logged as an insert.
TEST(DataSetEdit, EditOnAnEmptyDataSetStartsAnInsert) {
  TFixture f(People({}));
  QStringList hooks;
  f.Ds.BeforeEdit = [&](TClientDataSet&) { hooks << "edit"; };
  f.Ds.BeforeInsert = [&](TClientDataSet&) { hooks << "insert"; };
  f.Ds.Edit();
  EXPECT_EQ(f.Ds.State(), TDataSetState::Insert);
  EXPECT_EQ(hooks, QStringList{"insert"});
  f.Ds.FieldByName("ID")->SetAsInteger(9);
  f.Ds.Post();
  EXPECT_EQ(f.Ds.Dump(), "browse; 1 rows; log: ins(9)");
}

// The new row takes the place of the current one and pushes it down. From record 2, Insert gives
// RecNo 2, and the former second record becomes the third.
TEST(DataSetEdit, InsertGoesBeforeTheCurrentRowAndAppendAtTheEnd) {
  TFixture f(People({{1, "a"}, {2, "b"}}));
  f.Ds.Next();
  f.Ds.Insert();
  EXPECT_EQ(f.Ds.RecNo(), 2);
  // RowCount includes the pending row, since a grid has to show it; RecordCount leaves it out
  // until it is posted.
  EXPECT_EQ(f.Ds.RowCount(), 3);
  EXPECT_EQ(f.Ds.RecordCount(), 2);
  f.Ds.FieldByName("ID")->SetAsInteger(5);
  f.Ds.Append();  // posts the pending insert first
  f.Ds.FieldByName("ID")->SetAsInteger(6);
  f.Ds.Post();
  EXPECT_EQ(Column(f.Ds, "ID"), "1,5,2,6");
  EXPECT_EQ(f.Ds.RecNo(), 4);
  // Cancelling an insert must also bring back the record that was current before it, here number
  // 4.
  f.Ds.Insert();
  f.Ds.Cancel();
  EXPECT_EQ(Column(f.Ds, "ID"), "1,5,2,6");
  EXPECT_EQ(f.Ds.RecNo(), 4);
}

// An EAbort from a Before hook has to reach the caller, and the operation must not have begun:
// same rows, same log, same position and not one notification.
TEST(DataSetEdit, BeforeHooksThatAbortLeaveEverythingAsItWas) {
  struct Case {
    const char* name;
    std::function<void(TClientDataSet&)> op;
  } cases[] = {
      {"insert", [](TClientDataSet& ds) { ds.Insert(); }},
      {"append", [](TClientDataSet& ds) { ds.Append(); }},
      {"edit", [](TClientDataSet& ds) { ds.Edit(); }},
      {"delete", [](TClientDataSet& ds) { ds.Delete(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFixture f(People({{1, "a"}, {2, "b"}}));
    // Done before the hooks are set, or BeforeDelete would stop it too. With a change already in
    // the log, the comparison of dumps can also tell a log that was cleared from one that was
    // kept.
    f.Ds.Delete();  // one logged change to keep
    const auto abort = [](TClientDataSet&) { throw EAbort(); };
    f.Ds.BeforeInsert = f.Ds.BeforeEdit = f.Ds.BeforeDelete = abort;
    TRecorder rec(&f.Ds);
    const QString before = f.Ds.Dump();
    EXPECT_THROW(c.op(f.Ds), EAbort);
    EXPECT_EQ(f.Ds.Dump(), before);
    EXPECT_EQ(f.Ds.RecNo(), 1);
    EXPECT_EQ(rec.Events, QStringList());
  }
}

// The hook writes a value and then throws, as it would when a server fails to give out a number.
// The row being added must vanish with that value, and the former record 2 must be current again,
// with nothing logged.
TEST(DataSetEdit, AFailingOnNewRecordDropsTheNewRowAndRestoresThePrevious) {
  TFixture f(People({{1, "a"}, {2, "b"}}));
  f.Ds.Next();
  f.Ds.OnNewRecord = [](TClientDataSet& ds) {
    ds.FieldByName("ID")->SetAsInteger(99);
    throw EServerError("no id");
  };
  TRecorder rec(&f.Ds);
  EXPECT_THROW(f.Ds.Append(), EServerError);
  EXPECT_EQ(f.Ds.Dump(), "browse; 2 rows; log: empty");
  EXPECT_EQ(f.Ds.RecNo(), 2);
  EXPECT_EQ(f.Ds.FieldByName("NAME")->AsString(), "b");
  // Whatever was announced about the new row has to be closed by its matching line. The last line
  // gives the restored position, row 1 counted from 0, which is RecNo 2.
  EXPECT_TRUE(TRecorder::Paired(rec.Events));
  EXPECT_EQ(rec.Events.last(), "scrolled 1");
}

// Values filled in by OnNewRecord are defaults and not user input, so Modified stays false
// although ID already reads 17.
TEST(DataSetEdit, OnNewRecordValuesDoNotCountAsAModification) {
  TFixture f(People({}));
  f.Ds.OnNewRecord = [](TClientDataSet& ds) { ds.FieldByName("ID")->SetAsInteger(17); };
  f.Ds.Insert();
  EXPECT_FALSE(f.Ds.Modified());
  EXPECT_EQ(f.Ds.FieldByName("ID")->AsInteger(), 17);
}

// RowSum is in the packet too, with a deliberately wrong 1000 in the first record. The dataset
// must ignore that and take the result of OnCalcFields, which runs once for each loaded record and
// again at Post.
TEST(DataSetCalc, InternalCalcFieldsAreComputedOnLoadAndOnPostNeverFromThePacket) {
  TMemoryServer server;
  server.Packet.Fields = {TFieldDef{.Name = "COUNT_NUM", .DataType = TFieldType::Currency},
                          TFieldDef{.Name = "PRICE", .DataType = TFieldType::Currency},
                          TFieldDef{.Name = "RowSum", .DataType = TFieldType::Currency}};
  server.Packet.Rows = {
      {Variant(Currency::FromUnits(3)), Variant(Currency::FromRaw(25000)), Variant(Currency::FromUnits(1000))},
      {Variant(Currency::FromRaw(3)), Variant(Currency::FromRaw(5000)), Variant()}};
  TClientDataSet ds("cdsBody");
  ds.SetRemoteServer(&server);
  ds.AddField(TFieldDef{.Name = "COUNT_NUM", .DataType = TFieldType::Currency});
  ds.AddField(TFieldDef{.Name = "PRICE", .DataType = TFieldType::Currency});
  TField* sum = ds.AddField(TFieldDef{.Name = "RowSum", .DataType = TFieldType::Currency}, TFieldKind::InternalCalc);
  QList<TDataSetState> states;
  ds.OnCalcFields = [&](TClientDataSet& d) {
    states << d.State();
    // The hook may assign a calculated field just in the InternalCalc state, so it leaves at once
    // in any other. Each state is recorded first, so an extra call would show up in the list
    // checked after Open.
    if (d.State() != TDataSetState::InternalCalc) return;
    sum->SetAsCurrency(d.FieldByName("COUNT_NUM")->AsCurrency() * d.FieldByName("PRICE")->AsCurrency());
  };
  ds.Open();
  // 3 * 2.5 is 7.5. The second product is 0.0003 * 0.5 = 0.00015, which four decimals can't hold,
  // so it is rounded to 0.0002.
  EXPECT_EQ(Column(ds, "RowSum"), "7.5,0.0002");
  EXPECT_EQ(states, (QList<TDataSetState>{TDataSetState::InternalCalc, TDataSetState::InternalCalc}));
  // The state set for the calculation must be gone after loading; were it left on, this assignment
  // in browse would be accepted.
  EXPECT_THROW(ds.FieldByName("COUNT_NUM")->SetAsCurrency(Currency()), EDatabaseError);  // browse
  ds.Edit();
  ds.FieldByName("PRICE")->Clear();
  EXPECT_EQ(sum->AsCurrency(), Currency::FromRaw(75000));  // not while typing
  ds.Post();
  // The cleared PRICE reads as zero, so the sum calculated at Post is 3 * 0 = 0, no longer the 7.5
  // seen during the edit.
  EXPECT_EQ(sum->AsCurrency(), Currency());
  EXPECT_EQ(ds.State(), TDataSetState::Browse);
}

// The packet delivers its columns in another order than the fields are declared and has one more.
// Binding goes by name, so N and DOC_DATE find their columns, and EXTRA gets no field because
// declared fields alone decide what exists.
TEST(DataSetFields, DeclaredFieldsBindByNameWithCompatibleTypes) {
  TMemoryServer server;
  server.Packet.Fields = {TFieldDef{.Name = "EXTRA", .DataType = TFieldType::String, .Size = 3},
                          TFieldDef{.Name = "DOC_DATE", .DataType = TFieldType::Date},
                          TFieldDef{.Name = "N", .DataType = TFieldType::LargeInt}};
  server.Packet.Rows = {{Variant("x"), Variant(QDate(2024, 1, 2)), Variant(int64_t(5))}};
  TClientDataSet ds("cdsTitle");
  ds.SetRemoteServer(&server);
  TField* n = ds.AddField(TFieldDef{.Name = "N", .DataType = TFieldType::Integer});
  TField* date = ds.AddField(TFieldDef{.Name = "DOC_DATE", .DataType = TFieldType::DateTime});
  ds.Open();
  EXPECT_EQ(ds.FieldCount(), 2);
  EXPECT_EQ(ds.FindField("EXTRA"), nullptr);
  // The 64-bit column is read through an Integer field and the date column through a DateTime one,
  // which gives midnight of that day. Types of one family are converted.
  EXPECT_EQ(n->Value(), Variant(5));
  EXPECT_EQ(date->AsDateTime(), TDateTime::FromDate(QDate(2024, 1, 2)));
  ds.Close();
  EXPECT_EQ(ds.FieldByName("N"), n);  // declared fields outlive Close
  EXPECT_TRUE(n->IsNull());
  // A Boolean column can't feed the Integer field N, so the next Open throws and leaves the
  // dataset closed. Index 2 is N's place in the packet, not among the declared fields.
  server.Packet.Fields[2].DataType = TFieldType::Boolean;
  EXPECT_THROW(ds.Open(), EDatabaseError);
  EXPECT_FALSE(ds.Active());
}

// The same packet is opened twice, once through GetRecords and once through GetRecordColumns, and
// both results are written out as one text with the dump at its end. Equal texts mean equal
// values, nulls, order and state.
TEST(DataSetOpen, ColumnsFromTheServerLoadAsRowsDo) {
  // Declared fields of other types of the same family, a second field over one
  // column, a field never filled from the packet, and an index: each served as
  // rows and as columns.
  const auto open = [](bool columnar) {
    TMemoryServer server;
    server.Columnar = columnar;
    server.Packet = DocList();
    // A nearly empty fourth record takes nulls through the text, date and money conversions on
    // both paths, and through both index fields.
    server.Packet.Rows.push_back({Variant(4), Variant(), Variant(), Variant(""), Variant()});
    TClientDataSet ds("cdsDocList");
    ds.SetRemoteServer(&server);
    ds.SetProviderName("dspDocList");
    ds.AddField(TFieldDef{.Name = "DOC_ID", .DataType = TFieldType::LargeInt});
    // Declared in lower case over a column named DOC_NUM, so both paths have to bind it without
    // regard to case. The index and Column() below use the upper-case name.
    ds.AddField(TFieldDef{.Name = "doc_num", .DataType = TFieldType::String, .Size = 40});
    ds.AddField(TFieldDef{.Name = "DOC_DATE", .DataType = TFieldType::DateTime});
    ds.AddField(TFieldDef{.Name = "TOTAL", .DataType = TFieldType::Float});
    ds.AddField(TFieldDef{.Name = "Summa", .DataType = TFieldType::Currency}, TFieldKind::InternalCalc);
    ds.SetIndexFieldNames("DOC_DATE;DOC_NUM");
    ds.Open();
    // Both server methods raise this counter, so 1 shows that the dataset did not fetch the packet
    // by one path and then again by the other.
    EXPECT_EQ(server.GetCalls, 1);
    QStringList columns;
    for (const char* f : {"DOC_ID", "DOC_NUM", "DOC_DATE", "TOTAL", "Summa"}) columns << Column(ds, f);
    return columns.join(" | ") + " | " + ds.Dump();
  };
  const QString rows = open(false);
  EXPECT_EQ(open(true), rows);
  // Two equal texts could both be wrong, so the order is also checked by itself. Record 4 has no
  // date and comes first; 2 and 3 share March 1 and go by number, A-1 before C-3; record 1 is of
  // March 2.
  EXPECT_TRUE(rows.startsWith("4,2,3,1 | null,A-1,C-3,B-2 | null,")) << rows.toStdString();

  // Built fields take the decoded columns over as they are.
  TMemoryServer server;
  server.Columnar = true;
  server.Packet = DocList();
  TClientDataSet ds("cdsDocList");
  ds.SetRemoteServer(&server);
  ds.SetIndexFieldNames("DOC_NUM");
  ds.Open();
  EXPECT_EQ(Column(ds, "DOC_NUM"), "A-1,B-2,C-3");
  EXPECT_EQ(Column(ds, "TOTAL"), "1.5,5,-1");
  EXPECT_EQ(ds.FieldByName("DOC_NUM")->DisplayLabel(), "Номер");
  EXPECT_FALSE(ds.FieldByName("SECRET")->Visible());
  // Loaded columns must still be editable. The current record is A-1, the first by number; as Z-9
  // it moves behind C-3 when posted, and the log holds this one change.
  ds.Edit();
  ds.FieldByName("DOC_NUM")->SetAsString("Z-9");
  ds.Post();
  EXPECT_EQ(Column(ds, "DOC_NUM"), "B-2,C-3,Z-9");
  EXPECT_EQ(ds.ChangeCount(), 1);
}

// The dataset is closed and has no declared fields, so any name is missing. The message names the
// dataset as well, because a form may hold many of them.
TEST(DataSetFields, FieldByNameNamesTheDataSetAndTheField) {
  TClientDataSet ds("cdsClient");
  try {
    ds.FieldByName("CLIENT_ID");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "cdsClient: Поле 'CLIENT_ID' не найдено");
  }
}

// The raw 12345678900 is 1234567.89. The format groups the digits with no-break spaces, so a
// number is not split at a line end, and takes the decimal point from the locale; the expected
// text is built in the same way.
TEST(DataSetFields, DisplayTextFollowsTheFormat) {
  TDataPacket packet;
  packet.Fields = {TFieldDef{.Name = "Summa", .DataType = TFieldType::Currency},
                   TFieldDef{.Name = "D", .DataType = TFieldType::Date}};
  packet.Rows = {{Variant(Currency::FromRaw(12345678900)), Variant(QDate(2024, 5, 6))}};
  TFixture f(packet);
  TField* summa = f.Ds.FieldByName("Summa");
  summa->SetDisplayFormat("# ##0.00");
  EXPECT_EQ(f.Ds.DisplayTextAt(0, 0), QString("1\u00A0234\u00A0567") + QLocale().decimalPoint() + "89");
  summa->SetDisplayFormat("");
  EXPECT_EQ(summa->DisplayText(), Currency::FromRaw(12345678900).ToCurrencyString());
  // Text for editing carries no currency formatting, since it is what the user changes and what
  // gets converted back.
  EXPECT_EQ(summa->EditText(), Currency::FromRaw(12345678900).ToString());
  EXPECT_EQ(f.Ds.FieldByName("D")->DisplayText(), QLocale().toString(QDate(2024, 5, 6), QLocale::ShortFormat));
  EXPECT_EQ(f.Ds.FieldByName("D")->DisplayWidth(), 10);
}

// ---- sorting ----

void SetRecord(TClientDataSet& ds, int id, const QString& name, int group) {
  // The dataset must already be in an insert or edit state, because a field refuses values in
  // browse. The row stays pending: posting is left to the caller.
  ds.FieldByName("ID")->SetAsInteger(id);
  ds.FieldByName("NAME")->SetAsString(name);
  ds.FieldByName("GRP")->SetAsInteger(group);
}

TEST(DataSetSort, OrdersByTheIndexFieldsStablyWithNullsFirst) {
  // Changes made to a dataset opened sorted by NAME before its index is set anew.
  const auto appendThenInsert = [](TClientDataSet& ds) {
    // Leaves two changes, one posted and one pending. Record 7 is posted, then 8 is begun in the
    // middle of the NAME order; setting the index has to post it. With the index cleared, 8 must
    // come last, after 7, whatever row it was inserted at.
    ds.Append();
    SetRecord(ds, 7, "c", 1);
    ds.Post();
    ds.SetRecNo(2);
    ds.Insert();
    SetRecord(ds, 8, "A", 2);  // left pending, current
  };
  const auto appendThenEdit = [](TClientDataSet& ds) {
    // Here the pending change is an edit of a delivered record. When the index is cleared, record
    // 4 must return to its delivered place between 3 and 5 and not go where a new record would.
    ds.Append();
    SetRecord(ds, 7, "c", 1);
    ds.Post();
    ds.Locate("ID", {Variant(4)});
    ds.Edit();
    ds.FieldByName("NAME")->SetAsString("Z");  // left pending, current
  };
  struct Case {
    QString index;
    QString ids;
    // Set: the index is set on the open dataset after these changes, the
    // pending one is posted and record "current" stays current.
    std::function<void(TClientDataSet&)> changes = {};
    int current = 0;
  } cases[] = {
      {"", "1,2,3,4,5,6"},          // delivered order
      {"NAME", "6,5,2,4,1,3"},      // null first; equal names keep the delivered order; "B" < "a"
      {"GRP;NAME", "5,4,1,3,6,2"},  // multi-field
      {"GRP;ID", "1,3,4,5,2,6"},
      {" grp ; name ", "5,4,1,3,6,2"},
      {"", "1,2,3,4,5,6,7,8", appendThenInsert, 8},  // cleared: delivered order, then as appended
      {"", "1,2,3,4,5,6,7", appendThenEdit, 4},
      {"GRP;ID", "1,3,4,5,7,2,6,8", appendThenInsert, 8},
  };
  // Names repeat within and across groups, so ties are common. Under "GRP;NAME", group 1 gives
  // "B", "a", "b", "b", that is 5, 4, 1, 3, and group 2 gives null and "a", that is 6, 2. Records
  // 1 and 3 agree in both keys and keep their delivered order.
  TDataPacket packet;
  packet.Fields = {TFieldDef{.Name = "ID", .DataType = TFieldType::Integer},
                   TFieldDef{.Name = "NAME", .DataType = TFieldType::String, .Size = 10},
                   TFieldDef{.Name = "GRP", .DataType = TFieldType::Integer}};
  packet.Rows = {{Variant(1), Variant("b"), Variant(1)}, {Variant(2), Variant("a"), Variant(2)},
                 {Variant(3), Variant("b"), Variant(1)}, {Variant(4), Variant("a"), Variant(1)},
                 {Variant(5), Variant("B"), Variant(1)}, {Variant(6), Variant(), Variant(2)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(QString("'%1'%2")
                     .arg(c.index, c.changes ? QString(" set after changes, %1 current").arg(c.current) : QString())
                     .toStdString());
    // Cases with changes open by NAME first and get their own index later; the others open with
    // theirs, so both ways of setting an index end at the same final check.
    TFixture f(packet, c.changes ? "NAME" : c.index);
    if (c.changes) {
      c.changes(f.Ds);
      TRecorder rec(&f.Ds);
      f.Ds.SetIndexFieldNames(c.index);
      EXPECT_EQ(f.Ds.State(), TDataSetState::Browse);
      EXPECT_EQ(f.Ds.ChangeCount(), 2);
      // The position is kept by record and not by row number: the row just posted may have moved
      // far in the new order.
      EXPECT_EQ(f.Ds.FieldByName("ID")->AsInteger(), c.current);
      ASSERT_FALSE(rec.Events.isEmpty());
      // The scroll line comes last and gives the row in the new order. Sent before the reset, it
      // would point into rows that the view is about to discard.
      EXPECT_EQ(rec.Events.last(), QString("scrolled %1").arg(f.Ds.CurrentRow()));
      EXPECT_TRUE(TRecorder::Paired(rec.Events)) << rec.Events.join(" | ").toStdString();
    }
    EXPECT_EQ(Column(f.Ds, "ID"), c.ids);
  }
}

TEST(DataSetSort, EveryTypeSortsAscending) {
  TDataPacket packet;
  packet.Fields = {TFieldDef{.Name = "I", .DataType = TFieldType::Integer},
                   TFieldDef{.Name = "L", .DataType = TFieldType::LargeInt},
                   TFieldDef{.Name = "C", .DataType = TFieldType::Currency},
                   TFieldDef{.Name = "F", .DataType = TFieldType::Float},
                   TFieldDef{.Name = "D", .DataType = TFieldType::Date},
                   TFieldDef{.Name = "T", .DataType = TFieldType::DateTime},
                   TFieldDef{.Name = "B", .DataType = TFieldType::Boolean}};
  packet.Rows = {
      {Variant(5), Variant(int64_t(1) << 40), Variant(Currency::FromRaw(-1)), Variant(-0.5), Variant(QDate(1899, 1, 1)),
       Variant(TDateTime(-1.25)), Variant(true)},
      {Variant(-7), Variant(int64_t(-3)), Variant(Currency::FromUnits(2)), Variant(1e300), Variant(QDate(2030, 1, 1)),
       Variant(TDateTime(45000.5)), Variant(false)},
      {Variant(0), Variant(int64_t(0)), Variant(Currency::FromRaw(INT64_MIN)), Variant(-1e300), Variant(),
       Variant(TDateTime(45000.25)), Variant()},
  };
  struct Case {
    QString index, order;
  } cases[] = {{"I", "-7,0,5"}, {"L", "-7,0,5"}, {"C", "0,5,-7"}, {"F", "0,5,-7"},
               {"D", "0,5,-7"}, {"T", "5,0,-7"}, {"B", "0,-7,5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index.toStdString());
    TFixture f(packet, c.index);
    EXPECT_EQ(Column(f.Ds, "I"), c.order);
  }
}

// The ids are equal to the row indexes, so a sorted list of indexes can be compared directly with
// the ID column. The reference sorts the packet's own rows by Variant::Compare and shares nothing
// with the dataset's stored columns.
TEST(DataSetSort, LargeSortsMatchAStableReferenceForEveryKeyKind) {
  // Few distinct keys over many rows, so that stability is visible beyond the
  // short runs where any sort happens to be stable.
  TDataPacket packet;
  packet.Fields = {TFieldDef{.Name = "ID", .DataType = TFieldType::Integer},
                   TFieldDef{.Name = "S", .DataType = TFieldType::String, .Size = 10},
                   TFieldDef{.Name = "N", .DataType = TFieldType::Integer},
                   TFieldDef{.Name = "D", .DataType = TFieldType::Date},
                   TFieldDef{.Name = "C", .DataType = TFieldType::Currency},
                   TFieldDef{.Name = "F", .DataType = TFieldType::Float}};
  uint32_t seed = 12345;
  // A fixed seed gives the same rows in each run, so a failure can be repeated. Unsigned overflow
  // wraps by definition, and the high bits are used because the low bits of such a generator
  // repeat after a short period.
  const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int id = 0; id < 3000; ++id) {
    // All keys follow from one k, so each column falls into the same seven groups of equal values.
    // For k = 3 the row holds "k3", 0, January 4, -0.5 and 0.5; for k = 0 the text is null.
    const int k = int(next() % 7);
    packet.Rows.push_back({Variant(id), k == 0 ? Variant() : Variant(QString("k%1").arg(k)), Variant(k - 3),
                           Variant(QDate(2024, 1, 1).addDays(k)), Variant(Currency::FromRaw(k * 5000 - 20000)),
                           Variant(k * 0.5 - 1)});
  }
  for (const char* column : {"S", "N", "D", "C", "F", "S;N"}) {
    SCOPED_TRACE(column);
    TFixture f(packet, column);
    std::vector<int> reference(packet.Rows.size());
    std::iota(reference.begin(), reference.end(), 0);
    std::vector<int> keys;
    for (const QString& name : QString(column).split(';')) keys.push_back(packet.FieldIndex(name));
    // Keys are compared from left to right and the first difference decides. If none differs, the
    // result is false both ways, and stable_sort then keeps the id order that the dataset must
    // match.
    std::stable_sort(reference.begin(), reference.end(), [&](int a, int b) {
      for (int k : keys)
        if (int c = Variant::Compare(packet.Rows[size_t(a)][size_t(k)], packet.Rows[size_t(b)][size_t(k)]))
          return c < 0;
      return false;
    });
    QStringList ids;
    for (int r : reference) ids << QString::number(r);
    EXPECT_EQ(Column(f.Ds, "ID"), ids.join(','));
  }
}

TEST(DataSetSort, TextsAgreeingFarPastTheirFirstUnitsSortAsTheStableReference) {
  // Texts sorted a few units at a time must still order as whole texts do:
  // long shared beginnings, texts that are the beginning of others at and
  // around every fourth unit, surrogate pairs, and runs of equal texts both
  // shorter and longer than a run sorted by comparison; and a column whose
  // every text shares a long beginning, some of them that beginning alone.
  const QString street = QStringLiteral("г. Москва, ул. Складская, д. ");
  // The order is by UTF-16 unit and not by code point: the surrogate pair of U+1F600 starts with
  // 0xD83D and so comes before 0xFFFF. In the second list, street.chopped(1) is one unit shorter
  // than the beginning the others share, so the common part ends just before that last space.
  const QStringList columns[] = {
      {"ООО «Промторг 46251»",
       "ООО «Промторг 4625»",
       "ООО «Промторг 46252»",
       "ООО «Промснаб 1»",
       "АО «Промторг 46251»",
       "ТН-0637664",
       "ТН-0637665",
       "ТН-063766",
       "ТН-06376640",
       "ABC",
       "ABCD",
       "ABCDE",
       "ABCDEFGH",
       "ABCDEFGHI",
       "ABCDEFG",
       "ABCE",
       "AB\U0001F600",
       "AB\uFFFF",
       "AB\U0001F601x",
       "z"},
      {street + "1", street + "12", street + "12а", street, street + "2", street + "10", street.chopped(1),
       street + "1 к. 2", street + "1 к. 10", street + "3"},
  };
  for (const QStringList& shapes : columns) {
    SCOPED_TRACE(shapes.front().toStdString());
    TDataPacket packet;
    packet.Fields = {TFieldDef{.Name = "ID", .DataType = TFieldType::Integer},
                     TFieldDef{.Name = "S", .DataType = TFieldType::String, .Size = 40}};
    uint32_t seed = 777;
    const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int id = 0; id < 4000; ++id) {
      // One shape in three is common (long runs of equal texts), the rest rare.
      const uint32_t pick = next();
      // A pick divisible by 3 takes one of the first three shapes, any other pick takes one from
      // the whole list. For example 12 gives shapes[4 % 3], the second, while 13 gives the
      // fourteenth of twenty shapes or the fourth of ten.
      const QString text = pick % 3 == 0 ? shapes[int(pick / 3 % 3)] : shapes[int(pick % shapes.size())];
      // Every 97th record, starting with id 0, is null: 42 of them among 4000, enough to show that
      // nulls too keep their delivered order.
      packet.Rows.push_back({Variant(id), id % 97 == 0 ? Variant() : Variant(text)});
    }
    TFixture f(packet, "S");
    std::vector<int> reference(packet.Rows.size());
    std::iota(reference.begin(), reference.end(), 0);
    std::stable_sort(reference.begin(), reference.end(), [&](int a, int b) {
      return Variant::Compare(packet.Rows[size_t(a)][1], packet.Rows[size_t(b)][1]) < 0;
    });
    QStringList ids;
    for (int r : reference) ids << QString::number(r);
    EXPECT_EQ(Column(f.Ds, "ID"), ids.join(','));
  }
}

// Changing the index reorders what is already loaded, so the server's call count stays at 1. The
// index also belongs to the dataset and not to its contents: it outlives Close and is applied to
// the packet fetched by the next Open.
TEST(DataSetSort, SurvivesReopenMakesNoServerCallAndKeepsTheCurrentRecord) {
  TFixture f(People({{1, "c"}, {2, "a"}, {3, "b"}}), "NAME");
  EXPECT_EQ(Column(f.Ds, "ID"), "2,3,1");
  // Last in the NAME order is "c", which is ID 1. By ID the same record is the first row, so a
  // position kept by row number would land on ID 3.
  f.Ds.Last();  // ID 1
  f.Ds.SetIndexFieldNames("ID");
  EXPECT_EQ(Column(f.Ds, "ID"), "1,2,3");
  EXPECT_EQ(f.Ds.FieldByName("ID")->AsInteger(), 1);
  EXPECT_EQ(f.Server.GetCalls, 1);
  f.Ds.Close();
  f.Ds.Open();
  EXPECT_EQ(f.Ds.IndexFieldNames(), "ID");
  EXPECT_EQ(Column(f.Ds, "ID"), "1,2,3");
  EXPECT_EQ(f.Ds.RecNo(), 1);
}

// The first name in the list is good and the second is not, so all names have to be resolved
// before the old index is given up. Both the index text and the row order must be as they were
// after either refusal.
TEST(DataSetSort, RefusesUnknownAndUnindexableFieldsKeepingTheOrder) {
  TDataPacket packet = People({{1, "b"}, {2, "a"}});
  packet.Fields.push_back(TFieldDef{.Name = "NOTE", .DataType = TFieldType::Memo});
  // Each row needs a value for the added field, since a row has to be as long as packet.Fields.
  for (TRow& row : packet.Rows) row.push_back(Variant("memo"));
  TFixture f(packet, "NAME");
  try {
    f.Ds.SetIndexFieldNames("NAME;NOPE");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "cdsTest: Поле 'NOPE' не найдено");
  }
  EXPECT_THROW(f.Ds.SetIndexFieldNames("NOTE"), EDatabaseError);
  EXPECT_EQ(f.Ds.IndexFieldNames(), "NAME");
  EXPECT_EQ(Column(f.Ds, "ID"), "2,1");
}

// An appended record waits at the end while it is pending and goes to its sorted place at Post,
// here to the top as "a". Renamed to "c" it moves again, between "b" and "d", and stays the
// current record both times.
TEST(DataSetSort, APostedRecordMovesToItsPlace) {
  TFixture f(People({{1, "b"}, {2, "d"}}), "NAME");
  TRecorder rec(&f.Ds);
  f.Ds.Append();
  f.Ds.FieldByName("ID")->SetAsInteger(3);
  f.Ds.FieldByName("NAME")->SetAsString("a");
  f.Ds.Post();
  EXPECT_EQ(Column(f.Ds, "ID"), "3,1,2");
  EXPECT_EQ(f.Ds.RecNo(), 1);  // the posted record stays current
  f.Ds.Edit();
  f.Ds.FieldByName("NAME")->SetAsString("c");
  f.Ds.Post();
  EXPECT_EQ(Column(f.Ds, "ID"), "1,3,2");
  EXPECT_EQ(f.Ds.FieldByName("ID")->AsInteger(), 3);
  EXPECT_TRUE(TRecorder::Paired(rec.Events)) << rec.Events.join(" | ").toStdString();
}

// ---- notifications ----

TEST(DataSetNotify, EachOperationSendsMatchingPairs) {
  // The steps run on one dataset and one recorder, so each starts where the one before it ended
  // and their order can't be changed. After the insert the rows are 1, 7, 2; deleting row 1
  // removes 7 and leaves ID 2 current on that same row.
  TFixture f(People({{1, "a"}, {2, "b"}}));
  TRecorder rec(&f.Ds);
  struct Step {
    const char* name;
    std::function<void(TClientDataSet&)> op;
    QStringList events;
  } steps[] = {
      {"next", [](TClientDataSet& ds) { ds.Next(); }, {"scrolled 1"}},
      {"insert", [](TClientDataSet& ds) { ds.Insert(); }, {"about-insert 1", "inserted 1", "state 3", "scrolled 1"}},
      {"set", [](TClientDataSet& ds) { ds.FieldByName("ID")->SetAsInteger(7); }, {"changed 1 ID"}},
      {"post", [](TClientDataSet& ds) { ds.Post(); }, {"update-data", "changed 1 *", "state 1"}},
      {"edit", [](TClientDataSet& ds) { ds.Edit(); }, {"state 2"}},
      {"cancel edit", [](TClientDataSet& ds) { ds.Cancel(); }, {"changed 1 *", "state 1"}},
      {"append+cancel",
       [](TClientDataSet& ds) {
         // The new row goes to index 3, after three posted ones. Cancelling takes it away in a
         // proper remove pair, and the last line leads back to row 1, the place held before
         // Append.
         ds.Append();
         ds.Cancel();
       },
       {"about-insert 3", "inserted 3", "state 3", "scrolled 3", "about-remove 3", "removed 3", "state 1",
        "scrolled 1"}},
      {"delete", [](TClientDataSet& ds) { ds.Delete(); }, {"about-remove 1", "removed 1", "scrolled 1"}},
      {"sort", [](TClientDataSet& ds) { ds.SetIndexFieldNames("NAME"); }, {"about-reset", "reset", "scrolled 1"}},
      {"unsort", [](TClientDataSet& ds) { ds.SetIndexFieldNames(""); }, {"about-reset", "reset", "scrolled 1"}},
      {"close", [](TClientDataSet& ds) { ds.Close(); }, {"about-reset", "reset", "state 0", "active"}},
      {"open", [](TClientDataSet& ds) { ds.Open(); }, {"about-reset", "reset", "state 1", "active", "scrolled 0"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.op(f.Ds);
    // Take empties the recorder, so each step is compared with its own lines alone and in their
    // exact order.
    EXPECT_EQ(rec.Take(), s.events);
  }
}

// A plain observer, no QObject: each notification as a line in TRecorder's
// words, after its own name when it shares a log with others.
class TPlainObserver : public IDataSetObserver {
 public:
  // The log is held by reference and must outlive the observer. Several observers may write to one
  // list, and their lines then stand in the order in which they were called.
  explicit TPlainObserver(QStringList& log, QString name = QString()) : FLog(log), FName(std::move(name)) {}
  // Runs while the dataset is still going through its observers, which lets a test attach or
  // detach one in the middle of a notification.
  std::function<void()> OnScrolledHook;  // runs after a "scrolled" line

  void OnActiveChanged() override { Add("active"); }
  void OnAboutToReset() override { Add("about-reset"); }
  void OnReset() override { Add("reset"); }
  void OnRowAboutToBeInserted(int row) override { Add(QString("about-insert %1").arg(row)); }
  void OnRowInserted(int row) override { Add(QString("inserted %1").arg(row)); }
  void OnRowAboutToBeRemoved(int row) override { Add(QString("about-remove %1").arg(row)); }
  void OnRowRemoved(int row) override { Add(QString("removed %1").arg(row)); }
  // A null field stands for the whole record and is written as "*", as TRecorder does, so the two
  // logs can be compared line by line.
  void OnRecordChanged(int row, TField* field) override {
    Add(QString("changed %1 %2").arg(row).arg(field ? field->FieldName() : QString("*")));
  }
  void OnScrolled(int row) override {
    Add(QString("scrolled %1").arg(row));
    if (OnScrolledHook) OnScrolledHook();
  }
  void OnStateChanged(TDataSetState state) override { Add(QString("state %1").arg(int(state))); }
  void OnFocusControl(TField* field) override { Add("focus " + field->FieldName()); }
  void OnUpdateData() override { Add("update-data"); }
  void OnDataSetDestroying() override { Add("destroying"); }

 private:
  void Add(const QString& line) { FLog << (FName.isEmpty() ? line : FName + ": " + line); }
  QStringList& FLog;
  QString FName;
};

// The observer is attached to the dataset directly and the recorder listens through a data source;
// both must end up with the same lines. Attaching the observer twice must not double them, or the
// comparison would fail.
TEST(DataSetObserver, APlainObserverHearsAnInsertAnEditAndADeleteAsADataSourceDoes) {
  TFixture f(People({{1, "b"}, {2, "d"}}), "NAME");
  TRecorder rec(&f.Ds);
  QStringList heard;
  TPlainObserver plain(heard);
  f.Ds.AttachObserver(&plain);
  f.Ds.AttachObserver(&plain);  // once is enough
  f.Ds.Append();
  f.Ds.FieldByName("ID")->SetAsInteger(3);
  // Made required after the row was begun, so the first Post is refused with "focus NAME" and no
  // change of state. The row stays pending, and the next lines fill it in and post it.
  f.Ds.FieldByName("NAME")->SetRequired(true);
  EXPECT_THROW(f.Ds.Post(), EDatabaseError);
  f.Ds.FieldByName("NAME")->SetAsString("a");
  f.Ds.Post();  // moves from the end to the top
  f.Ds.Edit();
  f.Ds.FieldByName("NAME")->SetAsString("c");
  f.Ds.Post();  // moves between "b" and "d"
  f.Ds.Delete();
  // Rows count from 0. The new row starts at 2, goes to 0 as "a" and to 1 as "c". A move at Post
  // is told as a reset with the new position, not as a removal and an insertion. Deleting row 1
  // then leaves "d" on that row.
  EXPECT_EQ(heard.join(" | ").toStdString(),
            "about-insert 2 | inserted 2 | state 3 | scrolled 2 | changed 2 ID"
            " | update-data | focus NAME | changed 2 NAME"
            " | update-data | changed 2 * | about-reset | reset | scrolled 0 | state 1"
            " | state 2 | changed 0 NAME | update-data | changed 0 * | about-reset | reset | scrolled 1 | state 1"
            " | about-remove 1 | removed 1 | scrolled 1");
  EXPECT_EQ(heard, rec.Events);
  const qsizetype before = heard.size();
  // Besides the check that follows, this is needed for the end of the test: the observer is
  // destroyed before the dataset, which would otherwise call it when it goes.
  f.Ds.DetachObserver(&plain);
  f.Ds.First();
  EXPECT_EQ(heard.size(), before);
  // Both logs were equal up to here, so the length of one is also the right offset into the other.
  // The recorder still hears the move.
  EXPECT_EQ(rec.Events.mid(before), QStringList{"scrolled 0"});
}

// Two observers write to one list under their own names, which makes the order of calls visible:
// each notification goes to all of them before the next one starts.
TEST(DataSetObserver, ObserversHearInTheOrderAttachedUntilDetachedOrTheDataSetGoes) {
  QStringList log;
  TPlainObserver first(log, "first"), second(log, "second");
  auto ds = std::make_unique<TClientDataSet>("cdsA");
  ds->AttachObserver(&first);
  ds->AttachObserver(&second);
  ds->SetData(Variant(std::make_shared<const TDataPacket>(People({{1, "a"}, {2, "b"}}))));
  EXPECT_EQ(log.join(" | ").toStdString(),
            "first: about-reset | second: about-reset | first: reset | second: reset | first: state 1"
            " | second: state 1 | first: active | second: active | first: scrolled 0 | second: scrolled 0");
  log.clear();
  // Detached by the first while a notification is under way: the second hears no more of it.
  first.OnScrolledHook = [&] { ds->DetachObserver(&second); };
  // Next sends "scrolled 1", and the first observer's hook detaches the second before its turn
  // comes. Prior runs the hook again, so detaching an observer that is no longer attached has to
  // be harmless too.
  ds->Next();
  ds->Prior();
  first.OnScrolledHook = nullptr;
  ds->AttachObserver(&second);
  // The observers outlive the dataset here. Each one still attached is told "destroying", in the
  // order attached, so it can drop its pointer.
  ds.reset();
  EXPECT_EQ(log.join(" | ").toStdString(),
            "first: scrolled 1 | first: scrolled 0 | first: destroying | second: destroying");
}

// In the first half the dataset goes first: the source must forget its pointer and report the
// change once. The connection is made after SetDataSet, so attaching is not counted.
TEST(DataSetNotify, EitherSideMayBeDestroyedFirst) {
  auto ds = std::make_unique<TClientDataSet>("cdsA");
  auto source = std::make_unique<TDataSource>("dsA");
  source->SetDataSet(ds.get());
  int changes = 0;
  QObject::connect(source.get(), &TDataSource::ActiveChanged, [&] { ++changes; });
  ds.reset();
  EXPECT_EQ(source->DataSet(), nullptr);
  EXPECT_EQ(changes, 1);
  ds = std::make_unique<TClientDataSet>("cdsB");
  source->SetDataSet(ds.get());
  // Now the source goes first and has to detach itself. If it did not, the SetData below would
  // notify an object that no longer exists.
  source.reset();
  ds->SetData(Variant(std::make_shared<const TDataPacket>(People({{1, "a"}}))));  // nobody left to notify
  EXPECT_TRUE(ds->Active());
}

}  // namespace
