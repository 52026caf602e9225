#include "tform1.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QMenuBar>
#include <QStatusBar>
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "file_dialog.h"
#include "realtime.h"

#include "french.h"
#include "layout.h"

using ui::TForm1;

namespace {

// This process as an ordinary user's: no CAP_SYS_NICE, no real-time rlimit,
// no RealtimeKit to ask (its bus cannot be reached). For good: each test
// case runs in a process of its own.
bool refuseRealtimeHere() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (auto* set : {&data[CAP_SYS_NICE / 32].effective, &data[CAP_SYS_NICE / 32].permitted})
    *set &= ~(1u << (CAP_SYS_NICE % 32));
  if (::syscall(SYS_capset, &header, data) != 0) return false;
  const rlimit none{0, 0};
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/brenvik-test-bus", 1);
  return ::setrlimit(RLIMIT_RTPRIO, &none) == 0;
}

// Refused a real-time priority, the console says so in its status bar (and
// on standard error) and its line runs at normal priority.
TEST(MainWindow, aRefusedRealtimePriorityIsSaidInTheStatusBar) {
  ASSERT_TRUE(refuseRealtimeHere());
  ui::TForm1 form;
  const realtime::Outcome& rt = form.lineSide.askRealtime();
  EXPECT_EQ(rt.grant, realtime::Grant::None);
  form.linkStatus().refresh();
  const QString notice = form.linkStatus().shown().notice;
  EXPECT_EQ(notice, realtime::describe(rt));
  EXPECT_TRUE(notice.contains(QString::fromUtf8("refus\u00e9e"))) << notice.toStdString();
  for (const pid_t tid : form.ComPortT1.threadIds()) EXPECT_FALSE(realtime::isRealtime(tid));
}

TEST(MainWindow, everyControlStandsWhereTheLayoutTablesPutIt) {
  TForm1 form;
  for (const auto& g : ui::groupRows()) {
    QWidget* w = form.control(g.name);
    ASSERT_NE(w, nullptr) << g.name;
    EXPECT_EQ(w->geometry(), g.geometry) << g.name;
  }
  for (const auto& p : ui::instrumentPlaces()) {
    QWidget* w = form.control(p.name);
    ASSERT_NE(w, nullptr) << p.name;
    EXPECT_EQ(w->geometry(), p.geometry) << p.name;
    EXPECT_EQ(w->parentWidget()->objectName(), *p.group ? p.group : "client") << p.name;
  }
  for (const auto& t : ui::titleRows()) EXPECT_EQ(form.control(t.name)->geometry(), t.geometry) << t.name;
  for (const auto& r : ui::setpointRows()) EXPECT_EQ(form.control(r.name)->geometry(), r.geometry) << r.name;
  for (const auto& r : ui::numericRows()) EXPECT_EQ(form.control(r.name)->geometry(), r.geometry) << r.name;
  for (const auto& t : ui::textRows()) {
    QWidget* w = form.control(t.name);
    ASSERT_NE(w, nullptr) << t.name;
    if (t.rightEdge >= 0) EXPECT_EQ(w->geometry().right() + 1, t.rightEdge) << t.name;
    else EXPECT_EQ(w->pos(), t.geometry.topLeft()) << t.name;
  }
  // Every control fits in the client area.
  for (const auto& g : ui::groupRows()) {
    EXPECT_LE(g.geometry.right() + 1, ui::kClientSize.width());
    EXPECT_LE(g.geometry.bottom() + 1, ui::kClientSize.height());
  }
}

TEST(MainWindow, captionMenuAndStartValues) {
  TForm1 form;
  form.show();
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8(
      "Contr\u00f4le de moteur BLDC via le controleur \u00e0 dsPIC30F2010 - Halvorsk - 28/08/2006"));
  EXPECT_EQ(form.pos(), QPoint(137, 45));
  EXPECT_EQ(form.centralWidget()->size(), ui::kClientSize);
  EXPECT_EQ(form.PortCOM1->title(), "Port COM");
  EXPECT_EQ(form.COM11->text(), "COM1");
  EXPECT_EQ(form.COM21->text(), "COM2");
  EXPECT_FALSE(form.COM11->isChecked());
  EXPECT_FALSE(form.COM21->isChecked());

  EXPECT_EQ(form.Vitesse->displayText(), " 0.00");
  EXPECT_EQ(form.Phase_Rotor->Value1(), 0);
  EXPECT_EQ(form.Phase_Rotor->Value2(), 0);
  EXPECT_EQ(form.Batt_V->Value(), 36);
  EXPECT_EQ(form.Batt_I->Value(), -10);
  EXPECT_EQ(form.Batt_I->state().peak, 0);
  EXPECT_EQ(form.Buf_RXD_gauge->litCount(), 0);
  const struct {
    QLineEdit* box;
    const char* text;
  } texts[] = {{form.Indice_mod, "20 %"},   {form.Frequence, "20 Hz"},
               {form.Inc_Phase, "1 \u00b0"}, {form.Offset_angle, "0 \u00b0"},
               {form.Temp_Mot, "40 \u00b0"}, {form.Temp_Batt, "35\u00b0"}};
  for (const auto& t : texts) EXPECT_EQ(t.box->text(), QString::fromUtf8(t.text));
  for (auto* m : {form.I_Phase_A, form.I_Phase_B, form.I_Phase_C}) {
    EXPECT_EQ(m->Value(), -10);
    EXPECT_EQ(m->displayText(), "-10.00");  // shows "-10.0" on its four cells
  }
  EXPECT_EQ(form.Diam_roue->text(), "70.0");
  EXPECT_EQ(form.Correcteur_P->text(), "0.0");
  for (auto* b : {form.LedButton_T, form.LedButton_V, form.LedButton_C, form.Com_ON_OFF}) {
    EXPECT_FALSE(b->Down());
    EXPECT_FALSE(b->LedOn());
  }
  EXPECT_EQ(form.Com_ON_OFF->shownCaption(), "Communication OFF");
  // The communication button has no font of its own: it writes in the window's.
  EXPECT_EQ(form.Com_ON_OFF->Font, form.font());
  EXPECT_FALSE(form.Com_ON_OFF->Font.bold());
  EXPECT_EQ(form.Avance_Phase->Position(), 4);
  EXPECT_EQ(form.OperatingMode, 0);
  EXPECT_FALSE(form.ComPortT1.isOpen());
  // With no port open there is nothing to read: the tick sleeps.
  EXPECT_FALSE(form.DXTimer1().isActive());
  // The status bar stands below the client area, which keeps its size.
  EXPECT_GE(form.statusBar()->geometry().top(), form.centralWidget()->geometry().bottom() + 1);
  EXPECT_EQ(form.Com_ON_OFF->toolTip(), QString::fromUtf8("\u00c9chap : couper la communication"));
}

// "?" comes last; "Raccourcis clavier" lists every key a menu carries (a key
// added to a menu and not listed fails here), Escape first; "À propos" names
// the version, Qt's and the README.
TEST(MainWindow, theHelpMenuListsEveryKeyAndSaysWhatThisIs) {
  TForm1 form;
  const QList<QAction*> bar = form.menuBar()->actions();
  ASSERT_FALSE(bar.isEmpty());
  EXPECT_EQ(bar.last(), form.helpMenu().menu()->menuAction());
  EXPECT_EQ(form.helpMenu().menu()->title(), "?");
  const std::vector<ui::ShortcutRow> rows = form.helpMenu().shortcutRows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().keys, QString::fromUtf8("\u00c9chap"));
  QStringList listed;
  for (const ui::ShortcutRow& r : rows) {
    listed << r.keys;
    EXPECT_FALSE(r.what.isEmpty()) << r.keys.toStdString();
  }
  int keyed = 0;
  for (QAction* a : form.findChildren<QAction*>()) {
    if (a->shortcut().isEmpty()) continue;
    ++keyed;
    EXPECT_TRUE(listed.contains(a->shortcut().toString(QKeySequence::NativeText)))
        << a->text().toStdString() << " " << a->shortcut().toString().toStdString();
  }
  EXPECT_GE(keyed, 6);  // F2, F5, Shift+F5, Ctrl+O, Ctrl+R, Ctrl+Shift+R
  auto* window = form.helpMenu().shortcutsWindow();
  auto* table = window->findChild<QTableWidget*>();
  EXPECT_EQ(table->rowCount(), static_cast<int>(rows.size()));
  // Shown at its size, a row is a line or two of text, not a column's
  // worth (each row once stood 180 px tall).
  window->show();
  QApplication::processEvents();
  const int line = table->fontMetrics().height();
  for (int r = 0; r < table->rowCount(); ++r)
    EXPECT_LE(table->rowHeight(r), 3 * line + 12) << rows[static_cast<std::size_t>(r)].keys.toStdString();
  delete window;
  const QString about = form.helpMenu().aboutText();
  EXPECT_TRUE(about.contains(QStringLiteral("Brenvik ") + QString::fromLatin1(BRENVIK_VERSION))) << about.toStdString();
  EXPECT_TRUE(about.contains(QString::fromLatin1(qVersion())));
  // A README that is there: run from the build, the source tree's.
  const QString readme = ui::HelpMenu::readmePath();
  EXPECT_TRUE(QFileInfo::exists(readme)) << readme.toStdString();
  EXPECT_TRUE(about.contains(readme));
}

// The wheel diameter typed with a comma is that many centimetres, and the
// line's speed limits use it from the moment it is taken (handed over, never
// read from the field by the line thread).
TEST(MainWindow, aWheelDiameterTypedWithACommaReachesTheLine) {
  ui::TForm1 form;
  EXPECT_DOUBLE_EQ(form.lineSide.wheelDiameter(), form.Diam_roue->ValueFloat());
  form.Diam_roue->setFocus();
  QTest::keyClicks(form.Diam_roue, QStringLiteral("65,5"));  // the first blanks the field
  EXPECT_DOUBLE_EQ(form.lineSide.wheelDiameter(), 70.0) << "not before it is taken";
  QTest::keyClick(form.Diam_roue, Qt::Key_Return);
  EXPECT_DOUBLE_EQ(form.Diam_roue->ValueFloat(), 65.5);
  EXPECT_DOUBLE_EQ(form.lineSide.wheelDiameter(), 65.5);
}

// Qt's own texts in French: the dialogs' buttons and the file dialog.
TEST(MainWindow, qtsOwnDialogsSpeakFrench) {
  auto french = ui::speakFrench(*QCoreApplication::instance());
  ASSERT_NE(french, nullptr) << "Qt's French translations (qt6-translations-l10n) are not installed";
  QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), "Annuler");
  QFileDialog files(nullptr, QStringLiteral("Enregistrer"));
  files.setOption(QFileDialog::DontUseNativeDialog);
  files.setAcceptMode(QFileDialog::AcceptSave);
  QStringList labels;
  for (QLabel* l : files.findChildren<QLabel*>()) labels << l->text();
  EXPECT_TRUE(labels.join('|').contains(QStringLiteral("Nom de fichier"))) << labels.join('|').toStdString();
  EXPECT_FALSE(labels.join('|').contains(QStringLiteral("File name")));
  // The console's own file dialogs: French dates and sizes though its numbers
  // keep "." (the default locale is C), and a width that shows a name whole.
  QLocale::setDefault(QLocale::c());
  const std::unique_ptr<QFileDialog> ours =
      placement::fileDialog(nullptr, QStringLiteral("Ouvrir"), QString(), QString::fromUtf8(placement::kRecordingsFilter),
                            placement::FileChoice::Open);
  EXPECT_EQ(ours->locale().language(), QLocale::French);
  EXPECT_EQ(ours->locale().formattedDataSize(2048), QStringLiteral("2,00 Kio"));
  EXPECT_GE(ours->width(), 760);
  EXPECT_NE(ours->proxyModel(), nullptr) << "the list's sizes and dates in French";
  EXPECT_EQ(ours->nameFilters(), QStringList{QStringLiteral("Enregistrements (*.csv)")});
  QCoreApplication::removeTranslator(french.get());
}

TEST(MainWindow, resizingMovesNothing) {
  TForm1 form;
  form.show();
  const QRect before = form.Vitesse->geometry();
  form.resize(400, 300);
  EXPECT_EQ(form.Vitesse->geometry(), before);
  form.resize(1200, 900);
  EXPECT_EQ(form.Vitesse->geometry(), before);
}

TEST(MainWindow, formCreateClearsTheReceiveWindowAndRotorPhase) {
  TForm1 form;
  form.RxWindow.push(0xAA);
  form.LastRotorPhase = 90;
  form.OperatingMode = 'V';
  form.FormCreate();
  EXPECT_EQ(form.RxWindow.bytes, (std::array<std::uint8_t, 5>{}));
  EXPECT_EQ(form.LastRotorPhase, 0.0);
  EXPECT_EQ(form.OperatingMode, 'V');  // not touched there
}

TEST(ErrorBox, captionTextAndALaterErrorWaitsForTheOpenBox) {
  ui::ErrorBox box;
  QStringList shown;
  int depth = 0, deepest = 0;
  box.present = [&](const QString& c, const QString& t) {
    EXPECT_EQ(c, "Korvane");
    shown << t;
    deepest = std::max(deepest, ++depth);
    if (shown.size() == 1) {
      // Raised while the first box is open: the recording's failure twice,
      // and the open box's own text again.
      box.show(QStringLiteral("Enregistrement arr\u00eat\u00e9"));
      box.show(QStringLiteral("Enregistrement arr\u00eat\u00e9"));
      box.show(QString::fromUtf8("Division par z\u00e9ro en virgule flottante"));
    }
    --depth;
  };
  box.show(QString::fromUtf8("Division par z\u00e9ro en virgule flottante"));
  EXPECT_EQ(shown, (QStringList{QString::fromUtf8("Division par z\u00e9ro en virgule flottante."),
                                QStringLiteral("Enregistrement arr\u00eat\u00e9.")}));
  EXPECT_EQ(deepest, 1);  // never one box on top of another
  EXPECT_EQ(box.shownCount(), 2);
  EXPECT_FALSE(box.isOpen());
  EXPECT_EQ(ui::errorBoxText("Failed!"), "Failed!");
  EXPECT_EQ(ui::errorBoxText("code 5"), "code 5.");
}

}  // namespace
