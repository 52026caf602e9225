/*
 * Presses the window's button and checks what reaches the disk, the error box and the next press.
 * Most tests use a fixture that answers the dialog with prepared names and records errors, so
 * nothing waits for an operator; one test drives the real Qt dialog from a timer. Files live in a
 * temporary folder made anew for each test. Failures are provoked with real system objects, such
 * as a FIFO, a full device and a file-size limit, so the messages checked are those of the
 * operating system.
 */
#include "wendrel_window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include "svm_tables.h"

using wendrel::SaveDialog;
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using wendrel::TForm1;

namespace {

// A file that cannot be opened reads as empty, just like an empty one, so tests for a missing file
// use QFile::exists instead.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Polls every 20 ms for the save dialog and runs `act` on it until `act`
// reports it is done. A dialog still open after 10 s is rejected and the test
// fails, rather than hanging.
void whenDialogShown(QWidget* owner, std::function<bool(QFileDialog*)> act) {
  // Call this before the press: the press blocks in the dialog's own event loop, and that loop is
  // what delivers the timer's ticks.
  auto* poll = new QTimer(owner);
  auto* started = new QElapsedTimer;
  started->start();
  QObject::connect(poll, &QTimer::timeout, [poll, owner, act, started] {
    // The dialog is found as a child of the owner by the object name that Execute gives it. It
    // exists only while Execute runs, so it is looked up again at each tick.
    auto* dialog = owner->findChild<QFileDialog*>("SaveDialog1");
    const bool up = dialog && dialog->isVisible();
    if (started->elapsed() > 10000) {
      ADD_FAILURE() << "the save dialog was not answered";
      if (up) dialog->reject();
    } else if (!up || !act(dialog)) {
      return;
    }
    poll->stop();
    // Deleted later because the timer is still emitting the signal that runs this code. It is
    // stopped first, so no tick can read the clock freed below.
    poll->deleteLater();
    delete started;
  });
  poll->start(20);
}

// Made by the same generator that the writer uses, so comparing with it tests the writing, not the
// numbers.
const QByteArray kExpected = QByteArray::fromStdString(wendrel::tableFileText());

// A window whose dialog answers with prepared names and whose error box records.
class PressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reads the member at each call, so a test can change the setting between two presses.
    form.defaultFolder = [this] { return folderSetting; };
    form.showError = [this](const QString& text) { errors << text; };
    form.SaveDialog1.setChooser([this](const SaveDialog& d, QStringList& files) {
      seenOptions = d.Options;
      seenFilter = d.Filter;
      seenInitialDir = d.InitialDir;
      seenFileName = d.FileName;
      ++shown;
      // An empty answer plays the cancel. The settings are recorded before this, so they can be
      // checked after a cancel too.
      if (answer.isEmpty()) return false;
      files = answer;
      return true;
    });
  }
  QString path(const QString& name) const { return dir.filePath(name); }

  QTemporaryDir dir;
  TForm1 form;
  QString folderSetting;
  QStringList answer;
  QStringList errors;
  // No combination of the option flags gives -1, so it shows that the chooser has not run.
  int seenOptions = -1;
  QString seenFilter, seenInitialDir, seenFileName;
  int shown = 0;
};

TEST_F(PressTest, writesTheTablesUnderTheRuleAndShowsNothing) {
  answer = {path("tables")};
  // A real click also proves that the button is connected; the other tests call the slot directly.
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(readAll(path("tables.txt")), kExpected);
  EXPECT_FALSE(QFile::exists(path("tables")));
  EXPECT_TRUE(errors.isEmpty());
  // The overwrite prompt flag is absent, so this also checks that the press does not ask for one.
  EXPECT_EQ(seenOptions, SaveDialog::ofAllowMultiSelect | SaveDialog::ofFileMustExist);
  EXPECT_EQ(seenFilter, "Fichiers \"txt\" (*.txt)|*.txt");
  EXPECT_EQ(seenFilter.size(), 28);
}

TEST_F(PressTest, cancelTouchesNothing) {
  QFile existing(path("keep.txt"));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.write("old");
  existing.close();
  // No answer was set, so the chooser cancels.
  form.Button1Click();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.txt"});
  EXPECT_EQ(readAll(path("keep.txt")), "old");
  EXPECT_TRUE(errors.isEmpty());
}

TEST_F(PressTest, onlyTheFirstNameIsWrittenAndAnExistingFileIsOverwritten) {
  for (const char* name : {"a.dat", "b.txt"}) {
    QFile f(path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Longer than the 3352 bytes of the tables, so any old bytes left at the end would make the
    // comparison fail.
    f.write(QByteArray(5000, 'x'));
  }
  answer = {path("a.dat"), path("b.txt")};
  form.Button1Click();
  EXPECT_EQ(readAll(path("a.dat")), kExpected);  // truncated and rewritten
  EXPECT_EQ(readAll(path("b.txt")), QByteArray(5000, 'x'));
  // A second press writes the identical file again.
  form.Button1Click();
  EXPECT_EQ(readAll(path("a.dat")), kExpected);
}

TEST_F(PressTest, initialFolderIsTakenOnceAndTheFirstNameIsRemembered) {
  folderSetting = "/srv/firmware";
  answer = {path("t1.txt"), path("t2.txt")};
  form.Button1Click();
  EXPECT_EQ(seenInitialDir, "/srv/firmware");
  // The chooser records the name before Execute stores the new one, so each press shows the choice
  // of the press before: nothing at first, then t1.txt.
  EXPECT_EQ(seenFileName, "");
  folderSetting = "/elsewhere";
  form.Button1Click();
  // The form asks for the default folder only while the dialog has none, so the changed setting
  // has no effect on the second press.
  EXPECT_EQ(seenInitialDir, "/srv/firmware");
  EXPECT_EQ(seenFileName, path("t1.txt"));
}

TEST_F(PressTest, emptyDefaultFolderLeavesTheInitialFolderEmpty) {
  answer = {path("x.txt")};
  form.Button1Click();
  EXPECT_EQ(seenInitialDir, "");
}

TEST_F(PressTest, fileThatCannotBeOpenedIsReportedWithItsPathAndNothingIsWritten) {
  ASSERT_TRUE(QDir(dir.path()).mkdir("folder.txt"));
  // A FIFO nobody reads and a socket: the open must not wait for a reader.
  ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.txt")).constData(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const QByteArray sockPath = QFile::encodeName(path("sock.txt"));
  // A socket address holds only a short path. Strictly less leaves room for the final zero, which
  // the zeroed structure already supplies.
  ASSERT_LT(static_cast<std::size_t>(sockPath.size()), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sockPath.constData(), static_cast<std::size_t>(sockPath.size()));
  // Binding is what creates the socket file; nothing needs to listen on it for the open to be
  // refused.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const struct {
    QString chosen;
    // These are the system's English texts without the final period, which the form adds before
    // showing them.
    const char* reason;
  } cases[] = {{path("missing/tables.txt"), "No such file or directory"},
               {path("folder.txt"), "Is a directory"},
               {path("fifo.txt"), "No such device or address"},
               {path("sock.txt"), "No such device or address"}};
  for (const auto& c : cases) {
    errors.clear();
    answer = {c.chosen};
    form.Button1Click();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], QString("Impossible d'ouvrir le fichier %1 : %2.").arg(c.chosen, c.reason));
  }
  // QDir::Files without QDir::System leaves out the FIFO and the socket, and folder.txt is a
  // directory, so an empty list means that no regular file was made.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{});
  ::close(sock);
}

TEST_F(PressTest, shortNameIsARangeErrorAndNoFileIsOpened) {
  // Three characters, one too few for the name rule, which throws before the writer is called.
  answer = {"a.b"};
  form.Button1Click();
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors[0], QString::fromUtf8("Erreur de v\u00e9rification d'\u00e9tendue."));
  EXPECT_FALSE(QFile::exists("a.b.txt"));
}

TEST_F(PressTest, fullDeviceStopsThePressWithTheSystemErrorAndTheProgramGoesOn) {
  // The link gives the device a name that passes the rule unchanged. The writer's check follows
  // the link, finds a device and writes straight to it, and the first line fails.
  ASSERT_TRUE(QFile::link("/dev/full", path("full.txt")));
  answer = {path("full.txt")};
  form.Button1Click();
  ASSERT_EQ(errors.size(), 1);
  // A failed write is reported by its reason alone, while a failed open also names the path.
  EXPECT_EQ(errors[0], "No space left on device.");
  // The next press to a good file works.
  answer = {path("good.txt")};
  form.Button1Click();
  EXPECT_EQ(readAll(path("good.txt")), kExpected);
  EXPECT_EQ(errors.size(), 1);
}

// Running out of room mid-file leaves no half-written tables: an earlier file
// stays whole, and a new one is not made at all (a build would take a partial
// file for up to date).
TEST_F(PressTest, runningOutOfRoomMidFileLeavesTheEarlierFileWhole) {
  // A file-size limit makes the disk "full" after 1000 bytes, for real.
  std::signal(SIGXFSZ, SIG_IGN);
  QFile earlier(path("earlier.txt"));
  ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
  earlier.write("tables of last week\r\n");
  earlier.close();
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit tiny = old;
  // The heading and 19 rows take 12 + 19 * 52 = 1000 bytes, so the write of the next row is the
  // one that fails. Only the soft limit is lowered, which lets the old value be put back.
  tiny.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  // This file does not exist yet: the writer's first open creates it empty, and the failure must
  // remove it again.
  answer = {path("partial.txt")};
  form.Button1Click();
  answer = {path("earlier.txt")};
  form.Button1Click();
  // Restored before the checks, because a failing ASSERT leaves the test at once and the limit
  // would stay on for the tests after it.
  setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_EQ(errors.size(), 2);
  EXPECT_EQ(errors[0], "File too large.");
  EXPECT_EQ(errors[1], "File too large.");
  EXPECT_FALSE(QFile::exists(path("partial.txt")));
  EXPECT_EQ(readAll(path("earlier.txt")), "tables of last week\r\n");
  // The writer's temporary file is named after the target with a leading dot, so it shows up only
  // with QDir::Hidden. None may remain after the failure.
  EXPECT_EQ(QDir(path("")).entryList(QDir::Files | QDir::Hidden).filter(".earlier").size(), 0);
}

TEST(WendrelWindow, layoutCaptionsAndFonts) {
  TForm1 form;
  EXPECT_EQ(form.windowTitle(), "Calcul tables TA et TB pour commande SVM");
  EXPECT_EQ(form.Label1->text(), "Calcul des tables TA et TB");
  EXPECT_EQ(form.Label1->geometry(), QRect(56, 0, 199, 19));
  EXPECT_EQ(form.Label2->text(), "pour commande SVM de moteurs BLDC");
  EXPECT_EQ(form.Label2->geometry(), QRect(0, 24, 304, 19));
  EXPECT_EQ(form.Button1->text(), "Save TA TB");
  EXPECT_EQ(form.Button1->geometry(), QRect(80, 48, 115, 25));
  EXPECT_EQ(form.Label1->font().pixelSize(), 16);
  EXPECT_TRUE(form.Label1->font().bold());
  EXPECT_EQ(form.Button1->font().pixelSize(), 16);
  EXPECT_EQ(form.Button1->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(form.pos(), QPoint(2, 605));
}

TEST(WendrelWindow, realDialogWritesTheChosenFileAndCancelWritesNone) {
  QTemporaryDir dir;
  TForm1 form;
  QStringList errors;
  form.showError = [&](const QString& t) { errors << t; };
  form.defaultFolder = [&] { return dir.path(); };
  form.show();
  // Existing files only: make the file the operator will pick.
  QFile f(dir.filePath("pick.txt"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();

  bool sawDialog = false;
  const QString pick = dir.filePath("pick.txt");
  // This takes at least two ticks: the first types the name and returns false, and a later one
  // finds the name selected and accepts.
  whenDialogShown(&form, [&](QFileDialog* dialog) {
    // Type the name as an operator would (selectFile() leaves a focused name
    // field alone), until the dialog holds it.
    if (dialog->selectedFiles() != QStringList{pick}) {
      // The name field can be reached because configure turns the native dialog off, which leaves
      // Qt's own widgets to search.
      if (auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit")) edit->setText(pick);
      return false;
    }
    sawDialog = true;
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(dialog->nameFilters(), QStringList{"Fichiers \"txt\" (*.txt)"});
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
    // accept is protected in QFileDialog, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(dialog, "accept");
    return true;
  });
  form.Button1Click();
  // Without this, a dialog that never appeared would leave the checks inside the callback unrun.
  EXPECT_TRUE(sawDialog);
  EXPECT_EQ(readAll(dir.filePath("pick.txt")), kExpected);

  // Removed so that a file made in spite of the cancel would be noticed.
  QFile::remove(dir.filePath("pick.txt"));
  whenDialogShown(&form, [](QFileDialog* dialog) {
    dialog->reject();
    return true;
  });
  form.Button1Click();
  EXPECT_FALSE(QFile::exists(dir.filePath("pick.txt")));
  EXPECT_TRUE(errors.isEmpty());
}

}  // namespace
