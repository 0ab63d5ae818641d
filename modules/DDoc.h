#pragma once
// The document module: one document's header and lines while it is edited,
// read from and written to the server's current document.

#include "platform/data/dataset.h"
#include "platform/data/datasource.h"
#include "platform/net/socketconnection.h"
#include "platform/ui/datamodule.h"

class TDMDoc : public TDataModule {
  Q_OBJECT
 public:
  TDMDoc();

  TSocketConnection scDoc{this};
  TClientDataSet cdsTitle{QStringLiteral("cdsTitle")};
  TClientDataSet cdsBody{QStringLiteral("cdsBody")};
  TDataSource dsTitle{QStringLiteral("dsTitle"), this};
  TDataSource dsBody{QStringLiteral("dsBody"), this};

  // Header fields, in field order.
  TField* cdsTitleDOC_NUM;
  TField* cdsTitleDOC_DATE;
  TField* cdsTitleFROM_ID;
  TField* cdsTitleTO_ID;
  TField* cdsTitleSumma;
  TField* cdsTitleToName;
  TField* cdsTitleFromName;
  // Line fields, in field order.
  TField* cdsBodyLINE_NUM;
  TField* cdsBodyCONTENT;
  TField* cdsBodyCOUNT_NUM;
  TField* cdsBodyPRICE;
  TField* cdsBodyRowSum;
};

extern TDMDoc* DMDoc;
