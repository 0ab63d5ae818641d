// The remote modules against their declarations: handler tables checked
// member by member and provider by provider, every call checked from the
// declaration before a handler runs, with the refusals' texts the client
// shows, and the storage's schema against the declared text sizes.
#include "appserver/modules/declaredmodule.h"
#include "platform/data/errors.h"
#include "platform/net/remotemodules.h"
#include "platform/wire/packetcodec.h"
#include "tests/appserver/moduletestbase.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace tavrel;
using RemoteModules::TMemberDecl;
using RemoteModules::TModuleDecl;
using RemoteModules::TProviderDecl;
using RemoteModules::TResultKind;

// A module of two members and two providers, declared for these tests only:
// one provider serves a packet, the other encoded parts.
constexpr TMemberDecl kTestMembers[] = {
    {"Count", 1, TInvokeAccess::Get, 0, TResultKind::Integer},
    {"Echo", 5, TInvokeAccess::Call, 2, TResultKind::Text},
};
// Both providers share this one text column, so what either of them serves has the same fields and
// the same rows can be expected from both.
constexpr RemoteModules::TColumnDecl kValueColumns[] = {{"VALUE", TFieldType::String, 20}};
constexpr TProviderDecl kTestProviders[] = {{"dspPacket", {}, kValueColumns}, {"dspParts", {}, kValueColumns}};
// The first entry, rdmTest, is the name that the fault texts expected below begin with.
constexpr TModuleDecl kTestModule{"rdmTest", RemoteModules::kRdmCommon, kTestMembers, kTestProviders};

// Its handlers do almost nothing but leave traces: Runs counts the member handlers that ran,
// Served lists the provider handlers in call order. A refused request must leave both untouched,
// which is how the tests see that the check came before the handler.
class TTestModule : public TRemoteModule {
 public:
  // Raised by both member handlers, and also what Count returns.
  int Runs = 0;
  // What the providers' handlers did, one entry a call: "packet", "parts
  // with sink", "parts", "apply packet 2 -1" (changes, maximum errors)...
  std::vector<std::string> Served;

 protected:
  const TModuleDecl& Declaration() const override { return kTestModule; }
  Variant Run(const TMemberDecl& member, const std::vector<Variant>& args) override;
  std::span<const TProviderHandler> Providers() const override;

 private:
  // A packet of the parameters' values, one row each.
  static TDataPacket Values(const TParamList& params) {
    // Only the values of the parameters go into the rows, their names are dropped: {"A", "один"},
    // {"B", "два"} is dumped as "один; два".
    TDataPacket p;
    p.Fields = RemoteModules::FieldDefs(kValueColumns);
    for (const auto& param : params) p.Rows.push_back(TRow{param.second});
    return p;
  }
  TDataPacket PacketRecords(const TParamList& params) {
    // Logged before the packet is built, so the entries in Served stand in the order in which the
    // requests arrived.
    Served.push_back("packet");
    return Values(params);
  }
  // With a sink, the first value goes ahead as a part of its own.
  QByteArray PartRecords(const TParamList& params, const TPartSink& sendPart) {
    // An empty sink tests as false, so the entry tells whether the caller could take parts ahead
    // of the result.
    Served.push_back(sendPart ? "parts with sink" : "parts");
    // Without a sink everything must go back in the one return value. The test for an empty list
    // also guards the next lines, since front() and begin() + 1 need at least one parameter.
    if (!sendPart || params.empty()) return PacketCodec::EncodePacket(Values(params));
    // With the values "один" and "два" the sink gets a packet of "один" and the return value holds
    // "два".
    sendPart(PacketCodec::EncodePacket(Values({params.front()})));
    // The last part is returned, not sent to the sink. After a single parameter it is still an
    // encoded packet, only without rows.
    return PacketCodec::EncodePacket(Values(TParamList(params.begin() + 1, params.end())));
  }
  TApplyResult ApplyPacket(const TDelta& delta, int maxErrors) {
    // The entry holds the number of changes and the limit as they arrived: two changes with the
    // limit -1 give "apply packet 2 -1".
    Served.push_back("apply packet " + std::to_string(delta.Changes.size()) + " " + std::to_string(maxErrors));
    return {};
  }
  TApplyResult ApplyParts(const TDelta& delta, int maxErrors) {
    Served.push_back("apply parts " + std::to_string(delta.Changes.size()) + " " + std::to_string(maxErrors));
    TApplyResult result;
    // One error is reported without looking at the delta, so the caller can tell this handler's
    // result from the empty one of ApplyPacket.
    result.ErrorCount = 1;
    return result;
  }
};

// The increment comes before the value is taken, so Count includes its own call: it returns 1 on a
// fresh module and 3 after one Count and one Echo.
constexpr TMemberHandler<TTestModule> kTestHandlers[] = {
    {"Count", [](TTestModule& m, const std::vector<Variant>&) { return Variant(int32_t(++m.Runs)); }},
    {"Echo",
     [](TTestModule& m, const std::vector<Variant>& args) {
       // Both arguments are read without a look at the size of args: Echo is declared with two,
       // and a call with another number is refused before it gets here.
       ++m.Runs;
       return Variant(args[0].AsString() + args[1].AsString());
     }},
};
// The check's result is true when it has found a fault, hence the negation. A member without a
// handler then stops the build.
static_assert(!CheckHandlers(kTestModule, kTestHandlers), "the check holds at compile time, as the modules use it");

// Joins the member found by the base class to the table above; RunHandler picks the entry that
// belongs to this member.
Variant TTestModule::Run(const TMemberDecl& member, const std::vector<Variant>& args) {
  return RunHandler(*this, kTestHandlers, member, args);
}

std::span<const TProviderHandler> TTestModule::Providers() const {
  // The array has to be static: the returned span only points to it and would dangle if the array
  // ended with the call. In an entry the records handler comes first and the apply handler second.
  static constexpr TProviderHandler kProviders[] = {
      ProviderHandler<&TTestModule::PartRecords, &TTestModule::ApplyParts>("dspParts"),  // any order
      ProviderHandler<&TTestModule::PacketRecords, &TTestModule::ApplyPacket>("dspPacket"),
  };
  static_assert(!CheckProviders(kTestModule, kProviders), "the check holds at compile time, as the modules use it");
  return kProviders;
}

// The check of a handler table needs only the Member name of an entry, so tables with faults can
// be written here without any functions.
struct TNamedHandler {
  const char* Member;
};

// The three faulty tables each differ from the complete one by a single fault, so the expected
// text can have only one cause. The static_assert lines run the check at compile time, the others
// run it at run time and turn the fault into its text.
TEST(ModuleDeclaration, EveryDeclaredMemberHasOneHandlerAndEveryHandlerADeclaredMember) {
  constexpr TNamedHandler kComplete[] = {{"Echo"}, {"Count"}};  // any order
  constexpr TNamedHandler kMissing[] = {{"Count"}};
  constexpr TNamedHandler kUndeclared[] = {{"Count"}, {"Echo"}, {"Reset"}};
  constexpr TNamedHandler kTwice[] = {{"Count"}, {"Echo"}, {"Count"}};
  static_assert(!CheckHandlers(kTestModule, kComplete));
  static_assert(CheckHandlers(kTestModule, kMissing).Kind == THandlerFault::Unhandled);

  // No fault gives an empty text, not a message of success.
  EXPECT_EQ(QString(), HandlerFaultText(kTestModule, CheckHandlers(kTestModule, kComplete)));
  EXPECT_EQ(QStringLiteral("Модуль rdmTest: у объявленного члена Echo нет обработчика"),
            HandlerFaultText(kTestModule, CheckHandlers(kTestModule, kMissing)));
  EXPECT_EQ(QStringLiteral("Модуль rdmTest: обработчик Reset не относится ни к одному объявленному члену"),
            HandlerFaultText(kTestModule, CheckHandlers(kTestModule, kUndeclared)));
  // Count stands in the table twice and Echo once, so nothing is missing or undeclared and only
  // the repetition can be reported.
  EXPECT_EQ(QStringLiteral("Модуль rdmTest: у члена Count больше одного обработчика"),
            HandlerFaultText(kTestModule, CheckHandlers(kTestModule, kTwice)));
}

// The same for provider tables, where the check reads the name from a field called Provider.
struct TNamedProvider {
  const char* Provider;
};

// Provider tables follow the rules of member tables, with one addition: a spelling that differs
// only in case is a fault here, although requests from clients find a provider in any case.
TEST(ModuleDeclaration, EveryDeclaredProviderHasOneHandlerAndEveryHandlerADeclaredProvider) {
  constexpr TNamedProvider kComplete[] = {{"dspParts"}, {"dspPacket"}};
  constexpr TNamedProvider kMissing[] = {{"dspPacket"}};
  constexpr TNamedProvider kUndeclared[] = {{"dspPacket"}, {"dspParts"}, {"dspClient"}};
  constexpr TNamedProvider kOtherCase[] = {{"dspPacket"}, {"dspparts"}};  // the declared name exactly
  constexpr TNamedProvider kTwice[] = {{"dspPacket"}, {"dspParts"}, {"dspPacket"}};
  static_assert(!CheckProviders(kTestModule, kComplete));
  static_assert(CheckProviders(kTestModule, kTwice).Kind == THandlerFault::HandledTwice);
  // A module that declares no provider takes an empty table and no other.
  static_assert(!CheckProviders(RemoteModules::kRdmReportModule, std::span<const TNamedProvider>()));
  // The report module declares no provider, so even a single entry has nothing to belong to.
  static_assert(CheckProviders(RemoteModules::kRdmReportModule, kMissing).Kind == THandlerFault::Undeclared);

  EXPECT_EQ(QString(), ProviderFaultText(kTestModule, CheckProviders(kTestModule, kComplete)));
  EXPECT_EQ(QStringLiteral("Модуль rdmTest: у объявленного провайдера dspParts нет обработчика"),
            ProviderFaultText(kTestModule, CheckProviders(kTestModule, kMissing)));
  EXPECT_EQ(QStringLiteral("Модуль rdmTest: обработчик dspClient не относится ни к одному объявленному провайдеру"),
            ProviderFaultText(kTestModule, CheckProviders(kTestModule, kUndeclared)));
  // This table has two faults at once: dspParts has no handler and dspparts is undeclared. The
  // text names the missing handler, so that fault is reported ahead of the other.
  EXPECT_EQ(QStringLiteral("Модуль rdmTest: у объявленного провайдера dspParts нет обработчика"),
            ProviderFaultText(kTestModule, CheckProviders(kTestModule, kOtherCase)));
  EXPECT_EQ(QStringLiteral("Модуль rdmTest: у провайдера dspPacket больше одного обработчика"),
            ProviderFaultText(kTestModule, CheckProviders(kTestModule, kTwice)));
  EXPECT_EQ(
      QStringLiteral("Модуль rdmReport: обработчик dspPacket не относится ни к одному объявленному провайдеру"),
      ProviderFaultText(RemoteModules::kRdmReportModule, CheckProviders(RemoteModules::kRdmReportModule, kMissing)));
}

// Each request reaches the handler of the provider it names, in any case, as
// that provider serves its records: a packet provider has no encoded records,
// and the packet of a provider in parts is its parts decoded as one.
TEST(ModuleDeclaration, ARequestIsServedByItsProvidersHandler) {
  // One module serves all the requests of this test, and the list expected from Served at the end
  // depends on their order: a request added in between needs its entry there.
  TTestModule module;
  const TParamList params = {{"A", "один"}, {"B", "два"}};
  EXPECT_EQ("один; два", Dump(module.GetRecords("DSPPACKET", params)));
  // The empty result tells the caller that this provider has no encoded form and must be asked
  // through GetRecords. The handler isn't run for it either: Served has a single "packet" entry,
  // from the call before.
  EXPECT_TRUE(module.EncodeRecords("dspPacket", params, [](QByteArray) { ADD_FAILURE() << "a part sent"; }).isEmpty());
  // GetRecords reaches the parts handler without a sink, which logs "parts"; the encoded result is
  // decoded on the way back, so the caller sees an ordinary packet.
  EXPECT_EQ("один; два", Dump(module.GetRecords("dspParts", params)));
  std::vector<std::string> parts;
  // The sink collects what goes ahead, here "один", and the return value is the closing part with
  // "два". A caller that looked only at one of them would lose rows.
  const QByteArray last = module.EncodeRecords(
      "DspParts", params, [&](QByteArray part) { parts.push_back(Dump(PacketCodec::DecodePacket(part))); });
  EXPECT_EQ(std::vector<std::string>{"один"}, parts);
  EXPECT_EQ("два", Dump(PacketCodec::DecodePacket(last)));
  EXPECT_EQ("один; два", Dump(PacketCodec::DecodePacket(module.EncodeRecords("dspParts", params, nullptr))));

  TDelta delta;
  // Two default changes are enough, since the handlers only count them.
  delta.Changes.resize(2);
  // The error counts 0 and 1 come from two different handlers, so they show which one was reached;
  // the limits -1 and 3 must turn up unchanged in Served.
  EXPECT_EQ(0, module.ApplyUpdates("dspPacket", delta, -1).ErrorCount);
  EXPECT_EQ(1, module.ApplyUpdates("DSPPARTS", delta, 3).ErrorCount);
  EXPECT_EQ(
      (std::vector<std::string>{"packet", "parts", "parts with sink", "parts", "apply packet 2 -1", "apply parts 2 3"}),
      module.Served);
  // Requests to providers never go through the member handlers.
  EXPECT_EQ(0, module.Runs);
}

TEST(ModuleDeclaration, ARequestToAProviderNotDeclaredIsRefusedBeforeAnyHandlerRuns) {
  TTestModule module;
  // Gives the text of the refusal, or "accepted" if the request went through, so that an
  // unexpected success fails the comparison with a readable value. An exception of another type
  // isn't caught and fails the test.
  const auto refusal = [](const std::function<void()>& request) {
    try {
      request();
    } catch (const EServerError& e) {
      return e.Message().toStdString();
    }
    return std::string("accepted");
  };
  // Near misses of declared names: a trailing space, a name cut short, another module's provider,
  // a member's name and an empty one. Only the case of letters may differ, the rest of the name
  // must match whole.
  for (const char* name : {"dspNowhere", "", "dspPacket ", "dspPart", "dspClient", "Count"}) {
    const QString provider = QString::fromUtf8(name);
    const std::string expected = "Провайдер '" + std::string(name) + "' не найден";
    // The three kinds of request give the same text, with the name quoted exactly as it was asked
    // for, the trailing space included.
    EXPECT_EQ(expected, refusal([&] { module.GetRecords(provider, {}); })) << name;
    EXPECT_EQ(expected, refusal([&] { module.EncodeRecords(provider, {}, [](QByteArray) {}); })) << name;
    EXPECT_EQ(expected, refusal([&] { module.ApplyUpdates(provider, TDelta(), -1); })) << name;
  }
  EXPECT_TRUE(module.Served.empty());
}

TEST(ModuleDeclaration, ACallIsCheckedFromTheDeclarationBeforeItsHandlerRuns) {
  // A case breaks one rule only. The two with a wrong access pass the declared number of
  // arguments, so their text can't come from the count, and the two with a wrong count use the
  // declared access.
  const struct {
    const char* Case;
    int DispId;
    TInvokeAccess Access;
    std::vector<Variant> Args;
    const char* Refusal;
  } cases[] = {
      {"undeclared number", 2, TInvokeAccess::Get, {}, "Метод с номером 2 не найден"},
      {"property read as a method", 1, TInvokeAccess::Call, {}, "Член 1 вызывается как 'get', а не 'call'"},
      {"method as a property write", 5, TInvokeAccess::Put, {"a", "b"}, "Член 5 вызывается как 'call', а не 'put'"},
      {"an argument too few", 5, TInvokeAccess::Call, {"a"}, "Член 5 принимает аргументов: 2, передано: 1"},
      {"an argument too many", 1, TInvokeAccess::Get, {"a"}, "Член 1 принимает аргументов: 0, передано: 1"},
  };
  TTestModule module;
  for (const auto& c : cases) {
    try {
      module.Invoke(c.DispId, c.Access, c.Args);
      // Reached only if Invoke returns instead of throwing.
      ADD_FAILURE() << c.Case << ": accepted";
    } catch (const EServerError& e) {
      EXPECT_EQ(c.Refusal, e.Message().toStdString()) << c.Case;
    }
  }
  EXPECT_EQ(0, module.Runs);
  // The result 1 shows once more that none of the refused calls was counted; Echo then brings Runs
  // to 2.
  EXPECT_EQ(1, module.Invoke(1, TInvokeAccess::Get, {}).AsInteger());
  EXPECT_EQ("ab", module.Invoke(5, TInvokeAccess::Call, {"a", "b"}).AsString().toStdString());
  EXPECT_EQ(2, module.Runs);
}

class DeclaredMembersTest : public ModuleTestBase {};

// Every member of the three modules, called otherwise than declared, is
// refused with the texts the client has always shown, and the module's state
// is left as it was.
TEST_P(DeclaredMembersTest, EveryMemberCalledOtherwiseThanDeclaredIsRefused) {
  TRdmReport report(*Storage);
  // Takes a number from the sequence. If a refused call had run NewClientID after all, the number
  // taken at the end would not be the very next one.
  const int idBefore = Common->NewClientID();
  const struct {
    TRemoteModule& Module;
    const TModuleDecl& Decl;
  } modules[] = {
      {*Common, RemoteModules::kRdmCommonModule},
      {*Doc, RemoteModules::kRdmDocModule},
      {report, RemoteModules::kRdmReportModule},
  };
  // Passes argCount arguments, all of them the integer 1; whether that is the declared number is
  // up to the caller.
  const auto refusal = [](TRemoteModule& module, int dispId, TInvokeAccess access, int argCount) {
    try {
      module.Invoke(dispId, access, std::vector<Variant>(size_t(argCount), Variant(int32_t(1))));
    } catch (const EServerError& e) {
      return e.Message().toStdString();
    }
    return std::string("accepted");
  };
  // Indexed by the value of TInvokeAccess, so the order here must stay that of the enumeration:
  // Get, Put, Call.
  const char* const kAccessNames[] = {"get", "put", "call"};
  for (const auto& [module, decl] : modules) {
    for (const TMemberDecl& m : decl.Members) {
      const std::string declared = kAccessNames[int(m.Access)];
      for (TInvokeAccess access : {TInvokeAccess::Get, TInvokeAccess::Put, TInvokeAccess::Call}) {
        // The declared access is left out, as such a call would run the handler. That leaves two
        // refusals per member, both with the declared number of arguments.
        if (access == m.Access) continue;
        EXPECT_EQ("Член " + std::to_string(m.DispId) + " вызывается как '" + declared + "', а не '" +
                      kAccessNames[int(access)] + "'",
                  refusal(module, m.DispId, access, m.ArgCount))
            << decl.Name << "." << m.Name;
      }
      // Now the access is right and one argument is too many, so only the count can be refused.
      EXPECT_EQ("Член " + std::to_string(m.DispId) + " принимает аргументов: " + std::to_string(m.ArgCount) +
                    ", передано: " + std::to_string(m.ArgCount + 1),
                refusal(module, m.DispId, m.Access, m.ArgCount + 1))
          << decl.Name << "." << m.Name;
    }
    // None of the three modules declares the number 7. A member added under it would make this
    // line fail.
    EXPECT_EQ("Метод с номером 7 не найден", refusal(module, 7, TInvokeAccess::Call, 0)) << decl.Name;
  }
  EXPECT_EQ(0, Doc->CurrentDocId());  // neither DocID nor NewDoc ran
  EXPECT_EQ(idBefore + 1, Common->NewClientID());
}

class DeclaredProvidersTest : public ModuleTestBase {};

// Every declared provider of the three modules is served under its name in
// any case with its declared fields, the two long lists written as encoded
// parts and the rest as packets; any other name, another module's provider
// included, is refused for records and for apply with the text the client has
// always shown.
TEST_P(DeclaredProvidersTest, EveryDeclaredProviderIsServedAndNoOther) {
  TRdmReport report(*Storage);
  // Given to all providers alike, also to those that have no use for it; the document list is the
  // one whose parameters are named here.
  const TParamList period = {{RemoteModules::rdmCommon::kDocListParams[0], Variant(QDate(2024, 1, 1))},
                             {RemoteModules::rdmCommon::kDocListParams[1], Variant(QDate(2024, 12, 31))}};
  const struct {
    TRemoteModule& Module;
    const TModuleDecl& Decl;
  } modules[] = {
      {*Common, RemoteModules::kRdmCommonModule},
      {*Doc, RemoteModules::kRdmDocModule},
      {report, RemoteModules::kRdmReportModule},
  };
  const auto refusal = [](const std::function<void()>& request) {
    try {
      request();
    } catch (const EServerError& e) {
      return e.Message().toStdString();
    }
    return std::string("accepted");
  };
  // Filled in the order of the modules and of their declarations, which is why the list expected
  // at the end has a fixed order.
  std::vector<std::string> inParts;
  for (const auto& [module, decl] : modules) {
    for (const TProviderDecl& p : decl.Providers) {
      const QString name = QString::fromLatin1(p.Name).toUpper();
      // A result that isn't empty marks a provider that serves encoded parts. This works with
      // nothing stored, because an encoded packet without rows still has bytes for its fields.
      if (!module.EncodeRecords(name, period, nullptr).isEmpty()) inParts.push_back(p.Name);
      // The document module is asked with no current document: its providers must still answer
      // with their declared fields.
      EXPECT_EQ(RemoteModules::FieldDefs(p.Columns), module.GetRecords(name, period).Fields) << p.Name;
    }
    std::vector<const char*> others = {"dspNowhere"};
    // Collects the providers of the two other modules. Modules are told apart by the address of
    // their declaration, and the refusals below hold only as long as no two modules declare a
    // provider of the same name.
    for (const auto& other : modules)
      if (&other.Decl != &decl)
        for (const TProviderDecl& p : other.Decl.Providers) others.push_back(p.Name);
    for (const char* name : others) {
      const QString provider = QLatin1String(name);
      const std::string expected = "Провайдер '" + std::string(name) + "' не найден";
      EXPECT_EQ(expected, refusal([&] { module.GetRecords(provider, period); })) << decl.Name << " " << name;
      EXPECT_EQ(expected, refusal([&] { module.EncodeRecords(provider, period, nullptr); })) << decl.Name;
      EXPECT_EQ(expected, refusal([&] { module.ApplyUpdates(provider, TDelta(), -1); })) << decl.Name << " " << name;
    }
  }
  EXPECT_EQ((std::vector<std::string>{"dspDocList", "dspClient"}), inParts);
}

class DeclaredColumnsTest : public ModuleTestBase {
 protected:
  // The characters the schema lets a stored text column hold.
  int StoredSize(const char* table, const char* column) {
    // SQLite keeps the type as it was written in the schema, so the size is cut out of that text:
    // in VARCHAR(100) the bracket is at 7, and the three characters from 8 on give 100. The
    // closing bracket has to be the last character. A type without brackets gives -1, which no
    // declared size equals.
    if (GetParam() == TestStorage::Sqlite) {
      const QString type = Storage
                               ->Scalar(QStringLiteral("SELECT type FROM pragma_table_info(?) WHERE name = ?"),
                                        {QLatin1StringView(table), QLatin1StringView(column)})
                               .toString();
      const qsizetype open = type.indexOf(QLatin1Char('('));
      return open < 0 ? -1 : type.mid(open + 1, type.size() - open - 2).toInt();
    }
    // The catalogue is searched by the lower-case name, so the column is lowered here; the table
    // names are passed in lower case already.
    const QVariant size =
        Storage->Scalar(QStringLiteral("SELECT character_maximum_length FROM information_schema.columns"
                                       " WHERE table_name = ? AND column_name = ?"),
                        {QLatin1StringView(table), QString::fromLatin1(column).toLower()});
    return size.isValid() ? size.toInt() : -1;
  }
};

// The schema is the storage's, the sizes the declaration's: a text the
// server takes (CheckedText refuses a longer one) fits where it is stored,
// and a text it sends fits its field.
TEST_P(DeclaredColumnsTest, EveryDeclaredTextColumnIsStoredWithItsSize) {
  // The client's name is shown under four column names, NAME, FROM_NAME, TO_NAME and SenderName,
  // and all four are held against clients.NAME. A change of its stored size has to be made in the
  // four declarations too.
  const struct {
    std::span<const RemoteModules::TColumnDecl> Columns;
    const char* Column;
    const char* Table;
    const char* StoredColumn;
  } cases[] = {
      {RemoteModules::rdmCommon::dspClient.Columns, "NAME", "clients", "NAME"},
      {RemoteModules::rdmCommon::dspClient.Columns, "INN", "clients", "INN"},
      {RemoteModules::rdmCommon::dspClient.Columns, "ADDRESS", "clients", "ADDRESS"},
      {RemoteModules::rdmCommon::dspDocList.Columns, "DOC_NUM", "documents", "DOC_NUM"},
      {RemoteModules::rdmCommon::dspDocList.Columns, "FROM_NAME", "clients", "NAME"},
      {RemoteModules::rdmCommon::dspDocList.Columns, "TO_NAME", "clients", "NAME"},
      {RemoteModules::rdmDoc::dspTitle.Columns, "DOC_NUM", "documents", "DOC_NUM"},
      {RemoteModules::rdmDoc::dspBody.Columns, "CONTENT", "lines", "CONTENT"},
      {RemoteModules::rdmReport::GetInOut.ResultColumns, "SenderName", "clients", "NAME"},
  };
  int texts = 0;
  for (const auto& c : cases) {
    const int index = RemoteModules::ColumnIndex(c.Columns, c.Column);
    // Stops here if the column isn't declared, because a negative index must not reach the next
    // line.
    ASSERT_GE(index, 0) << c.Column;
    EXPECT_EQ(c.Columns[size_t(index)].Size, StoredSize(c.Table, c.StoredColumn)) << c.Column;
  }
  // Every declared text column is among the cases.
  for (const RemoteModules::TModuleDecl* module :
       {&RemoteModules::kRdmCommonModule, &RemoteModules::kRdmDocModule, &RemoteModules::kRdmReportModule}) {
    // Text columns are counted both in the providers and in the results of members; the report's
    // SenderName is found only in the second loop.
    for (const RemoteModules::TProviderDecl& p : module->Providers)
      for (const RemoteModules::TColumnDecl& column : p.Columns) texts += column.Type == TFieldType::String ? 1 : 0;
    for (const TMemberDecl& m : module->Members)
      for (const RemoteModules::TColumnDecl& column : m.ResultColumns)
        texts += column.Type == TFieldType::String ? 1 : 0;
  }
  // A new text column without a case makes the count larger than the table and fails here, so the
  // comparison of sizes can't be forgotten for it.
  EXPECT_EQ(int(std::size(cases)), texts);
}

// The three suites that use a database run once for every storage that TestStorages returns.
INSTANTIATE_TEST_SUITE_P(Storages, DeclaredColumnsTest, ::testing::ValuesIn(TestStorages()), StorageParamName);
INSTANTIATE_TEST_SUITE_P(Storages, DeclaredProvidersTest, ::testing::ValuesIn(TestStorages()), StorageParamName);
INSTANTIATE_TEST_SUITE_P(Storages, DeclaredMembersTest, ::testing::ValuesIn(TestStorages()), StorageParamName);

}  // namespace
