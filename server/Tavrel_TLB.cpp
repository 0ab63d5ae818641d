/*
 * Turns each typed wrapper method into one late-bound server call: the method names a member
 * declaration, Dispatch checks it at compile time and sends it through FServer, and the method
 * converts the returned Variant to its own type.
 */
#include "server/Tavrel_TLB.h"

namespace {

using RemoteModules::TMemberDecl;
using RemoteModules::TResultKind;

// The call of a declared member: its number and access from the declaration;
// the wrong number of arguments or a result read as another kind than
// declared does not compile.
template <const TMemberDecl& Member, TResultKind Result, class... TArgs>
Variant Dispatch(const TServerDisp& server, const TArgs&... args) {
  static_assert(sizeof...(TArgs) == size_t(Member.ArgCount), "the member is declared with another number of arguments");
  static_assert(Member.Result == Result, "the member is declared with another result");
  // The access is a compile-time constant, so each instantiation keeps just one of the three
  // branches.
  if constexpr (Member.Access == TInvokeAccess::Get) {
    return server.Get(Member.DispId, {Variant(args)...});
  } else if constexpr (Member.Access == TInvokeAccess::Put) {
    server.Put(Member.DispId, Variant(args)...);
    // A put yields no value; the empty Variant gives this branch the return type the others have.
    return Variant();
  } else {
    return server.Call(Member.DispId, {Variant(args)...});
  }
}

namespace rdmCommon = RemoteModules::rdmCommon;
namespace rdmDoc = RemoteModules::rdmDoc;
namespace rdmReport = RemoteModules::rdmReport;

}  // namespace

int32_t IrdmCommonDisp::NewClientID() const {
  // The compile-time check covers the kind named here, not the conversion after it, so change the
  // two together.
  return Dispatch<rdmCommon::NewClientID, TResultKind::Integer>(FServer).AsInteger();
}

QString IrdmCommonDisp::ClientName(int32_t clientId) const {
  return Dispatch<rdmCommon::ClientName, TResultKind::Text>(FServer, clientId).AsString();
}

Currency IrdmDocDisp::DocSumma() const {
  return Dispatch<rdmDoc::DocSumma, TResultKind::Currency>(FServer).AsCurrency();
}

QString IrdmDocDisp::GetErrors() const { return Dispatch<rdmDoc::GetErrors, TResultKind::Text>(FServer).AsString(); }

void IrdmDocDisp::SetDocID(int32_t docId) const { Dispatch<rdmDoc::DocID, TResultKind::None>(FServer, docId); }

void IrdmDocDisp::NewDoc() const { Dispatch<rdmDoc::NewDoc, TResultKind::None>(FServer); }

// The packet stays inside the Variant, with no conversion here, so unpacking it is left to the
// caller.
Variant IrdmReportDisp::GetInOut(TDateTime first, TDateTime last) const {
  return Dispatch<rdmReport::GetInOut, TResultKind::Packet>(FServer, first.DateOnly().ToDate(),
                                                            last.DateOnly().ToDate());
}
