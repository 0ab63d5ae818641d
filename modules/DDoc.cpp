#include "modules/DDoc.h"

#include "server/ServerSettings.h"

TDMDoc* DMDoc = nullptr;

namespace {

struct TFieldDecl {
  const char* Name;
  TFieldKind Kind;
  TFieldType Type;
  int Size;
  bool Required;
  const char* DisplayFormat;
  int DisplayWidth;
};

TField* Declare(TClientDataSet& dataSet, const TFieldDecl& decl) {
  TFieldDef def;
  def.Name = QLatin1String(decl.Name);
  def.DataType = decl.Type;
  def.Size = decl.Size;
  def.Required = decl.Required;
  TField* field = dataSet.AddField(def, decl.Kind);
  field->SetDisplayFormat(QLatin1String(decl.DisplayFormat));
  field->SetDisplayWidth(decl.DisplayWidth);
  return field;
}

constexpr auto kData = TFieldKind::Data;
constexpr auto kCalc = TFieldKind::InternalCalc;

}  // namespace

TDMDoc::TDMDoc() : TDataModule(QStringLiteral("DMDoc")) {
  ServerSettings::Configure(scDoc, ServerSettings::scDoc);

  cdsTitle.SetRemoteServer(&scDoc);
  cdsTitle.SetProviderName(ServerSettings::dspTitle);
  cdsTitleDOC_NUM = Declare(cdsTitle, {"DOC_NUM", kData, TFieldType::String, 40, true, "", 0});
  cdsTitleDOC_DATE = Declare(cdsTitle, {"DOC_DATE", kData, TFieldType::DateTime, 0, true, "", 0});
  cdsTitleFROM_ID = Declare(cdsTitle, {"FROM_ID", kData, TFieldType::Integer, 0, true, "", 0});
  cdsTitleTO_ID = Declare(cdsTitle, {"TO_ID", kData, TFieldType::Integer, 0, true, "", 0});
  cdsTitleSumma = Declare(cdsTitle, {"Summa", kCalc, TFieldType::Currency, 0, false, "# ##0.00", 0});
  // The total is the server's; it never travels back nor locates the header.
  cdsTitleSumma->SetProviderFlags({});
  cdsTitleToName = Declare(cdsTitle, {"ToName", kCalc, TFieldType::String, 224, false, "", 40});
  cdsTitleFromName = Declare(cdsTitle, {"FromName", kCalc, TFieldType::String, 224, false, "", 40});

  cdsBody.SetRemoteServer(&scDoc);
  cdsBody.SetProviderName(ServerSettings::dspBody);
  cdsBodyLINE_NUM = Declare(cdsBody, {"LINE_NUM", kData, TFieldType::Integer, 0, true, "", 0});
  cdsBodyCONTENT = Declare(cdsBody, {"CONTENT", kData, TFieldType::String, 250, true, "", 0});
  cdsBodyCOUNT_NUM = Declare(cdsBody, {"COUNT_NUM", kData, TFieldType::Currency, 0, true, "", 0});
  cdsBodyPRICE = Declare(cdsBody, {"PRICE", kData, TFieldType::Currency, 0, true, "", 0});
  cdsBodyRowSum = Declare(cdsBody, {"RowSum", kCalc, TFieldType::Currency, 0, false, "# ##0.00", 0});
  cdsBodyRowSum->SetDisplayLabel(QStringLiteral("Сумма"));

  dsTitle.SetDataSet(&cdsTitle);
  dsBody.SetDataSet(&cdsBody);
}
