// The change log and its apply/reconcile round with an in-memory provider.

#include "tests/platform/data/engine_support.h"

#include <gtest/gtest.h>

namespace {

// Locate makes the record current, so Edit and Post act on it. A failed ASSERT_TRUE returns from
// this helper alone; the calling test runs on with the record unedited.
void SetName(TClientDataSet& ds, int id, const QString& name) {
  ASSERT_TRUE(ds.Locate("ID", {Variant(id)}));
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString(name);
  ds.Post();
}

void DeleteId(TClientDataSet& ds, int id) {
  ASSERT_TRUE(ds.Locate("ID", {Variant(id)}));
  ds.Delete();
}

void AppendRow(TClientDataSet& ds, int id, const QString& name) {
  ds.Append();
  ds.FieldByName("ID")->SetAsInteger(id);
  ds.FieldByName("NAME")->SetAsString(name);
  ds.Post();
}

// An insert has its ID in New, while a modify or delete is identified by the values it had before,
// in Old. Column 0 is ID in the packets of People. An empty result tells TMemoryServer to accept
// the change, so asking for ID 2 refuses a rename of record 2 and lets the one of record 1 pass.
QString Refused(const TChange& change, int id) {
  const TRow& row = change.Kind == TUpdateKind::Insert ? change.New : change.Old;
  return row[0].AsInteger() == id ? QString("refused %1").arg(id) : QString();
}

TEST(ChangeLog, KeepsOneEntryPerRecordWithItsOriginalValues) {
  struct Case {
    const char* name;
    std::function<void(TClientDataSet&)> edits;
    QString dump;
  } cases[] = {
      {"modify", [](TClientDataSet& ds) { SetName(ds, 2, "x"); }, "browse; 3 rows; log: mod(2: NAME 'b'->'x')"},
      {"modify twice keeps the first originals",
       [](TClientDataSet& ds) {
         SetName(ds, 2, "x");
         SetName(ds, 2, "y");
       },
       "browse; 3 rows; log: mod(2: NAME 'b'->'y')"},
      {"modified inserted record stays an insert",
       [](TClientDataSet& ds) {
         AppendRow(ds, 7, "n");
         SetName(ds, 7, "m");
       },
       "browse; 4 rows; log: ins(7)"},
      {"deleted inserted record leaves the log",
       [](TClientDataSet& ds) {
         // The server has not heard of record 7, so insert and delete cancel out and there is
         // nothing to send.
         AppendRow(ds, 7, "n");
         DeleteId(ds, 7);
       },
       "browse; 3 rows; log: empty"},
      {"modified then deleted is a delete",
       [](TClientDataSet& ds) {
         SetName(ds, 1, "x");
         DeleteId(ds, 1);
       },
       "browse; 2 rows; log: del(1)"},
      {"all kinds in order",
       [](TClientDataSet& ds) {
         AppendRow(ds, 7, "n");
         SetName(ds, 2, "B");
         DeleteId(ds, 3);
       },
       "browse; 3 rows; log: ins(7) mod(2: NAME 'b'->'B') del(3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFixture f(People({{1, "a"}, {2, "b"}, {3, "c"}}));
    c.edits(f.Ds);
    EXPECT_EQ(f.Ds.Dump(), c.dump);
    // Closing drops the pending changes with the data, so the count is 0 even for the cases whose
    // log was not empty.
    f.Ds.Close();
    EXPECT_EQ(f.Ds.ChangeCount(), 0);
  }
}

TEST(ChangeLog, TheDeltaCarriesDataAndInternalCalcFieldsOnlyAndModifySendsChangedColumns) {
  TMemoryServer server;
  server.Packet = People({{1, "a"}, {2, "b"}});
  TClientDataSet ds("cdsTest");
  ds.SetRemoteServer(&server);
  ds.SetProviderName("dspTest");
  ds.AddField(TFieldDef{.Name = "ID", .DataType = TFieldType::Integer});
  ds.AddField(TFieldDef{.Name = "NAME", .DataType = TFieldType::String, .Size = 20});
  TField* summa = ds.AddField(TFieldDef{.Name = "Summa", .DataType = TFieldType::Currency}, TFieldKind::InternalCalc);
  // Empty flags must travel with the field definition into the delta; they do not take the column
  // itself out of it.
  summa->SetProviderFlags({});
  ds.AddField(TFieldDef{.Name = "Shown", .DataType = TFieldType::String, .Size = 5}, TFieldKind::Calculated);
  ds.Open();
  // The three edits come in the order modify, insert, delete, and the delta is expected to list
  // them in that same order.
  SetName(ds, 2, "z");
  AppendRow(ds, 3, "c");
  DeleteId(ds, 1);
  EXPECT_EQ(ds.ApplyUpdates(-1), 0);
  ASSERT_EQ(server.Deltas.size(), 1u);
  const TDelta& delta = server.Deltas[0];
  QStringList names;
  for (const TFieldDef& def : delta.Fields) names << def.Name;
  EXPECT_EQ(names.join(','), "ID,NAME,Summa");
  EXPECT_EQ(delta.Fields[2].ProviderFlags, TProviderFlags());
  ASSERT_EQ(delta.Changes.size(), 3u);
  EXPECT_EQ(delta.Changes[0].Kind, TUpdateKind::Modify);
  // Old is a whole row laid out as delta.Fields. Its third value is Summa, null because no
  // OnCalcFields handler fills it here.
  EXPECT_EQ(delta.Changes[0].Old, (TRow{Variant(2), Variant("b"), Variant()}));
  // The key is the column's index within delta.Fields, so 1 stands for NAME. ID was not edited and
  // is therefore absent.
  EXPECT_EQ(delta.Changes[0].Changed, (std::map<int, Variant>{{1, Variant("z")}}));
  EXPECT_EQ(delta.Changes[1].Kind, TUpdateKind::Insert);
  EXPECT_EQ(delta.Changes[1].New, (TRow{Variant(3), Variant("c"), Variant()}));
  EXPECT_EQ(delta.Changes[2].Kind, TUpdateKind::Delete);
  EXPECT_EQ(delta.Changes[2].Old, (TRow{Variant(1), Variant("a"), Variant()}));
  EXPECT_EQ(ds.Dump(), "browse; 2 rows; log: empty");
}

TEST(ChangeLog, AnEmptyLogSendsNothing) {
  TFixture f(People({{1, "a"}}));
  EXPECT_EQ(f.Ds.ApplyUpdates(0), 0);
  EXPECT_TRUE(f.Server.Deltas.empty());
  // This dataset has neither a server nor data, yet applying is no error: with no changes the
  // provider is not needed.
  TClientDataSet closed("cdsClosed");
  EXPECT_EQ(closed.ApplyUpdates(-1), 0);
}

TEST(ChangeLog, ApplyPostsAPendingEditFirst) {
  TFixture f(People({{1, "a"}}));
  f.Ds.Edit();
  f.Ds.FieldByName("NAME")->SetAsString("q");
  EXPECT_EQ(f.Ds.ApplyUpdates(-1), 0);
  ASSERT_EQ(f.Server.Deltas.size(), 1u);
  EXPECT_EQ(f.Ds.State(), TDataSetState::Browse);
}

TEST(ChangeLog, MaxErrorsDecidesWhatTheServerStores) {
  // Three changes; the server refuses the one of ID 2.
  struct Case {
    // The log holds modify 1, modify 2 and insert 4. With limit 0 the refusal of ID 2 makes one
    // error, 1 > 0, so the server rolls back and stops before insert 4, and all three stay
    // pending. With limit 1 the test 1 > 1 fails and the other two are stored; -1 sets no limit.
    int maxErrors;
    int returned;
    QString dump;
  } cases[] = {
      {-1, 1, "browse; 3 rows; log: mod(2: NAME 'b'->'y')"},
      {0, 1, "browse; 3 rows; log: mod(1: NAME 'a'->'x') mod(2: NAME 'b'->'y') ins(4)"},  // rolled back
      {1, 1, "browse; 3 rows; log: mod(2: NAME 'b'->'y')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxErrors);
    TFixture f(People({{1, "a"}, {2, "b"}}));
    f.Server.Refuse = [](const TChange& ch) { return Refused(ch, 2); };
    SetName(f.Ds, 1, "x");
    SetName(f.Ds, 2, "y");
    AppendRow(f.Ds, 4, "d");
    int hooks = 0;
    f.Ds.OnReconcileError = [&](TClientDataSet&, EReconcileError& e, TUpdateKind kind, TReconcileAction& action) {
      ++hooks;
      EXPECT_EQ(e.Message(), "refused 2");
      EXPECT_EQ(kind, TUpdateKind::Modify);
      // Skip is what the hook finds preset. Leaving it alone keeps the refused change in the log
      // for a later attempt.
      EXPECT_EQ(action, TReconcileAction::Skip);
    };
    EXPECT_EQ(f.Ds.ApplyUpdates(c.maxErrors), c.returned);
    EXPECT_EQ(f.Server.MaxErrors, std::vector<int>{c.maxErrors});
    // After a rollback three changes are still pending, but the hook is called just for the one
    // that carries an error.
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(f.Ds.Dump(), c.dump);
  }
}

TEST(ChangeLog, ReconcileCancelUndoesEachKindOfChange) {
  struct Case {
    const char* name;
    std::function<void(TClientDataSet&)> change;
    int refusedId;
    TUpdateKind kind;
    QString ids, names;
  } cases[] = {
      {"insert leaves the list", [](TClientDataSet& ds) { AppendRow(ds, 4, "aa"); }, 4, TUpdateKind::Insert, "1,2,3",
       "a,b,c"},
      {"modify gets its old values", [](TClientDataSet& ds) { SetName(ds, 1, "z"); }, 1, TUpdateKind::Modify, "1,2,3",
       "a,b,c"},
      {"delete comes back at its place", [](TClientDataSet& ds) { DeleteId(ds, 2); }, 2, TUpdateKind::Delete, "1,2,3",
       "a,b,c"},
      {"modified then deleted comes back as first read",
       [](TClientDataSet& ds) {
         // The two edits fold into one delete, whose cancellation must bring back "b" as it was
         // loaded, not the "zz" the record held when it was deleted.
         SetName(ds, 2, "zz");
         DeleteId(ds, 2);
       },
       2, TUpdateKind::Delete, "1,2,3", "a,b,c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows are delivered as 3, 1, 2 and shown by NAME as 1, 2, 3, so a record restored at its
    // delivered position instead of its sorted one would show up in the ID column.
    TFixture f(People({{3, "c"}, {1, "a"}, {2, "b"}}), "NAME");
    f.Server.Refuse = [&](const TChange& ch) { return Refused(ch, c.refusedId); };
    c.change(f.Ds);
    // Attached after the change, so the recorded events are those of the apply and reconcile
    // round.
    TRecorder rec(&f.Ds);
    int hooks = 0;
    f.Ds.OnReconcileError = [&](TClientDataSet&, EReconcileError&, TUpdateKind kind, TReconcileAction& action) {
      ++hooks;
      EXPECT_EQ(kind, c.kind);
      action = TReconcileAction::Cancel;
    };
    EXPECT_EQ(f.Ds.ApplyUpdates(0), 1);
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(f.Ds.ChangeCount(), 0);
    EXPECT_EQ(Column(f.Ds, "ID"), c.ids);
    EXPECT_EQ(Column(f.Ds, "NAME"), c.names);
    EXPECT_TRUE(TRecorder::Paired(rec.Events)) << rec.Events.join(" | ").toStdString();
  }
}

TEST(ChangeLog, ADeletionCancelledWithoutIndexReturnsToItsRow) {
  TFixture f(People({{3, "c"}, {1, "a"}, {2, "b"}}));
  f.Server.Refuse = [](const TChange&) { return QString("no"); };
  DeleteId(f.Ds, 1);
  f.Ds.OnReconcileError = [](TClientDataSet&, EReconcileError&, TUpdateKind, TReconcileAction& action) {
    action = TReconcileAction::Cancel;
  };
  // With no index there is no key to find the place by; the record has to return between 3 and 2,
  // where it was delivered.
  f.Ds.ApplyUpdates(0);
  EXPECT_EQ(Column(f.Ds, "ID"), "3,1,2");
}

TEST(ChangeLog, AbortStopsReconcilingAndLeavesTheRestPending) {
  TFixture f(People({{1, "a"}, {2, "b"}, {3, "c"}}));
  f.Server.Refuse = [](const TChange&) { return QString("no"); };
  SetName(f.Ds, 1, "x");
  SetName(f.Ds, 2, "y");
  SetName(f.Ds, 3, "z");
  // The third answer must stay unused: Abort on the second change ends the round. Change 1 is
  // already undone by then and leaves the log, while 2 and 3 keep their entries.
  QList<TReconcileAction> answers{TReconcileAction::Cancel, TReconcileAction::Abort, TReconcileAction::Cancel};
  int hooks = 0;
  f.Ds.OnReconcileError = [&](TClientDataSet&, EReconcileError&, TUpdateKind, TReconcileAction& action) {
    action = answers[hooks++];
  };
  EXPECT_EQ(f.Ds.ApplyUpdates(-1), 3);
  EXPECT_EQ(hooks, 2);
  EXPECT_EQ(f.Ds.Dump(), "browse; 3 rows; log: mod(2: NAME 'b'->'y') mod(3: NAME 'c'->'z')");
}

TEST(ChangeLog, MergeCorrectAndRefreshKeepTheChangePending) {
  // None of these answers settles the change: the edited value and its log entry both stay, just
  // as after Skip.
  for (TReconcileAction answer : {TReconcileAction::Merge, TReconcileAction::Correct, TReconcileAction::Refresh}) {
    TFixture f(People({{1, "a"}}));
    f.Server.Refuse = [](const TChange&) { return QString("no"); };
    SetName(f.Ds, 1, "x");
    f.Ds.OnReconcileError = [&](TClientDataSet&, EReconcileError&, TUpdateKind, TReconcileAction& action) {
      action = answer;
    };
    EXPECT_EQ(f.Ds.ApplyUpdates(-1), 1);
    EXPECT_EQ(f.Ds.Dump(), "browse; 1 rows; log: mod(1: NAME 'a'->'x')");
  }
}

TEST(ChangeLog, AcceptedChangesTakeTheValuesTheServerSet) {
  TFixture f(People({{1, "b"}}), "ID");
  f.Server.Merge = [](const TChange& ch) {
    std::map<QString, Variant> values;
    // The record was appended as ID 5. Taking over 0 changes its index key, so it has to move from
    // behind record 1 to the front.
    if (ch.Kind == TUpdateKind::Insert) values["ID"] = Variant(0);  // the server numbered the record
    return values;
  };
  AppendRow(f.Ds, 5, "a");
  EXPECT_EQ(Column(f.Ds, "ID"), "1,5");
  EXPECT_EQ(f.Ds.ApplyUpdates(-1), 0);
  EXPECT_EQ(Column(f.Ds, "ID"), "0,1");  // re-sorted by the merged key
  // Fields read the current record. Record 1 is named "b", so "a" shows that the inserted record
  // stayed current through the re-sort.
  EXPECT_EQ(f.Ds.FieldByName("NAME")->AsString(), "a");
  EXPECT_EQ(f.Ds.ChangeCount(), 0);
}

TEST(ChangeLog, AFailedSendKeepsTheLog) {
  struct TDeadServer : TMemoryServer {
    TApplyResult ApplyUpdates(const QString&, const TDelta&, int) override { throw ESocketError("lost"); }
  } server;
  server.Packet = People({{1, "a"}, {2, "b"}});
  TClientDataSet ds("cdsDocList");
  ds.SetRemoteServer(&server);
  ds.Open();
  // Open made the first row current, so this deletes ID 1.
  ds.Delete();
  EXPECT_THROW(ds.ApplyUpdates(0), ESocketError);
  // The exception leaves ApplyUpdates before there is a result to reconcile, so the deletion must
  // still be logged and can be sent again.
  EXPECT_EQ(ds.Dump(), "browse; 1 rows; log: del(1)");
  ds.Close();
  ds.Open();  // a reload discards the pending deletion
  EXPECT_EQ(ds.Dump(), "browse; 2 rows; log: empty");
}

TEST(ChangeLog, CancelUpdatesUndoesEverything) {
  TFixture f(People({{1, "a"}, {2, "b"}, {3, "c"}}));
  AppendRow(f.Ds, 4, "d");
  SetName(f.Ds, 2, "x");
  // Records 3 and 1 go from both ends of the list, so undoing must put each back at its own place
  // and also drop the appended 4 and restore the name of 2.
  DeleteId(f.Ds, 3);
  DeleteId(f.Ds, 1);
  f.Ds.CancelUpdates();
  EXPECT_EQ(f.Ds.Dump(), "browse; 3 rows; log: empty");
  EXPECT_EQ(Column(f.Ds, "ID"), "1,2,3");
  EXPECT_EQ(Column(f.Ds, "NAME"), "a,b,c");
}

}  // namespace
