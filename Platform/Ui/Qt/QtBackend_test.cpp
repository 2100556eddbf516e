#include "Platform/Ui/Qt/QtBackend.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QFrame>
#include <QIcon>
#include <QPlainTextEdit>
#include <QHeaderView>
#include <QTabBar>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <atomic>
#include <csignal>
#include <cwchar>
#include <cstdlib>
#include <chrono>
#include <set>
#include <thread>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/Stream.h"
#include "Platform/Ui/CommonControls.h"
#include "Platform/Ui/ControlHost.h"
#include "Platform/Ui/Headless.h"
#include "Platform/Ui/Picture.h"
#include "Platform/Win/File.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/testsupport/QtDriver.h"

namespace {

using namespace ui;

// These tests show real windows on Qt's offscreen platform, whatever display the machine has.
const bool kOffscreen = (setenv("QT_QPA_PLATFORM", "offscreen", 1), true);

template <class W = QWidget>
W* ControlWidget(QWidget* window, int id) {
  return window->findChild<W*>(QString::fromStdString(qt::ControlObjectName(id)));
}

void Screenshot(QWidget* window, const std::string& name) {
  QDir().mkpath(QStringLiteral(SUITE_SCREENSHOT_DIR));
  window->grab().save(QStringLiteral(SUITE_SCREENSHOT_DIR "/") + QString::fromStdString(name) + ".png");
}

class WindowedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kOffscreen);
    initialised_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) >= 0;
    std::string error;
    backend_.reset(qt::QtBackend::Create(&error));
    ASSERT_NE(backend_, nullptr) << error;
    scope_ = std::make_unique<ScopedBackend>(backend_);
  }
  void TearDown() override {
    scope_.reset();
    backend_.reset();
    if (initialised_) CoUninitialize();
  }
  // Drives the windows as they come up: the n-th shown window gets the n-th action.
  void Drive(std::vector<std::function<void(QWidget*)>> actions) {
    auto queue = std::make_shared<std::vector<std::function<void(QWidget*)>>>(std::move(actions));
    auto next = std::make_shared<std::size_t>(0);
    backend_->onShown = [queue, next](QWidget* w) {
      if (*next < queue->size()) (*queue)[(*next)++](w);
      else ADD_FAILURE() << "an unexpected window: " << w->windowTitle().toStdString();
    };
  }

  std::shared_ptr<qt::QtBackend> backend_;
  std::unique_ptr<ScopedBackend> scope_;
  bool initialised_ = false;
};

// ---- Choosing the backend ---------------------------------------------------------------------------

struct EnvCase {
  const char* ui;
  const char* display;
  const char* qpa;
  BackendKind kind;
  bool error;
};

TEST(BackendChoice, TheSettingChoosesAndWithoutItADisplayDoes) {
  const EnvCase cases[] = {
      {"headless", ":0", "offscreen", BackendKind::Headless, false},
      {"windowed", nullptr, nullptr, BackendKind::Windowed, false},
      {"sideways", nullptr, nullptr, BackendKind::Headless, true},
      {nullptr, nullptr, nullptr, BackendKind::Headless, false},
      {nullptr, ":0", nullptr, BackendKind::Windowed, false},
      {nullptr, nullptr, "offscreen", BackendKind::Windowed, false},
  };
  auto set = [](const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  };
  for (const EnvCase& c : cases) {
    set("PLATFORM_UI", c.ui);
    set("DISPLAY", c.display);
    set("QT_QPA_PLATFORM", c.qpa);
    unsetenv("WAYLAND_DISPLAY");
    std::string error;
    EXPECT_EQ(ChosenBackendKind(&error), c.kind) << (c.ui ? c.ui : "(unset)");
    EXPECT_EQ(!error.empty(), c.error) << error;
    if (c.error) {
      EXPECT_NE(error.find("PLATFORM_UI"), std::string::npos) << error;
    }
  }
  set("PLATFORM_UI", "headless");
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

TEST(BackendChoice, WindowedWithoutADisplayIsAClearErrorNotACrash) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("PLATFORM_UI", "windowed", 1);
        std::string error = CheckChosenBackend();
        std::fprintf(stderr, "[%s]\n", error.c_str());
        // Every modal fails at once instead of waiting: a box answers 0, a dialog ends with -1.
        int answer = ::MessageBox(0, L"text", L"caption", MB_OK);
        Dialog d(1, L"D", Rect{0, 0, 100, 50});
        int code = d.DoModal(0);
        std::exit(answer == 0 && code == -1 && error.find("PLATFORM_UI=windowed") == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "PLATFORM_UI=windowed: there is no display");
}

TEST(BackendChoice, TheWindowedBackendLoadsFromItsOwnLibrary) {
  std::string error;
  std::shared_ptr<Backend> windowed = WindowedBackend(&error);
  ASSERT_NE(windowed, nullptr) << error;
  EXPECT_NE(dynamic_cast<qt::QtBackend*>(windowed.get()), nullptr);
}

// ---- Message boxes ----------------------------------------------------------------------------------

// Every button set, icon and default button, answered by a click on each button, by Enter and by
// Escape, gives what the same step gives in the headless script.
TEST_F(WindowedTest, MessageBoxesShowTheModelAndAnswerAsTheHeadlessScript) {
  const UINT sets[] = {MB_OK, MB_OKCANCEL, MB_ABORTRETRYIGNORE, MB_YESNOCANCEL, MB_YESNO, MB_RETRYCANCEL,
                       MB_CANCELTRYCONTINUE};
  const UINT icons[] = {0, MB_ICONERROR, MB_ICONQUESTION, MB_ICONWARNING, MB_ICONINFORMATION};
  int shot = 0;
  for (UINT set : sets) {
    for (UINT def : {MB_DEFBUTTON1, MB_DEFBUTTON2, MB_DEFBUTTON3}) {
      const UINT icon = icons[(set + (def >> 8)) % 5];
      const UINT type = set | icon | def;
      MessageBoxModel model{L"Line one\nline two", L"Box caption", type};
      SCOPED_TRACE("type " + std::to_string(type));
      // The widgets match the model.
      std::vector<int> answers = model.Buttons();
      auto check = [&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Box caption"));
        auto* text = w->findChild<QLabel*>(QStringLiteral("text"));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), QStringLiteral("Line one\nline two"));
        auto* picture = w->findChild<QLabel*>(QStringLiteral("icon"));
        EXPECT_EQ(picture != nullptr, model.IconKind() != Icon::Kind::None);
        if (picture) {
          EXPECT_EQ(picture->property("iconKind").toInt(), static_cast<int>(model.IconKind()));
        }
        QList<QPushButton*> buttons = w->findChildren<QPushButton*>();
        ASSERT_EQ(buttons.size(), static_cast<qsizetype>(answers.size()));
        for (std::size_t i = 0; i < answers.size(); ++i) {
          auto* b = w->findChild<QPushButton*>(QStringLiteral("answer:%1").arg(answers[i]));
          ASSERT_NE(b, nullptr);
          EXPECT_EQ(QString(b->text()).remove(QLatin1Char('&')), qt::ToQString(AnswerName(answers[i])));
          EXPECT_EQ(b->isDefault(), answers[i] == model.DefaultAnswer());
          if (i > 0) {  // left to right
            auto* before = w->findChild<QPushButton*>(QStringLiteral("answer:%1").arg(answers[i - 1]));
            EXPECT_LT(before->x(), b->x());
          }
        }
      };
      auto headless = [&](Step step) {
        auto script = std::make_shared<HeadlessBackend>();
        ScopedBackend scope(script);
        script->Then(step);
        if (step.kind == Step::Kind::Escape && model.EscapeAnswer() == 0)
          script->Then(Step::Answer(Expect::Any(), answers.front()));
        return ::MessageBox(0, model.text, model.caption, model.type);
      };
      for (int answer : answers) {
        Drive({[&, answer](QWidget* w) {
          check(w);
          if (shot++ < 8) Screenshot(w, "messagebox-" + std::to_string(type));
          QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("answer:%1").arg(answer)), Qt::LeftButton);
        }});
        EXPECT_EQ(::MessageBox(0, model.text, model.caption, model.type), answer);
        EXPECT_EQ(headless(Step::Answer(Expect::Any(), answer)), answer);
      }
      Drive({[](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); }});
      EXPECT_EQ(::MessageBox(0, model.text, model.caption, model.type), headless(Step::Enter(Expect::Any())));
      Drive({[&](QWidget* w) {
        QTest::keyClick(w, Qt::Key_Escape);
        // Where Escape does nothing the box stays up; the first button ends it.
        if (model.EscapeAnswer() == 0)
          QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("answer:%1").arg(answers.front())),
                            Qt::LeftButton);
      }});
      EXPECT_EQ(::MessageBox(0, model.text, model.caption, model.type), headless(Step::Escape(Expect::Any())));
    }
  }
}

// A box's buttons show the letters that press them, with Alt or alone, as the system's boxes do: Y and
// N in a Yes/No box (where Escape does nothing), and likewise in the others; each box's letters are
// its own. The labels the box is said to have stay as they were.
TEST_F(WindowedTest, ABoxsButtonsArePressedByTheLettersTheyShow) {
  struct Case {
    UINT type;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int answer;
    QString label;  // as drawn
  };
  const Case cases[] = {
      {MB_YESNO, Qt::Key_N, Qt::NoModifier, IDNO, QStringLiteral("&No")},
      {MB_YESNO, Qt::Key_Y, Qt::NoModifier, IDYES, QStringLiteral("&Yes")},
      {MB_YESNO, Qt::Key_N, Qt::AltModifier, IDNO, QStringLiteral("&No")},
      {MB_YESNO, Qt::Key_Y, Qt::AltModifier | Qt::ShiftModifier, IDYES, QStringLiteral("&Yes")},
      {MB_YESNOCANCEL, Qt::Key_C, Qt::NoModifier, IDCANCEL, QStringLiteral("&Cancel")},
      {MB_OKCANCEL, Qt::Key_O, Qt::AltModifier, IDOK, QStringLiteral("&OK")},
      {MB_ABORTRETRYIGNORE, Qt::Key_R, Qt::NoModifier, IDRETRY, QStringLiteral("&Retry")},
      {MB_ABORTRETRYIGNORE, Qt::Key_I, Qt::AltModifier, IDIGNORE, QStringLiteral("&Ignore")},
      // Cancel took the C: Continue shows and takes its next free letter.
      {MB_CANCELTRYCONTINUE, Qt::Key_O, Qt::NoModifier, IDCONTINUE, QStringLiteral("C&ontinue")},
      {MB_CANCELTRYCONTINUE, Qt::Key_T, Qt::AltModifier, IDTRYAGAIN, QStringLiteral("&Try Again")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label.toStdString());
    Drive({[&c](QWidget* w) {
      auto* button = w->findChild<QPushButton*>(QStringLiteral("answer:%1").arg(c.answer));
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->text(), c.label);
      QTest::keyClick(w, Qt::Key_Z);  // no button's letter: nothing
      QTest::keyClick(w, c.key, c.modifiers);
    }});
    EXPECT_EQ(::MessageBox(0, L"Do you wish to review it?", L"Top-down", c.type), c.answer);
  }
  // The labels recorded and matched by scripts are the box's own.
  auto script = std::make_shared<HeadlessBackend>();
  ScopedBackend scope(script);
  script->Then(Step::Answer(Expect::Any(), IDNO));
  EXPECT_EQ(::MessageBox(0, L"Do you wish to review it?", L"Top-down", MB_YESNO), IDNO);
  EXPECT_EQ(MessageBoxModel({L"", L"", MB_YESNO}).ButtonLabels(), (std::vector<std::wstring>{L"Yes", L"No"}));
}

// ---- Dialogs ------------------------------------------------------------------------------------------

constexpr int kEdit = 101, kUpper = 102, kCheck = 103, kRadioA = 104, kRadioB = 105, kCombo = 106,
              kList = 107, kTree = 108, kHidden = 109, kDisabled = 110, kLabel = 111, kIcon = 112,
              kNested = 113;

// A dialog with every kind of control; its outputs are read at the end.
struct Outputs {
  int code = 0;
  std::wstring edit, upper, combo;
  bool check = false, radioB = false;
  std::vector<int> checkedRows, selectedRows;
  std::wstring picked;
  bool operator==(const Outputs&) const = default;
};

std::unique_ptr<Dialog> MakeDialog(Outputs& out) {
  auto d = std::make_unique<Dialog>(205, L"Every control", Rect{0, 0, 260, 200});
  d->AddStaticText(kLabel, L"&Name:", Rect{7, 7, 40, 8});
  d->AddEdit(kEdit, Rect{50, 5, 100, 12});
  EditStyle upper;
  upper.upperCase = true;
  upper.limit = 5;
  d->AddEdit(kUpper, Rect{50, 20, 100, 12}, upper);
  d->AddCheckBox(kCheck, L"Keep a copy", Rect{7, 36, 80, 10});
  d->AddRadioButton(kRadioA, L"Option A", Rect{7, 50, 60, 10}, true);
  d->AddRadioButton(kRadioB, L"Option B", Rect{70, 50, 60, 10});
  d->AddComboBox(kCombo, Rect{160, 5, 90, 60});
  d->AddStaticIcon(kIcon, Icon::System(Icon::Kind::Warning), Rect{160, 22, 20, 20});
  ListViewStyle ls;
  ls.checkBoxes = true;
  ls.fullRowSelect = true;
  ListView& list = d->AddListView(kList, Rect{7, 64, 150, 60}, ls);
  TreeView& tree = d->AddTreeView(kTree, Rect{160, 64, 90, 60});
  d->AddPushButton(kHidden, L"Hidden", Rect{7, 130, 50, 14}).Show(false);
  d->AddPushButton(kDisabled, L"Disabled", Rect{60, 130, 50, 14}).Enable(false);
  d->AddPushButton(kNested, L"More...", Rect{113, 130, 50, 14});
  d->AddPushButton(IDOK, L"OK", Rect{150, 180, 50, 14}, true);
  d->AddPushButton(IDCANCEL, L"Cancel", Rect{205, 180, 50, 14});
  d->Get<Button>(kRadioA).SetChecked(true);
  for (const wchar_t* e : {L"Alpha", L"Beta", L"Gamma"}) d->Get<ListBox>(kCombo).AddString(e);
  d->Get<ListBox>(kCombo).SetCurSel(0);
  list.InsertColumn(-1, ListColumn{L"Name", 90});
  list.InsertColumn(-1, ListColumn{L"Rev", 40, Align::Right});
  list.SetImages(ImageList{201, 16, 16, 3, 0xFFFFFF});
  list.InsertRow(-1, {L"first", L"A"}, 1);
  list.InsertRow(-1, {L"second", L"B"}, 2);
  list.InsertRow(-1, {L"fixed", L"C"});
  list.SetTextColour(2, 0x808080);
  TreeItem top = tree.InsertItem(TVI_ROOT, L"");
  tree.InsertItem(top, L"");
  // The tree keeps no texts: it asks for them.
  tree.SetRowDisplay([](TreeItem item) { return TreeRowDisplay{L"row " + std::to_wstring(item), -1, -1}; });
  tree.Expand(top, true);
  d->onClose = [&out](Dialog& dlg) {
    out.code = dlg.EndCode();
    out.edit = dlg.Get<Edit>(kEdit).Text();
    out.upper = dlg.Get<Edit>(kUpper).Text();
    out.check = dlg.Get<Button>(kCheck).Checked();
    out.radioB = dlg.Get<Button>(kRadioB).Checked();
    const ListBox& combo = dlg.Get<ListBox>(kCombo);
    out.combo = combo.CurSel() >= 0 ? combo.Entry(combo.CurSel()) : L"";
    ListView& l = dlg.Get<ListView>(kList);
    for (int r = 0; r < l.RowCount(); ++r)
      if (l.IsChecked(r)) out.checkedRows.push_back(r);
    out.selectedRows = l.SelectedRows();
    TreeView& t = dlg.Get<TreeView>(kTree);
    out.picked = t.Selection() ? t.Display(t.Selection()).text : L"";
  };
  return d;
}

TEST_F(WindowedTest, ADialogIsDrawnFromItsModelAndDrivenLikeTheHeadlessScript) {
  Outputs windowed;
  auto d = MakeDialog(windowed);
  qt::DialogUnits units = qt::UnitsOf(d->GetFont());
  Drive({[&](QWidget* w) {
    Screenshot(w, "dialog-205");
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Every control"));
    EXPECT_EQ(w->size(), QSize(units.X(260), units.Y(200)));
    for (const auto& c : d->Controls()) {
      SCOPED_TRACE("control " + std::to_string(c->Id()));
      QWidget* widget = ControlWidget(w, c->Id());
      ASSERT_NE(widget, nullptr);
      EXPECT_EQ(widget->isVisible(), c->Visible());
      EXPECT_EQ(widget->isEnabled(), c->Enabled());
      const Rect& r = c->Geometry();
      QRect want(units.X(r.x), units.Y(r.y), units.X(r.width), units.Y(r.height));
      EXPECT_LE(std::abs(widget->x() - want.x()), 1);
      EXPECT_LE(std::abs(widget->y() - want.y()), 1);
      EXPECT_LE(std::abs(widget->width() - want.width()), 1);
      // A combo box's rectangle includes its drop-down list: the closed box is one line high.
      if (c->Kind() == ControlKind::ComboBox) {
        EXPECT_LE(widget->height(), want.height());
      } else {
        EXPECT_LE(std::abs(widget->height() - want.height()), 1);
      }
      if (auto* b = qobject_cast<QAbstractButton*>(widget)) {
        EXPECT_EQ(b->text(), qt::ToQString(c->Text()));
      }
      if (auto* l = qobject_cast<QLabel*>(widget); l && c->Kind() == ControlKind::StaticText) {
        EXPECT_EQ(l->text(), qt::ToQString(c->Text()));
      }
    }
    EXPECT_TRUE(ControlWidget<QPushButton>(w, IDOK)->isDefault());
    EXPECT_TRUE(ControlWidget<QRadioButton>(w, kRadioA)->isChecked());
    auto* listView = ControlWidget<QTreeView>(w, kList);
    EXPECT_EQ(listView->model()->rowCount(), 3);
    EXPECT_EQ(listView->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Rev"));
    EXPECT_EQ(listView->model()->index(2, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(0x80, 0x80, 0x80));
    // Rows show their images from the list's image list, told apart; a row without one shows none.
    EXPECT_EQ(listView->iconSize(), QSize(16, 16));
    QImage one = listView->model()->index(0, 0).data(Qt::DecorationRole).value<QIcon>().pixmap(16, 16).toImage();
    QImage two = listView->model()->index(1, 0).data(Qt::DecorationRole).value<QIcon>().pixmap(16, 16).toImage();
    EXPECT_FALSE(one.isNull());
    EXPECT_NE(one, two);
    EXPECT_FALSE(listView->model()->index(2, 0).data(Qt::DecorationRole).isValid());
    auto* treeView = ControlWidget<QTreeView>(w, kTree);
    QModelIndex top = treeView->model()->index(0, 0);
    EXPECT_EQ(top.data().toString(), QStringLiteral("row 1"));
    EXPECT_TRUE(treeView->isExpanded(top));

    // A person's input, through the real widgets.
    QTest::keyClicks(ControlWidget(w, kEdit), QStringLiteral("hello"));
    QTest::keyClicks(ControlWidget(w, kUpper), QStringLiteral("abcdefg"));  // upper-cased, cut to 5
    EXPECT_EQ(ControlWidget<QLineEdit>(w, kUpper)->text(), QStringLiteral("ABCDE"));
    QTest::mouseClick(ControlWidget(w, kCheck), Qt::LeftButton);
    QTest::mouseClick(ControlWidget(w, kRadioB), Qt::LeftButton);
    EXPECT_FALSE(ControlWidget<QRadioButton>(w, kRadioA)->isChecked());  // the group's rule, by the model
    QTest::mouseClick(ControlWidget(w, kDisabled), Qt::LeftButton);      // nothing happens
    QTest::keyClick(ControlWidget(w, kCombo), Qt::Key_Down);             // Beta
    // Check row 1 and select rows 0 and 1.
    listView->setFocus();
    listView->setCurrentIndex(listView->model()->index(1, 0));
    QTest::keyClick(listView->viewport(), Qt::Key_Space);
    QTest::mouseClick(listView->viewport(), Qt::LeftButton, {}, listView->visualRect(listView->model()->index(0, 1)).center());
    QTest::mouseClick(listView->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      listView->visualRect(listView->model()->index(1, 1)).center());
    QModelIndex child = treeView->model()->index(0, 0, top);
    QTest::mouseClick(treeView->viewport(), Qt::LeftButton, {}, treeView->visualRect(child).center());
    Screenshot(w, "dialog-205-filled");
    QTest::mouseClick(ControlWidget(w, IDOK), Qt::LeftButton);
  }});
  EXPECT_EQ(d->DoModal(0), IDOK);

  Outputs scripted;
  auto h = MakeDialog(scripted);
  auto script = std::make_shared<HeadlessBackend>();
  {
    ScopedBackend scope(script);
    Expect e = Expect::Dialog(205);
    script->Then(Step::Type(e, kEdit, L"hello"))
        .Then(Step::Type(e, kUpper, L"abcdefg"))
        .Then(Step::Press(e, kCheck))
        .Then(Step::Press(e, kRadioB))
        .Then(Step::ChooseEntry(e, kCombo, L"Beta"))
        .Then(Step::CheckRows(e, kList, {1}))
        .Then(Step::SelectRows(e, kList, {0, 1}))
        .Then(Step::PickTree(e, kTree, {L"row 1", L"row 2"}))
        .Then(Step::Press(e, IDOK));
    EXPECT_EQ(h->DoModal(0), IDOK);
  }
  EXPECT_TRUE(script->Failures().empty()) << (script->Failures().empty() ? "" : Utf8(script->Failures()[0]));
  EXPECT_EQ(windowed.code, scripted.code);
  EXPECT_EQ(windowed.edit, L"hello");
  EXPECT_EQ(windowed.upper, L"ABCDE");
  EXPECT_EQ(windowed.checkedRows, std::vector<int>{1});
  EXPECT_EQ(windowed.selectedRows, (std::vector<int>{0, 1}));
  EXPECT_EQ(windowed.picked, L"row 2");
  EXPECT_TRUE(windowed == scripted);
}

// The check that the windowed dialog tests make after each step: a window that shows its model has no
// differences; a widget with another text, place, state or row is named.
TEST_F(WindowedTest, AWindowThatDoesNotShowItsModelIsToldApart) {
  Outputs out;
  auto d = MakeDialog(out);
  d->AddGroupBox(kNested + 1, L"Options", Rect{5, 45, 130, 17});
  std::vector<std::wstring> clean, afterInput, tampered;
  Drive({[&](QWidget* w) {
    clean = qt::WindowDifferences(w, *d);
    Screenshot(w, "dialog-205-group-box");
    // A check mark set on the widget goes into the model (and the window is drawn again from it).
    ControlWidget<QTreeView>(w, kList)->model()->setData(
        ControlWidget<QTreeView>(w, kList)->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    afterInput = qt::WindowDifferences(w, *d);
    ControlWidget<QLabel>(w, kLabel)->setText(QStringLiteral("&Nombre:"));
    ControlWidget(w, kCheck)->move(ControlWidget(w, kCheck)->pos() + QPoint(3, 0));
    ControlWidget(w, kDisabled)->setEnabled(true);
    tampered = qt::WindowDifferences(w, *d);
    QTest::keyClick(w, Qt::Key_Escape);
  }});
  d->DoModal(0);
  EXPECT_TRUE(clean.empty()) << Utf8(clean.front());
  auto names = [&](const std::wstring& part) {
    for (const std::wstring& t : tampered)
      if (t.find(part) != std::wstring::npos) return true;
    return false;
  };
  EXPECT_TRUE(names(L"static text 111 '&Name:': shows '&Nombre:'"));
  EXPECT_TRUE(names(L"check box 103 'Keep a copy': at "));
  EXPECT_TRUE(names(L"push button 110 'Disabled': enabled"));
  EXPECT_EQ(tampered.size(), 3u);
  EXPECT_TRUE(afterInput.empty()) << Utf8(afterInput.front());
  EXPECT_EQ(out.checkedRows, std::vector<int>{0});
}

// A form laid out in twips for the platform's 8-point dialog font grows with a wider font as a
// dialog in dialog units does: the window keeps its proportions and a label sized for its caption
// in the platform's font still shows it on one line.
TEST_F(WindowedTest, AFormInTwipsGrowsWithItsFontAndItsLabelsKeepTheirCaptionsWhole) {
  Dialog d(5, L"System Information", Rect{0, 0, 5895, 4815});
  d.SetTwips(true);
  const std::vector<std::wstring> captions = {L"Oxa PDM Server Version:", L"Oxa PDM Client Version:",
                                              L"Database Information:"};
  int top = 120;
  for (std::size_t i = 0; i < captions.size(); ++i, top += 360)
    d.AddStaticText(40 + static_cast<int>(i), captions[i], Rect{120, top, 2055, 255});
  d.AddPushButton(IDOK, L"&Close", Rect{4320, 4200, 1455, 375}, true);
  qt::DialogUnits units = qt::UnitsOf(d.GetFont());
  units.twips = true;
  Drive({[&](QWidget* w) {
    Screenshot(w, "twips-form");
    EXPECT_EQ(w->size(), QSize(units.X(5895), units.Y(4815)));
    EXPECT_NEAR(w->width() * 6.0 / units.baseX, 5895 / 15.0, 1.0) << "in proportion to the font";
    EXPECT_TRUE(qt::WindowDifferences(w, d).empty());
    for (std::size_t i = 0; i < captions.size(); ++i) {
      auto* label = ControlWidget<QLabel>(w, 40 + static_cast<int>(i));
      ASSERT_NE(label, nullptr);
      // The height the label's text takes at its width: one line.
      EXPECT_LT(label->heightForWidth(label->width()), 2 * QFontMetrics(label->font()).lineSpacing())
          << Utf8(captions[i]) << " is broken into lines";
    }
    QTest::keyClick(w, Qt::Key_Escape);
  }});
  d.DoModal(0);
}

// An edit's limit holds what a person types; a longer text that the program set shows whole.
TEST_F(WindowedTest, AnEditShowsTheWholeTextTheProgramSetBeyondItsTypingLimit) {
  Dialog d(6, L"Limit", Rect{0, 0, 200, 60});
  EditStyle style;
  style.limit = 6;
  d.AddEdit(30, Rect{7, 7, 186, 14}, style).SetText(L"(**Auto-number**)");
  d.AddPushButton(IDOK, L"OK", Rect{143, 40, 50, 14}, true);
  QString shown, typed;
  Drive({[&](QWidget* w) {
    auto* edit = ControlWidget<QLineEdit>(w, 30);
    ASSERT_NE(edit, nullptr);
    shown = edit->text();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("ABCDEFGH"));
    typed = edit->text();
    QTest::keyClick(w, Qt::Key_Escape);
  }});
  d.DoModal(0);
  EXPECT_EQ(shown, QStringLiteral("(**Auto-number**)"));
  EXPECT_EQ(typed, QStringLiteral("ABCDEF"));
  EXPECT_EQ(d.Get<Edit>(30).Text(), L"ABCDEF");
}

// A multi-line edit keeps its lines apart with CR LF, as the platform's edit controls do: the
// widget shows them as lines, and the lines a person types reach the edit with CR LF too.
TEST_F(WindowedTest, AMultiLineEditShowsItsLinesAndKeepsThemApartWithCrLf) {
  Dialog d(7, L"Lines", Rect{0, 0, 200, 80});
  EditStyle style;
  style.multiLine = true;
  d.AddEdit(30, Rect{7, 7, 186, 40}, style).SetText(L"first\r\nsecond");
  d.AddPushButton(IDOK, L"OK", Rect{143, 60, 50, 14}, true);
  QString shown;
  int blocks = 0;
  Drive({[&](QWidget* w) {
    auto* edit = ControlWidget<QPlainTextEdit>(w, 30);
    ASSERT_NE(edit, nullptr);
    shown = edit->toPlainText();
    blocks = edit->blockCount();
    edit->setFocus();
    edit->moveCursor(QTextCursor::End);
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClicks(edit, QStringLiteral("third"));
    QTest::keyClick(w, Qt::Key_Escape);
  }});
  d.DoModal(0);
  EXPECT_EQ(shown, QStringLiteral("first\nsecond"));
  EXPECT_EQ(blocks, 2);
  EXPECT_EQ(d.Get<Edit>(30).Text(), L"first\r\nsecond\r\nthird");
}

// An etched static is a separator: a sunken line across its rectangle, no text.
TEST_F(WindowedTest, AnEtchedStaticIsDrawnAsASunkenLine) {
  Dialog d(8, L"Lines", Rect{0, 0, 200, 80});
  d.AddStaticText(20, L"", Rect{7, 20, 186, 2}).SetEtched(true);
  d.AddStaticText(21, L"plain", Rect{7, 40, 186, 8});
  d.AddPushButton(IDOK, L"OK", Rect{143, 58, 50, 14}, true);
  Drive({[&](QWidget* w) {
    auto* line = ControlWidget<QLabel>(w, 20);
    auto* plain = ControlWidget<QLabel>(w, 21);
    ASSERT_NE(line, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(line->frameShape(), QFrame::HLine);
    EXPECT_EQ(line->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(plain->frameShape(), QFrame::NoFrame);
    const QImage image = line->grab().toImage();
    std::set<QRgb> seen;
    for (int x = 0; x < image.width(); ++x)
      for (int y = 0; y < image.height(); ++y) seen.insert(image.pixel(x, y));
    EXPECT_GT(seen.size(), 1u) << "the line is drawn";
    QTest::keyClick(w, Qt::Key_Escape);
  }});
  d.DoModal(0);
}

// A box's text keeps its lines whole unless a line is longer than five eighths of the screen's
// width; only such a line is broken, and the box stays within that width.
TEST_F(WindowedTest, MessageBoxTextBreaksOnlyLinesLongerThanTheBoxMayGrow) {
  const std::wstring path = L"Local file /TMP/GENERATOR-8PKO0D/WORK/BOLT.PRT already exists";
  std::wstring longLine;
  while (longLine.size() < 600) longLine += L"a long line of words ";
  struct Case {
    std::wstring text;
    int lines;  // as shown; 0: more than one line
  };
  const Case cases[] = {
      {path + L"\nand will be overwritten.\nDo you want to continue ?", 3},
      {L"Short.", 1},
      {longLine, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.text.substr(0, 30)));
    Drive({[&](QWidget* w) {
      Screenshot(w, "messagebox-lines-" + std::to_string(c.lines));
      auto* text = w->findChild<QLabel*>(QStringLiteral("text"));
      ASSERT_NE(text, nullptr);
      const QFontMetrics metrics(text->font());
      const int room = QGuiApplication::primaryScreen()->availableGeometry().width() * 5 / 8;
      // The lines the label lays its text out in at its width.
      const int shownLines =
          metrics.boundingRect(QRect(0, 0, text->contentsRect().width(), 100000), Qt::TextWordWrap, text->text())
              .height() /
          metrics.lineSpacing();
      if (c.lines > 0) {
        EXPECT_EQ(shownLines, c.lines) << text->width() << " wide";
      } else {
        EXPECT_GT(shownLines, 1);
        EXPECT_LE(text->width(), room);
      }
      QTest::keyClick(w, Qt::Key_Return);
    }});
    ::MessageBox(0, c.text.c_str(), L"Lines", MB_OK | MB_ICONQUESTION);
  }
}

// A list's column widths are pixels that the dialog's logic reckons from its font's average
// character (6 pixels for the 8-point dialog font); drawn in the window's font, which may be wider,
// a column so sized for its texts (capitals too) shows them whole.
TEST_F(WindowedTest, ListColumnsSizedForTheirTextsShowThemWhole) {
  const std::vector<std::wstring> texts = {L"Overwrite File in following Document", L"(**Auto-number**)",
                                           L"Driving File", L"Being Modified", L"bracket.prt", L"RELEASED",
                                           L"UNDER_CHANGE", L"UNDEFINED", L"BRACKET.PRT"};
  Dialog d(7, L"Columns", Rect{0, 0, 400, 120});
  ListView& list = d.AddListView(10, Rect{7, 7, 386, 80});
  std::vector<std::wstring> cells;
  for (std::size_t c = 0; c < texts.size(); ++c) {
    list.InsertColumn(static_cast<int>(c), ListColumn{L"C", static_cast<int>(texts[c].size()) * 6 + 12});
    cells.push_back(texts[c]);
  }
  list.InsertRow(0, cells);
  d.AddPushButton(IDOK, L"OK", Rect{343, 98, 50, 14}, true);
  Drive({[&](QWidget* w) {
    Screenshot(w, "list-columns");
    auto* view = ControlWidget<QTreeView>(w, 10);
    ASSERT_NE(view, nullptr);
    const QFontMetrics metrics(view->font());
    const int margins = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    for (std::size_t c = 0; c < texts.size(); ++c) {
      const int needed = metrics.horizontalAdvance(qt::ToQString(texts[c])) + margins;
      EXPECT_GE(view->columnWidth(static_cast<int>(c)), needed) << Utf8(texts[c]);
    }
    QTest::keyClick(w, Qt::Key_Escape);
  }});
  d.DoModal(0);
}

// A box over a dialog over a dialog: each window above the one it was opened from; Escape and the
// close box end the dialogs as Cancel; the apartment's posted calls, timers and calls sent from
// another thread run while the windows are up.
TEST_F(WindowedTest, NestedModalsAndTheApartmentLoopRunTogetherWithQt) {
  Outputs outer, inner;
  auto first = MakeDialog(outer);
  auto second = MakeDialog(inner);
  second->SetCaption(L"Inner");
  int boxAnswer = 0;
  first->onCommand = [&](Dialog& dlg, int id) {
    if (id != kNested) return false;
    second->onCommand = [&](Dialog& in, int cmd) {
      if (cmd != kNested) return false;
      boxAnswer = ::MessageBox(in.Hwnd(), L"Really?", L"Question", MB_YESNO | MB_ICONQUESTION);
      return true;
    };
    second->DoModal(dlg.Hwnd());
    return true;
  };
  const DWORD ui = GetCurrentThreadId();
  bool posted = false, timerFired = false;
  std::atomic<bool> served{false};
  HRESULT sent = E_FAIL;
  Drive({
      [&](QWidget* w) {
        // From another thread: a posted call, and a call sent that waits for its answer.
        std::thread other([&] {
          PostThreadCall(ui, [&] { posted = true; });
          CoInitializeEx(nullptr, COINIT_MULTITHREADED);
          sent = SendThreadCall(ui, [&] {
            served = true;
            return S_OK;
          });
          CoUninitialize();
        });
        SetTimer(0, 0, 10, [&](HWND, UINT, UINT_PTR id, DWORD) {
          timerFired = true;
          KillTimer(0, id);
        });
        // The suite's own wait, while the window is up: the apartment's messages and Qt's events
        // (the wait ends only once Qt's own timer has run too, since the apartment's three may all
        // come before Qt's turn; the timer posts a call so that the wait looks again).
        bool qtRan = false;
        QTimer::singleShot(0, [&] {
          qtRan = true;
          PostThreadCall(ui, [] {});
        });
        // Qt's events not running in this wait shows as the test's time-out.
        RunMessageLoopUntil([&] { return posted && timerFired && served.load() && qtRan; });
        other.join();
        QTest::mouseClick(ControlWidget(w, kNested), Qt::LeftButton);
        // Back from the inner dialog: Escape ends this one as Cancel.
        QTest::keyClick(w, Qt::Key_Escape);
      },
      [&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Inner"));
        EXPECT_EQ(w->parentWidget(), backend_->WidgetOf(first->Hwnd()));
        QTest::mouseClick(ControlWidget(w, kNested), Qt::LeftButton);
        w->close();  // the close box: Cancel
      },
      [&](QWidget* w) {
        EXPECT_EQ(w->parentWidget(), backend_->WidgetOf(second->Hwnd()));
        Screenshot(w, "messagebox-over-dialog-over-dialog");
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("answer:%1").arg(IDNO)), Qt::LeftButton);
      },
  });
  EXPECT_EQ(first->DoModal(0), IDCANCEL);
  EXPECT_EQ(inner.code, IDCANCEL);
  EXPECT_EQ(boxAnswer, IDNO);
  EXPECT_TRUE(posted);
  EXPECT_TRUE(timerFired);
  EXPECT_EQ(sent, S_OK);
}

// The window model's non-modal top-level windows are frames that follow it: caption, show state,
// the foreground window; a modal owned by one stays above it; its close box asks the window; the
// program's waits draw them.
TEST_F(WindowedTest, NonModalTopLevelWindowsAreFramesThatFollowTheWindowModel) {
  int closes = 0;
  HWND main = CreateWindowHandle(L"Main frame", 0, [&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_CLOSE) ++closes;  // kept open: the window decides
    return 0;
  });
  backend_->SyncTopLevelWindows();
  EXPECT_EQ(backend_->WidgetOf(main), nullptr) << "a window never shown has no frame";
  ShowWindow(main, SW_SHOWNORMAL);
  backend_->SyncTopLevelWindows();
  QWidget* frame = backend_->WidgetOf(main);
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->isWindow());
  EXPECT_TRUE(frame->isVisible());
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("Main frame"));
  SetWindowCaption(main, L"Renamed");
  ShowWindow(main, SW_SHOWMAXIMIZED);
  backend_->SyncTopLevelWindows();
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("Renamed"));
  EXPECT_TRUE(frame->isMaximized());
  ShowWindow(main, SW_MINIMIZE);
  backend_->SyncTopLevelWindows();
  EXPECT_TRUE(frame->isMinimized());
  ShowWindow(main, SW_HIDE);
  backend_->SyncTopLevelWindows();
  EXPECT_FALSE(frame->isVisible());
  ShowWindow(main, SW_SHOWNORMAL);
  backend_->SyncTopLevelWindows();
  EXPECT_TRUE(frame->isVisible());
  EXPECT_FALSE(frame->isMinimized() || frame->isMaximized());
  Screenshot(frame, "frame-of-a-top-level-window");

  // A dialog owned by the window is placed over its frame.
  Outputs out;
  auto d = MakeDialog(out);
  Drive({[&](QWidget* w) {
    EXPECT_EQ(w->parentWidget(), frame);
    QTest::keyClick(w, Qt::Key_Escape);
  }});
  EXPECT_EQ(d->DoModal(main), IDCANCEL);

  // The close box sends WM_CLOSE; the window stays because its procedure keeps it.
  frame->close();
  PumpPendingMessages();
  EXPECT_EQ(closes, 1);
  backend_->SyncTopLevelWindows();
  EXPECT_EQ(backend_->WidgetOf(main), frame);

  // While the program waits for messages, a window shown meanwhile gets its frame.
  HWND other = CreateWindowHandle(L"Other", 0, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  ShowWindow(other, SW_SHOWNORMAL);
  bool waited = false;
  SetTimer(0, 0, 400, [&](HWND, UINT, UINT_PTR id, DWORD) {
    waited = true;
    KillTimer(0, id);
  });
  RunMessageLoopUntil([&] { return waited; });
  ASSERT_NE(backend_->WidgetOf(other), nullptr);
  EXPECT_TRUE(backend_->WidgetOf(other)->isVisible());

  DestroyWindow(other);
  DestroyWindow(main);
  backend_->SyncTopLevelWindows();
  EXPECT_EQ(backend_->WidgetOf(main), nullptr);
  EXPECT_EQ(backend_->WidgetOf(other), nullptr);
}

TEST_F(WindowedTest, HandlersThatFailEndTheRunAndTheErrorComesOut) {
  Outputs out;
  auto d = MakeDialog(out);
  d->onCommand = [](Dialog&, int id) -> bool {
    if (id == kNested) throw std::runtime_error("the handler failed");
    return false;
  };
  Drive({[](QWidget* w) { QTest::mouseClick(ControlWidget(w, kNested), Qt::LeftButton); }});
  EXPECT_THROW(d->DoModal(0), std::runtime_error);
}

TEST_F(WindowedTest, PopupMenusAndTheWaitCursor) {
  Menu menu{L"Oxa PDM", {MenuEntry{10, L"Open"}, MenuEntry::Separator(), MenuEntry{11, L"Check out"},
                         MenuEntry{12, L"Off", false, false}}};
  Drive({[](QWidget* w) {
    QTest::keyClick(w, Qt::Key_Down);
    QTest::keyClick(w, Qt::Key_Down);
    QTest::keyClick(w, Qt::Key_Return);
  }});
  EXPECT_EQ(TrackPopupMenu(menu, 0), 11);
  Drive({[](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }});
  EXPECT_EQ(TrackPopupMenu(menu, 0), 0);
  {
    WaitCursor wait;
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  }
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

extern "C" void CancelModalsOnSignal(int) { CancelModals(); }

// A program being stopped (its signal handler calls CancelModals) ends the box a person has open as
// a cancel, waking the wait for the person's input, and every modal opened after it ends at once.
// Cancelling modals cannot be undone in a process: the test runs in a process of its own (a death
// test's), whatever runs the other tests of this program in one.
TEST_F(WindowedTest, AStoppingProgramEndsTheOpenModalAndEveryLaterOneAsACancel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto stopping = [this] {
    struct sigaction action {};
    action.sa_handler = CancelModalsOnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGUSR1, &action, nullptr) != 0) std::_Exit(2);
    std::thread signaller;
    Drive({[&signaller](QWidget*) {
      // Nobody answers: the signal comes while the box waits.
      signaller = std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(::getpid(), SIGUSR1);
      });
    }});
    EXPECT_FALSE(ModalsCancelled());
    EXPECT_EQ(MessageBox(0, L"Do you wish to review it?", L"Top-down", MB_YESNO | MB_ICONQUESTION), IDNO);
    signaller.join();
    EXPECT_TRUE(ModalsCancelled());
    backend_->onShown = [](QWidget*) {};  // whatever shows now ends by itself
    EXPECT_EQ(MessageBox(0, L"Retry?", L"Top-down", MB_RETRYCANCEL), IDCANCEL);
    EXPECT_EQ(MessageBox(0, L"Stop?", L"Top-down", MB_ABORTRETRYIGNORE), IDABORT);
    EXPECT_EQ(MessageBox(0, L"Done.", L"Top-down", MB_OK), IDOK);
    FileDialog save;
    save.mode = FileDialog::Mode::Save;
    save.title = L"Save As";
    EXPECT_FALSE(save.Show(0));
    Menu menu{L"Oxa PDM", {MenuEntry{10, L"Open"}}};
    EXPECT_EQ(TrackPopupMenu(menu, 0), 0);
    std::fflush(nullptr);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
  };
  EXPECT_EXIT(stopping(), ::testing::ExitedWithCode(0), "");
}

}  // namespace

// ---- Child windows, their content and the pictures ---------------------------------------------------

// A bitmap file of one colour, 24 bits a pixel (`bgr`: blue, green, red).
std::string PlainBitmap(int width, int height, const char bgr[3]) {
  auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  const int stride = (width * 3 + 3) / 4 * 4;
  std::string row;
  for (int x = 0; x < width; ++x) row.append(bgr, 3);
  row.resize(static_cast<std::size_t>(stride), '\0');
  std::string pixels;
  for (int y = 0; y < height; ++y) pixels += row;
  std::string info = u32(40) + u32(width) + u32(height) + u16(1) + u16(24) + u32(0) +
                     u32(static_cast<std::uint32_t>(pixels.size())) + u32(0) + u32(0) + u32(0) + u32(0);
  return "BM" + u32(static_cast<std::uint32_t>(54 + pixels.size())) + u32(0) + u32(54) + info + pixels;
}

template <class W = QWidget>
W* WindowWidget(QWidget* top, HWND hwnd) {
  return top->findChild<W*>(QStringLiteral("window:%1").arg(static_cast<qulonglong>(hwnd)));
}

// A window that hosts a control names the control by its window text; the text is not drawn (the
// hosted control draws itself), so nothing of it shows over or under the control.
TEST_F(WindowedTest, AControlHostingWindowDoesNotDrawTheNameOfItsControl) {
  Dialog d(9, L"Host", Rect{0, 0, 200, 80});
  d.AddPushButton(IDOK, L"OK", Rect{143, 58, 50, 14}, true);
  HWND host = 0, label = 0;
  d.onInit = [&](Dialog& dlg) {
    host = CreateWindowEx(0, kAxWinClassName, L"No.Such.Control", WS_CHILD | WS_VISIBLE, 10, 10, 200, 20, dlg.Hwnd(),
                          1, nullptr, nullptr);
    label = CreateWindowEx(0, L"STATIC", L"label text", WS_CHILD | WS_VISIBLE, 10, 40, 200, 20, dlg.Hwnd(), 2,
                           nullptr, nullptr);
  };
  // The colours a window's picture holds.
  auto colours = [](QWidget* w) {
    const QImage image = w->grab().toImage();
    std::set<QRgb> seen;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) seen.insert(image.pixel(x, y));
    return seen.size();
  };
  Drive({[&](QWidget* w) {
    Screenshot(w, "control-host");
    QWidget* hostView = WindowWidget(w, host);
    QWidget* labelView = WindowWidget(w, label);
    ASSERT_NE(hostView, nullptr);
    ASSERT_NE(labelView, nullptr);
    EXPECT_EQ(colours(hostView), 1u) << "the host draws no text";
    EXPECT_GT(colours(labelView), 1u) << "a static draws its text";
    QTest::keyClick(w, Qt::Key_Escape);
  }});
  d.DoModal(0);
}

TEST_F(WindowedTest, ChildWindowsAreDrawnAtTheirPlacesWithWhatTheModelHasOfThem) {
  InitCommonControls();
  std::vector<int> notes;
  HWND main = CreateWindowWithProc(0, L"TestFrame", L"Workspace", 0, 50, 60, 420, 360, 0, 0,
                                   [&](HWND, UINT msg, WPARAM, LPARAM l) -> LRESULT {
                                     const int code = msg == WM_NOTIFY ? reinterpret_cast<NMHDR*>(l)->code : 0;
                                     if (code != 0 && code != LVN_GETDISPINFOW) notes.push_back(code);
                                     return 0;
                                   });
  ASSERT_NE(main, 0u);
  // A list view window with its columns and rows.
  HWND list = CreateWindowEx(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 10, 10, 250,
                             110, main, 5, nullptr, nullptr);
  ListViewWindow* rows = ListViewOf(list);
  ASSERT_NE(rows, nullptr);
  rows->InsertColumn(0, {L"Name", 120, LVCFMT_LEFT});
  rows->InsertColumn(1, {L"Size", 80, LVCFMT_RIGHT});
  for (const wchar_t* name : {L"bracket.prt", L"frame.asm"}) rows->InsertItem(rows->ItemCount(), name, 0);
  // A tab strip with a page in it, and a window that only shows its caption.
  HWND strip = CreateWindowEx(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE, 10, 130, 250, 90, main, 6, nullptr,
                              nullptr);
  TabStripOf(strip)->InsertItem(0, L"General");
  TabStripOf(strip)->InsertItem(1, L"Files");
  HWND page = CreateWindowEx(0, L"STATIC", L"page text", WS_CHILD | WS_VISIBLE, 4, 30, 200, 40, strip, 0, nullptr,
                             nullptr);
  int clicks = 0;
  HWND link = CreateWindowWithProc(0, L"Link", L"www.example.org", WS_CHILD | WS_VISIBLE, 270, 10, 120, 20, main, 7,
                                   [&](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
                                     if (msg == WM_LBUTTONUP) ++clicks;
                                     return DefWindowProc(h, msg, w, l);
                                   });
  HWND hidden = CreateWindowEx(WS_EX_CLIENTEDGE, L"STATIC", L"later", WS_CHILD | WS_DISABLED, 270, 40, 120, 20, main, 8,
                               nullptr, nullptr);
  // A window that keeps controls of its own: a tree whose rows are given on demand.
  auto inside = std::make_shared<Dialog>(0, L"", Rect{0, 0, 140, 120});
  TreeView& tree = inside->AddTreeView(1, Rect{0, 0, 140, 120});
  TreeItem top = tree.InsertItem(TVI_ROOT, L"");
  TreeItem leaf = tree.InsertItem(top, L"");
  tree.Expand(top, true);
  tree.SetImages(ImageList{206, 32, 16, 20, 0xFFFFFF});
  tree.SetRowDisplay([top](TreeItem item) {
    return item == top ? TreeRowDisplay{L"assembly", 7, 7} : TreeRowDisplay{L"part", -1, -1};
  });
  TreeItem picked = 0;
  inside->onTreeSelectionChanged = [&](Dialog&, TreeView&, TreeItem, TreeItem now) { picked = now; };
  HWND holder = CreateWindowWithProc(0, L"Holder", L"", WS_CHILD | WS_VISIBLE, 270, 70, 140, 120, main, 9,
                                     [](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); });
  SetWindowObject(holder, kWindowControlsObject, inside);

  ShowWindow(main, SW_SHOWNORMAL);
  backend_->SyncTopLevelWindows();
  QWidget* frame = backend_->WidgetOf(main);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->geometry(), QRect(50, 60, 420, 360));

  // Each child at its rectangle in its parent's client area, shown, hidden and enabled as its styles say.
  struct Place {
    HWND hwnd;
    QRect rect;
    bool visible, enabled;
  };
  for (const Place& p : {Place{list, QRect(10, 10, 250, 110), true, true}, Place{strip, QRect(10, 130, 250, 90), true, true},
                         Place{page, QRect(4, 30, 200, 40), true, true}, Place{link, QRect(270, 10, 120, 20), true, true},
                         Place{hidden, QRect(270, 40, 120, 20), false, false},
                         Place{holder, QRect(270, 70, 140, 120), true, true}}) {
    SCOPED_TRACE(static_cast<int>(p.hwnd));
    auto* view = WindowWidget<QFrame>(frame, p.hwnd);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->geometry(), p.rect);
    EXPECT_EQ(view->isVisible(), p.visible);
    EXPECT_EQ(view->isEnabled(), p.enabled);
  }
  EXPECT_EQ(WindowWidget<QFrame>(frame, page)->parentWidget(), WindowWidget(frame, strip)) << "a child in its parent";
  EXPECT_EQ(WindowWidget<QFrame>(frame, list)->frameWidth(), 2) << "the client edge";
  EXPECT_FALSE(DrawingsOf(page).empty()) << "a window is painted when it is drawn";

  // The list view window: its header and rows; a click on a cell selects, on a header notifies.
  auto* listView = WindowWidget(frame, list)->findChild<QTreeView*>();
  ASSERT_NE(listView, nullptr);
  QAbstractItemModel* model = listView->model();
  ASSERT_EQ(model->rowCount(), 2);
  EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Size"));
  EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("frame.asm"));
  EXPECT_EQ(listView->columnWidth(0), 120);
  QTest::mouseClick(listView->viewport(), Qt::LeftButton, {}, listView->visualRect(model->index(1, 0)).center());
  EXPECT_EQ(rows->SelectedItems(), std::vector<int>{1});
  QHeaderView* header = listView->header();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(1) + 5, 5));
  EXPECT_EQ(notes, std::vector<int>{LVN_COLUMNCLICK});

  // The tab strip: its items; a click chooses one, as a person's would.
  auto* tabs = WindowWidget(frame, strip)->findChild<QTabBar*>();
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(1), QStringLiteral("Files"));
  notes.clear();
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
  EXPECT_EQ(TabStripOf(strip)->CurSel(), 1);
  EXPECT_EQ(notes, (std::vector<int>{TCN_SELCHANGING, TCN_SELCHANGE}));

  // The window's own controls: the rows as its owner gives them; a row picked goes to its handler.
  auto* treeView = WindowWidget(frame, holder)->findChild<QTreeView*>();
  ASSERT_NE(treeView, nullptr);
  QModelIndex first = treeView->model()->index(0, 0);
  EXPECT_EQ(first.data().toString(), QStringLiteral("assembly"));
  QModelIndex second = treeView->model()->index(0, 0, first);
  EXPECT_EQ(second.data().toString(), QStringLiteral("part"));
  // Rows show their image list's images at its size (a row without one shows none).
  EXPECT_EQ(treeView->iconSize(), QSize(32, 16));
  EXPECT_FALSE(first.data(Qt::DecorationRole).value<QIcon>().isNull());
  EXPECT_FALSE(second.data(Qt::DecorationRole).isValid());
  QTest::mouseClick(treeView->viewport(), Qt::LeftButton, {}, treeView->visualRect(second).center());
  EXPECT_EQ(picked, leaf);

  // Any other window hears a click as the platform's mouse message.
  QTest::mouseClick(WindowWidget(frame, link), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(clicks, 1);
  Screenshot(frame, "child-windows");

  // The children follow the model: moved, shown, enabled, destroyed.
  MoveWindow(list, 20, 15, 200, 90, TRUE);
  ShowWindow(hidden, SW_SHOW);
  SetWindowLong(hidden, GWL_STYLE, GetWindowLong(hidden, GWL_STYLE) & ~static_cast<LONG>(WS_DISABLED));
  DestroyWindow(link);
  backend_->SyncTopLevelWindows();
  EXPECT_EQ(WindowWidget(frame, list)->geometry(), QRect(20, 15, 200, 90));
  EXPECT_TRUE(WindowWidget(frame, hidden)->isVisible());
  EXPECT_TRUE(WindowWidget(frame, hidden)->isEnabled());
  EXPECT_EQ(WindowWidget(frame, link), nullptr);
  // The window itself moves and sizes with the model.
  MoveWindow(main, 70, 80, 400, 300, TRUE);
  backend_->SyncTopLevelWindows();
  EXPECT_EQ(frame->geometry(), QRect(70, 80, 400, 300));
  DestroyWindow(main);
  backend_->SyncTopLevelWindows();
  EXPECT_EQ(backend_->WidgetOf(main), nullptr);
}

// A text written clipped shows only within its rectangle: a long one stops at the rectangle's
// edge, the window beyond it left as it was.
TEST_F(WindowedTest, AClippedTextDrawsNothingBeyondItsRectangle) {
  HWND main = CreateWindowWithProc(0, L"TestFrame", L"Cells", 0, 10, 10, 300, 100, 0, 0,
                                   [](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); });
  HDC dc = GetDC(main);
  const RECT whole{0, 0, 300, 100};
  FillRect(dc, &whole, L"window");
  const RECT cell{20, 20, 80, 40};
  ExtTextOut(dc, 20, 20, ETO_CLIPPED, &cell, std::wstring(10000, L'W'));
  ReleaseDC(main, dc);
  ShowWindow(main, SW_SHOWNORMAL);
  backend_->SyncTopLevelWindows();
  QWidget* frame = backend_->WidgetOf(main);
  ASSERT_NE(frame, nullptr);
  const QImage shot = frame->grab().toImage();
  const QColor background = shot.pixelColor(5, 5);
  int inside = 0, beyond = 0;
  for (int y = 20; y < 40; ++y) {
    for (int x = 20; x < 80; ++x) inside += shot.pixelColor(x, y) != background;
    for (int x = 80; x < 300; ++x) beyond += shot.pixelColor(x, y) != background;
  }
  EXPECT_GT(inside, 0) << "the text shows in its rectangle";
  EXPECT_EQ(beyond, 0) << "the text runs past its rectangle";
  Screenshot(frame, "clipped-text");
  DestroyWindow(main);
}

TEST_F(WindowedTest, PicturesAreDrawnInWindowsAndBehindADialogsControls) {
  // A picture drawn in a window's painting shows its pixels there.
  HWND main = CreateWindowWithProc(0, L"TestFrame", L"Picture", 0, 10, 10, 200, 150, 0, 0,
                                   [](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); });
  HWND child = CreateWindowWithProc(0, L"Pic", L"", WS_CHILD | WS_VISIBLE, 20, 20, 100, 80, main, 1,
                                    [](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); });
  const char green[3] = {0, '\xC0', 0};
  std::string bytes = PlainBitmap(4, 4, green);
  ComPtr<IStream> stream;
  stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
  ComPtr<IPicture> picture;
  ASSERT_EQ(OleLoadPicture(stream.get(), 0, FALSE, IidOf<IPicture>(), reinterpret_cast<void**>(picture.put())), S_OK);
  HDC dc = GetDC(child);
  OLE_XSIZE_HIMETRIC w = 0;
  OLE_YSIZE_HIMETRIC h = 0;
  picture->get_Width(&w);
  picture->get_Height(&h);
  ExcludeClipRect(dc, 0, 0, 10, 10);  // a part left out stays as it was
  picture->Render(dc, 0, 0, 100, 80, 0, h, w, -h, nullptr);
  ReleaseDC(child, dc);
  ShowWindow(main, SW_SHOWNORMAL);
  backend_->SyncTopLevelWindows();
  QWidget* frame = backend_->WidgetOf(main);
  ASSERT_NE(frame, nullptr);
  QImage shot = frame->grab().toImage();
  EXPECT_EQ(shot.pixelColor(70, 60), QColor(0, 0xC0, 0));
  EXPECT_NE(shot.pixelColor(24, 24), QColor(0, 0xC0, 0));
  Screenshot(frame, "picture-in-a-window");
  DestroyWindow(main);

  // A dialog's background picture, stretched behind its controls; and a child window of the dialog.
  const char red[3] = {0, 0, '\xD0'};
  const std::string file = std::string(SUITE_SCREENSHOT_DIR) + "/background.bmp";
  QDir().mkpath(QStringLiteral(SUITE_SCREENSHOT_DIR));
  ASSERT_TRUE(WriteFileBytes(FromUtf8(file), PlainBitmap(8, 6, red)));
  Dialog d(300, L"About", Rect{0, 0, 200, 120});
  d.SetBackgroundPicture(FromUtf8(file));
  d.AddPushButton(IDOK, L"OK", Rect{140, 100, 50, 14}, true);
  HWND label = 0;
  d.onInit = [&](Dialog& self) {
    label = CreateWindowEx(0, L"STATIC", L"support", WS_CHILD | WS_VISIBLE, 8, 8, 90, 16, self.Hwnd(), 3, nullptr,
                           nullptr);
  };
  Drive({[&](QWidget* window) {
    EXPECT_TRUE(window->property("backgroundPicture").toBool());
    QImage image = window->grab().toImage();
    EXPECT_EQ(image.pixelColor(window->width() / 2, window->height() / 2), QColor(0xD0, 0, 0));
    QWidget* view = WindowWidget(window, label);
    EXPECT_TRUE(view != nullptr && view->geometry() == QRect(8, 8, 90, 16));
    Screenshot(window, "background-picture");
    QTest::keyClick(window, Qt::Key_Return);
  }});
  EXPECT_EQ(d.DoModal(0), IDOK);
}

// ---- Windows driven as a person would, each step checked against the window model --------------------

namespace {

LRESULT Plain(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

class DrivenWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kOffscreen);
    initialised_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) >= 0;
    std::string error;
    driven_ = qt::DrivenBackend::Create(&error);
    ASSERT_NE(driven_, nullptr) << error;
    driven_->SetScreenshotFolder(SUITE_SCREENSHOT_DIR);
    scope_ = std::make_unique<ScopedBackend>(driven_);
  }
  void TearDown() override {
    scope_.reset();
    driven_.reset();
    if (initialised_) CoUninitialize();
  }
  // The frame that draws a top-level window.
  QWidget* FrameOf(HWND hwnd) const { return driven_->WidgetOf(hwnd); }
  // The window's drawing against the model, once what waits has run.
  std::vector<std::wstring> Differences(HWND hwnd) {
    PumpPendingMessages();
    QCoreApplication::processEvents();
    return driven_->DrawnWindowDifferences(hwnd);
  }

  std::shared_ptr<qt::DrivenBackend> driven_;
  std::unique_ptr<ScopedBackend> scope_;
  bool initialised_ = false;
};

const std::vector<std::wstring> kSame;

TEST_F(DrivenWindowTest, ATreesHeaderIsDrawnAboveItsRowsAndADraggedDividerGoesToItsOwner) {
  HWND main = CreateWindowWithProc(0, L"TestFrame", L"Tree header", 0, 40, 40, 440, 300, 0, 0, Plain);
  auto inside = std::make_shared<Dialog>(0, L"", Rect{0, 0, 400, 260});
  TreeView& tree = inside->AddTreeView(1, Rect{0, 24, 400, 236});
  tree.SetHeader({{L"Object ID", 180}, {L"Description", 120}, {L"Revision", 60}}, 24);
  TreeItem top = tree.InsertItem(TVI_ROOT, L"TOP.SLDASM\tTop assembly\tA");
  TreeItem part = tree.InsertItem(top, L"PART.SLDPRT\t\tB");  // an empty middle part
  tree.InsertItem(top, L"NOTE.TXT");                           // fewer parts than columns
  tree.Expand(top, true);
  std::vector<std::pair<int, int>> asked;
  inside->onTreeColumnResized = [&](Dialog&, TreeView& t, int column, int width) {
    asked.emplace_back(column, width);
    std::vector<TreeColumn> columns = t.Columns();
    columns[static_cast<std::size_t>(column)].width = std::max(width, 40);  // the owner keeps a least width
    t.SetHeader(columns, t.HeaderHeight());
  };
  HWND holder = CreateWindowWithProc(0, L"Holder", L"", WS_CHILD | WS_VISIBLE, 10, 10, 400, 260, main, 9, Plain);
  SetWindowObject(holder, kWindowControlsObject, inside);
  ShowWindow(main, SW_SHOWNORMAL);
  EXPECT_EQ(Differences(main), kSame);

  QWidget* frame = FrameOf(main);
  ASSERT_NE(frame, nullptr);
  auto* view = frame->findChild<QTreeView*>(QString::fromStdString(qt::ControlObjectName(1)));
  ASSERT_NE(view, nullptr);
  // A real header in its band just above the rows, the rows' parts in its columns.
  EXPECT_FALSE(view->isHeaderHidden());
  EXPECT_EQ(view->header()->height(), 24);
  EXPECT_EQ(view->geometry(), QRect(0, 0, 400, 260));
  QAbstractItemModel* model = view->model();
  EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Revision"));
  const QModelIndex topIndex = model->index(0, 0);
  EXPECT_EQ(model->index(0, 1).data().toString(), QStringLiteral("Top assembly"));
  EXPECT_EQ(model->index(0, 1, topIndex).data().toString(), QString());
  EXPECT_EQ(model->index(0, 2, topIndex).data().toString(), QStringLiteral("B"));
  EXPECT_EQ(model->index(1, 2, topIndex).data().toString(), QString());
  EXPECT_EQ(static_cast<TreeItem>(model->index(0, 0, topIndex).internalId()), part);
  Screenshot(frame, "tree-with-its-header");

  // A divider dragged: the owner hears it and lays the columns out; the header follows the owner.
  view->header()->resizeSection(0, 30);
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{0, 30}}));
  EXPECT_EQ(tree.Columns()[0].width, 40);
  EXPECT_EQ(view->columnWidth(0), 40);
  EXPECT_EQ(Differences(main), kSame);

  // The owner changes its header, or takes it away.
  tree.SetHeader({{L"Object", 100}, {L"Rev", 50}}, 30);
  EXPECT_EQ(Differences(main), kSame);
  EXPECT_EQ(view->header()->height(), 30);
  EXPECT_EQ(model->index(0, 1).data().toString(), QStringLiteral("Top assembly"));
  tree.SetHeader({}, 0);
  EXPECT_EQ(Differences(main), kSame);
  EXPECT_TRUE(view->isHeaderHidden());
  EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("TOP.SLDASM    Top assembly    A"));
  DestroyWindow(main);
}

TEST_F(DrivenWindowTest, AFrameAPersonMovesOrSizesMovesAndSizesItsWindow) {
  std::vector<std::string> heard;
  HWND main = CreateWindowWithProc(0, L"TestFrame", L"Moved", 0, 50, 60, 300, 200, 0, 0,
                                   [&](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
                                     if (msg == WM_MOVE || msg == WM_SIZE)
                                       heard.push_back((msg == WM_MOVE ? "move " : "size ") + std::to_string(LoWord(l)) +
                                                       "," + std::to_string(HiWord(l)));
                                     return DefWindowProc(h, msg, w, l);
                                   });
  HWND child = CreateWindowEx(WS_EX_CLIENTEDGE, L"STATIC", L"inside", WS_CHILD | WS_VISIBLE, 5, 5, 100, 30, main, 1,
                              nullptr, nullptr);
  heard.clear();
  ShowWindow(main, SW_SHOWNORMAL);
  EXPECT_EQ(Differences(main), kSame);
  QWidget* frame = FrameOf(main);
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(heard.empty()) << "the frame placed from the model tells the window nothing";

  // As the window system moves and sizes a frame that a person drags (the window's rectangle is the
  // frame's client area, as the model places it).
  frame->setGeometry(QRect(QPoint(120, 130), frame->size()));
  QCoreApplication::processEvents();
  frame->resize(350, 240);
  QCoreApplication::processEvents();
  RECT r{};
  GetWindowRect(main, &r);
  EXPECT_EQ(r, (RECT{120, 130, 470, 370}));
  EXPECT_EQ(heard, (std::vector<std::string>{"move 120,130", "size 350,240"}));
  EXPECT_EQ(Differences(main), kSame) << "the children keep their places in the moved window";
  GetWindowRect(child, &r);
  EXPECT_EQ(r.left, 125);

  // The model still places the frame; a maximised frame is not the window's own place.
  MoveWindow(main, 10, 20, 200, 150, TRUE);
  EXPECT_EQ(Differences(main), kSame);
  EXPECT_EQ(frame->geometry(), QRect(10, 20, 200, 150));
  heard.clear();
  ShowWindow(main, SW_SHOWMAXIMIZED);
  Differences(main);  // a maximised frame lies where the screen has room, not at the window's place
  ShowWindow(main, SW_SHOWNORMAL);
  EXPECT_EQ(Differences(main), kSame);
  GetWindowRect(main, &r);
  EXPECT_EQ(r, (RECT{10, 20, 210, 170}));
  EXPECT_TRUE(heard.empty());
  DestroyWindow(main);
}

// The window system's late news of a frame leaving its maximised or minimised state (its geometry,
// the normal place it remembers for the frame) is no person moving the frame: the window hears
// nothing, keeps its place, and the frame goes back there.
TEST_F(DrivenWindowTest, ARestoredFrameLiesAtItsWindowsPlaceWhateverTheWindowSystemRemembers) {
  struct Case {
    const char* name;
    int leave;  // the state the frame comes back from
    QRect remembered;  // where the window system puts the restored frame
  };
  const Case cases[] = {
      {"maximised, put at a place the frame never had", SW_SHOWMAXIMIZED, QRect(300, 310, 120, 90)},
      {"maximised, put at the place a person gave it", SW_SHOWMAXIMIZED, QRect(120, 130, 350, 240)},
      {"minimised, put at a place the frame never had", SW_MINIMIZE, QRect(300, 310, 120, 90)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> heard;
    HWND main = CreateWindowWithProc(0, L"TestFrame", L"Restored", 0, 50, 60, 300, 200, 0, 0,
                                     [&](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
                                       if (msg == WM_MOVE || msg == WM_SIZE) heard.push_back(msg == WM_MOVE ? "move" : "size");
                                       return DefWindowProc(h, msg, w, l);
                                     });
    ShowWindow(main, SW_SHOWNORMAL);
    EXPECT_EQ(Differences(main), kSame);
    QWidget* frame = FrameOf(main);
    ASSERT_NE(frame, nullptr);
    frame->setGeometry(QRect(120, 130, 350, 240));  // a person's place, which the window takes
    QCoreApplication::processEvents();
    MoveWindow(main, 10, 20, 200, 150, TRUE);
    EXPECT_EQ(Differences(main), kSame);
    heard.clear();
    ShowWindow(main, c.leave);
    Differences(main);
    ShowWindow(main, SW_SHOWNORMAL);
    Differences(main);
    ASSERT_NE(frame->windowHandle(), nullptr);
    frame->windowHandle()->setGeometry(c.remembered);  // the window system's late news
    QCoreApplication::processEvents();
    EXPECT_EQ(Differences(main), kSame);
    EXPECT_EQ(frame->geometry(), QRect(10, 20, 200, 150));
    RECT r{};
    GetWindowRect(main, &r);
    EXPECT_EQ(r, (RECT{10, 20, 210, 170}));
    EXPECT_TRUE(heard.empty());

    // Once settled at the window's place (the window system's news has come in), the frame that a
    // person moves moves the window again.
    for (int round = 0; round < 2; ++round) EXPECT_EQ(Differences(main), kSame);
    frame->setGeometry(QRect(40, 50, 200, 150));
    QCoreApplication::processEvents();
    GetWindowRect(main, &r);
    EXPECT_EQ(r, (RECT{40, 50, 240, 200}));
    EXPECT_EQ(heard, (std::vector<std::string>{"move"}));
    DestroyWindow(main);
  }
}

// How many dark pixels lie in the rectangle of the picture.
int Ink(const QImage& image, const QRect& where) {
  int n = 0;
  for (int y = where.top(); y <= where.bottom(); ++y)
    for (int x = where.left(); x <= where.right(); ++x)
      if (image.pixelColor(x, y).lightness() < 100) ++n;
  return n;
}

TEST_F(DrivenWindowTest, PaintedTextsAreWrittenInTheirWindowsFont) {
  HWND main = CreateWindowWithProc(0, L"TestFrame", L"Fonts", 0, 10, 10, 320, 200, 0, 0, Plain);
  HWND small = CreateWindowEx(0, L"STATIC", L"WWW", WS_CHILD | WS_VISIBLE, 10, 10, 140, 100, main, 1, nullptr, nullptr);
  HWND large = CreateWindowEx(0, L"STATIC", L"WWW", WS_CHILD | WS_VISIBLE, 160, 10, 140, 100, main, 2, nullptr, nullptr);
  LOGFONTW lf{};
  lf.lfHeight = -60;
  lf.lfWeight = FW_BOLD;
  wcscpy(lf.lfFaceName, L"DejaVu Sans");
  HFONT big = CreateFontIndirect(&lf);
  SendMessage(large, WM_SETFONT, reinterpret_cast<WPARAM>(big), TRUE);
  ShowWindow(main, SW_SHOWNORMAL);
  EXPECT_EQ(Differences(main), kSame);
  ASSERT_FALSE(DrawingsOf(large).empty());
  EXPECT_EQ(DrawingsOf(large).back().font.height, -60);
  ASSERT_FALSE(DrawingsOf(small).empty());
  EXPECT_EQ(DrawingsOf(small).back().font, Font{}) << "a static without a font of its own writes in the dialog font";
  QWidget* frame = FrameOf(main);
  ASSERT_NE(frame, nullptr);
  const QImage shot = frame->grab().toImage();
  frame->grab().save(QStringLiteral(SUITE_SCREENSHOT_DIR "/texts-in-their-windows-font.png"));
  // The dialog font's letters end near the top; the large font's reach far below.
  const QRect low(0, 35, 140, 30);
  EXPECT_GT(Ink(shot, low.translated(160, 10)), 100);
  EXPECT_EQ(Ink(shot, low.translated(10, 10)), 0);
  EXPECT_GT(Ink(shot, QRect(10, 10, 140, 20)), 0) << "the small text is written too";
  DestroyWindow(main);
  DeleteObject(big);
}

TEST_F(DrivenWindowTest, AListViewWindowsRowsShowTheImagesTheyNameOfItsImageList) {
  InitCommonControls();
  std::vector<int> given{-1, 3, -1};
  HWND main = CreateWindowWithProc(0, L"TestFrame", L"List images", 0, 30, 30, 360, 220, 0, 0,
                                   [&](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
                                     if (msg != WM_NOTIFY) return DefWindowProc(h, msg, w, l);
                                     auto* info = reinterpret_cast<NMLVDISPINFOW*>(l);
                                     if (info->hdr.code == LVN_GETDISPINFOW && (info->item.mask & LVIF_IMAGE))
                                       info->item.iImage = given.at(static_cast<std::size_t>(info->item.iItem));
                                     return 0;
                                   });
  HWND list = CreateWindowEx(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 10, 10, 320,
                             160, main, 5, nullptr, nullptr);
  ListViewWindow* rows = ListViewOf(list);
  rows->InsertColumn(0, {L"Name", 200, LVCFMT_LEFT});
  rows->InsertItem(0, L"own image", 0, 2);
  rows->InsertItem(1, L"asked of the parent", 0, I_IMAGECALLBACK);
  rows->InsertItem(2, L"none given", 0, I_IMAGECALLBACK);
  ShowWindow(main, SW_SHOWNORMAL);
  EXPECT_EQ(Differences(main), kSame) << "without an image list no row shows an image";
  QWidget* frame = FrameOf(main);
  ASSERT_NE(frame, nullptr);
  auto* view = frame->findChild<QTreeView*>(QStringLiteral("listview"));
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->model()->index(0, 0).data(Qt::DecorationRole).isValid());

  rows->SetImages(ImageList{310, 20, 12, 4, 0xFFFFFF});
  InvalidateRect(list, nullptr, TRUE);
  EXPECT_EQ(Differences(main), kSame);
  EXPECT_EQ(view->iconSize(), QSize(20, 12));
  QAbstractItemModel* model = view->model();
  EXPECT_FALSE(model->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
  EXPECT_FALSE(model->index(1, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
  EXPECT_FALSE(model->index(2, 0).data(Qt::DecorationRole).isValid());
  // Another image named: drawn so.
  given[1] = 0;
  EXPECT_EQ(Differences(main), kSame);
  Screenshot(frame, "list-view-window-images");
  DestroyWindow(main);
}

TEST_F(DrivenWindowTest, AnotherThreadsWindowsAreShownAndAnsweredThroughTheUiThread) {
  const DWORD ui = GetCurrentThreadId();
  std::atomic<DWORD> workerId{0}, painter{0}, clicked{0}, moved{0};
  std::atomic<HWND> made{0}, button{0};
  std::atomic<int> boxAnswer{0}, dialogResult{0};
  std::atomic<bool> asked{false}, stop{false};
  auto wake = [](DWORD thread) { PostThreadCall(thread, [] {}); };
  driven_->Then(Step::Answer(Expect::Box(L"Worker", L"Go on?"), IDYES))
      .Then(Step::Press(Expect::Dialog(77, L"Worker dialog"), IDOK));
  std::thread worker([&] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    workerId = GetCurrentThreadId();
    HWND w = CreateWindowWithProc(0, L"Worker", L"Worker's window", 0, 60, 60, 260, 160, 0, 0,
                                  [&](HWND h, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
                                    if (msg == WM_PAINT) {
                                      PAINTSTRUCT ps{};
                                      HDC dc = BeginPaint(h, &ps);
                                      TextOut(dc, 4, 4, L"painted on its own thread");
                                      EndPaint(h, &ps);
                                      painter = GetCurrentThreadId();
                                      return 0;
                                    }
                                    if (msg == WM_MOVE) moved = GetCurrentThreadId();
                                    if (msg == WM_CLOSE) {
                                      DestroyWindow(h);
                                      return 0;
                                    }
                                    return DefWindowProc(h, msg, wp, lp);
                                  });
    button = CreateWindowWithProc(0, L"Knob", L"knob", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 40, 80, 24, w, 3,
                                  [&](HWND h, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
                                    if (msg == WM_LBUTTONUP) clicked = GetCurrentThreadId();
                                    return DefWindowProc(h, msg, wp, lp);
                                  });
    ShowWindow(w, SW_SHOWNORMAL);
    made = w;
    // A box and a dialog asked for on this thread are shown and answered in the UI thread's windows.
    boxAnswer = MessageBox(w, L"Go on?", L"Worker", MB_YESNO | MB_ICONQUESTION);
    Dialog d(77, L"Worker dialog", Rect{0, 0, 160, 80});
    d.AddPushButton(IDOK, L"OK", Rect{50, 50, 50, 14}, true);
    dialogResult = d.DoModal(w);
    asked = true;
    wake(ui);
    RunMessageLoopUntil([&] { return stop.load(); });
    if (IsWindow(w)) DestroyWindow(w);
    CoUninitialize();
  });
  struct Join {
    std::function<void()> end;
    ~Join() { end(); }
  } join{[&] {
    stop = true;
    while (workerId.load() == 0) std::this_thread::yield();
    wake(workerId.load());
    worker.join();
  }};
  RunMessageLoopUntil([&] { return asked.load(); });
  EXPECT_EQ(boxAnswer.load(), IDYES);
  EXPECT_EQ(dialogResult.load(), IDOK);
  EXPECT_EQ(driven_->PendingSteps(), 0u);
  EXPECT_EQ(driven_->Failures(), kSame);

  // The worker's window gets a frame; it is painted, and hears a person, on the worker's thread.
  const HWND w = made.load();
  auto until = [&](const std::function<bool()>& done) {
    for (int round = 0; round < 1000 && !done(); ++round) {
      PumpPendingMessages();
      QCoreApplication::processEvents();
      driven_->DrawnWindowDifferences(w);
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  ASSERT_TRUE(until([&] { return FrameOf(w) != nullptr && painter.load() != 0 && !NeedsPaint(w); }));
  EXPECT_EQ(painter.load(), workerId.load());
  EXPECT_EQ(Differences(w), kSame);
  QWidget* frame = FrameOf(w);
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("Worker's window"));
  QWidget* knob = WindowWidget(frame, button.load());
  ASSERT_NE(knob, nullptr);
  QTest::mouseClick(knob, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(until([&] { return clicked.load() != 0; }));
  EXPECT_EQ(clicked.load(), workerId.load());
  frame->setGeometry(QRect(QPoint(90, 100), frame->size()));
  ASSERT_TRUE(until([&] {
    RECT r{};
    return GetWindowRect(w, &r) && r.left == 90 && r.top == 100;
  }));
  EXPECT_EQ(moved.load(), workerId.load());
  EXPECT_EQ(Differences(w), kSame);
  Screenshot(frame, "another-threads-window");
  // The close box: the worker's window hears WM_CLOSE on its thread, and goes.
  frame->close();
  ASSERT_TRUE(until([&] { return !IsWindow(w); }));
  EXPECT_EQ(Differences(w).size(), 1u) << "a destroyed window has no frame";
  EXPECT_EQ(FrameOf(w), nullptr);
}

}  // namespace
