#pragma once
// The document module: one document's header and lines while it is edited,
// read from and written to the server's current document.
//
// An edit makes the document current on the server (DocID, or NewDoc for a new
// one), opens both datasets, shows the document dialog and closes everything
// again. Every posted line goes to the server at once and the total shown is
// the server's; the header is sent only by SaveDoc.
//
// The server keeps the current document per connection. When the connection
// breaks during an edit, the next call of the edit connects again and makes
// the document current again first; a new document, whose unsaved lines the
// server drops with the connection, gets a fresh one and all its lines again.

#include "platform/data/dataset.h"
#include "platform/data/datasource.h"
#include "platform/net/socketconnection.h"
#include "platform/ui/datamodule.h"

class TDMDoc : public TDataModule {
  Q_OBJECT
 public:
  TDMDoc();
  ~TDMDoc() override;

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

  // Edits document "docId", or a new one; true when the dialog ended with OK.
  // The server's current document is 0 again afterwards, also after a failure.
  bool EditDoc(int docId, bool isNew);
  // Shows the document dialog modally; true for OK.
  bool ShowDocForm();
  // Posts and sends header and lines; true when the server took everything.
  // A header or a line still being edited is checked before anything is sent,
  // and a line the server refuses stops the save before the header is sent.
  // Otherwise shows "Произошли следующие ошибки:" with the server's text and
  // reloads the document as the server holds it, its parties and total shown.
  bool SaveDoc();
  // Sends the lines waiting and shows the server's fresh total in Summa. Lines
  // the server refuses are shown in the box the save uses and stay in the
  // client, changes waiting to be mended.
  void UpdateSumma();
  Currency GetDocSumma();
  // Sets the supplier (recipient) and its name together; 0 clears both.
  void SetFromClient(int clientId);
  void SetToClient(int clientId);

 private:
  // The components' events, wired in the constructor.
  void cdsBodyCalcFields(TClientDataSet& dataSet);
  void cdsBodyAfterPost(TClientDataSet& dataSet);
  // A deleted line goes to the server at once, and the total after it.
  void cdsBodyAfterDelete(TClientDataSet& dataSet);
  // A new line is numbered after the last one.
  void cdsBodyNewRecord(TClientDataSet& dataSet);
  void cdsBodyLINE_NUMValidate(TField& field);

  void SetParty(int clientId, TField& idField, TField& nameField);
  // "Произошли следующие ошибки:" with what the server says it refused.
  void ShowServerErrors(int refused);
  // Closes both datasets, dropping what was not sent; the edit is over.
  void EndEdit();
  // After a broken connection: the edited document current again on the server.
  void ResumeServerDocument();

  // The edit under way, as the server must know it.
  struct TEdit {
    bool Active = false;
    int DocId = 0;
    bool IsNew = false;
    bool HeaderStored = false;  // a new document's header got through a save with errors
    bool ServerLost = false;    // the connection broke: the server forgot the current document
  } FEdit;
};

extern TDMDoc* DMDoc;
