// The lookup through which tests, benches and the screenshot tool reach a
// window's controls (tests/support/controls.h): it finds a control at any
// depth as its own class or a base, and raises naming the control and the
// window when the name is missing, doubled or of another class.
#include "platform/ui/dbgrid.h"
#include "platform/ui/form.h"
#include "platform/ui/tbitbtn.h"
#include "platform/ui/tlabel.h"
#include "platform/ui/tpanel.h"
#include "tests/support/controls.h"

#include <QAbstractButton>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A window with a button inside a panel, and two labels of the same name.
class ControlLookupTest : public ::testing::Test {
 protected:
  ControlLookupTest() {
    FWindow.setObjectName("TFormSample");
    FPanel->setObjectName("Panel1");
    FButton->setObjectName("bbOK");
    for (TLabel* label : {new TLabel("Период с", &FWindow), new TLabel("по", FPanel)}) label->setObjectName("Label1");
  }

  TForm FWindow;
  TPanel* FPanel = new TPanel(&FWindow);
  TBitBtn* FButton = new TBitBtn(FPanel);
};

TEST_F(ControlLookupTest, FindsAControlAtAnyDepthAsItsClassOrABase) {
  EXPECT_EQ(FButton, &Control<TBitBtn>(FWindow, "bbOK"));
  EXPECT_EQ(FButton, &Control<QAbstractButton>(FWindow, "bbOK"));
  EXPECT_EQ(FButton, &Control<TBitBtn>(*FPanel, "bbOK"));
  EXPECT_EQ(FPanel, &Control<TPanel>(FWindow, "Panel1"));
}

TEST_F(ControlLookupTest, AFailedLookupRaisesNamingTheControlAndTheWindow) {
  const struct {
    const char* Case;
    std::function<void(TForm&)> Lookup;
    std::string Expected;
  } cases[] = {
      {"missing", [](TForm& w) { Control<TBitBtn>(w, "bbCancel"); },
       "control 'bbCancel' of TForm 'TFormSample': no such control"},
      {"another class", [](TForm& w) { Control<TDBGrid>(w, "bbOK"); },
       "control 'bbOK' of TForm 'TFormSample': a TBitBtn, not a TDBGrid"},
      {"doubled", [](TForm& w) { Control<TLabel>(w, "Label1"); },
       "control 'Label1' of TForm 'TFormSample': 2 controls so named"},
  };
  for (const auto& c : cases) {
    try {
      c.Lookup(FWindow);
      ADD_FAILURE() << c.Case << ": no exception";
    } catch (const EMissingControl& e) {
      EXPECT_EQ(c.Expected, e.what()) << c.Case;
    }
  }
}

}  // namespace
