/*
 * Shows one recorded run in a window, with a second run laid over it on request, and provides the
 * menu that opens runs and the loader that reads them on a thread of its own. RunMenu starts a
 * RunLoader, whose callback builds a RunWindow once the read is done; the window's overlay button
 * takes the same path into overlayRun(). overlayRun() puts the overlay in place, alignAt() shifts
 * it in time and removeOverlay() drops it. The base class is given a pointer to the overlay's
 * model, so setOverlay(nullptr) must come before overlay_ is replaced or reset.
 */
#include "run_window.h"
#include "handoff.h"
#include "console_settings.h"
#include "export_file.h"

#include <QAction>
#include <QFileInfo>
#include <QScreen>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>
#include <QPushButton>
#include <QSaveFile>
#include <QSettings>

#include "file_dialog.h"
#include "placement.h"

namespace runs {

namespace {
// Opening and overlaying both go through chooseCsv(), so each dialog starts in the folder the
// other last used.
const char* const kFolderKey = "runs/folder";

QString errorText(const std::string& error, const std::string& path);
// Why a run has no row to show: its damage, or "no rows" (its header only).
QString emptyRunText(const Run& run) {
  return run.error.empty() ? QStringLiteral("no rows") : errorText(run.error, run.path);
}

QString nameOf(const std::string& path) { return QFileInfo(QFile::decodeName(path.c_str())).fileName(); }

// "… : ligne 5 : a damaged time 'x'" from "path:5: a damaged time 'x'".
QString errorText(const std::string& error, const std::string& path) {
  // Only an error that begins with the run's own path is reworded; another text is returned as it
  // came.
  QString why = QString::fromStdString(error);
  const QString prefix = QFile::decodeName(path.c_str()) + QLatin1Char(':');
  if (why.startsWith(prefix)) {
    // What remains is "5: text" or " text". The colon test is needed beside the number test:
    // without a colon indexOf() gives -1, and left(-1) is the whole string, which could itself be
    // a number.
    why = why.mid(prefix.size());
    const int colon = why.indexOf(QLatin1Char(':'));
    bool number = false;
    why.left(colon).toLongLong(&number);
    if (colon > 0 && number) why = QStringLiteral("ligne %1 :%2").arg(why.left(colon), why.mid(colon + 1));
    else why = why.trimmed();
  }
  return why;
}

QString chooseCsv(QWidget* parent, const QString& caption) {
  QString folder = settings::console().value(kFolderKey).toString();
  if (!QFileInfo(folder).isDir()) folder.clear();  // gone since: the dialog would take its name for a file's
  const QString path = placement::askFile(parent, caption, folder,
                                          QString::fromUtf8(placement::kRecordingsFilter) + QStringLiteral(";;Tous les fichiers (*)"),
                                          placement::FileChoice::Open);
  // A cancelled dialog gives an empty path and leaves the remembered folder alone.
  if (!path.isEmpty()) settings::console().setValue(kFolderKey, QFileInfo(path).absolutePath());
  return path;
}
}  // namespace

// The run sits in a base class so that its model exists when the TrendsWindow constructor takes
// it; a plain member would be built only after the bases.
RunWindow::RunWindow(std::unique_ptr<Run> run, double wheelDiameterCm, QWidget* parent)
    : detail::RunHolder{std::move(run)},
      trends::TrendsWindow(RunHolder::run->model, parent, Kind::Recorded),
      wheelDiameterCm_(wheelDiameterCm) {
  // this->run() is the method; a bare run in this constructor is the parameter, already emptied by
  // the move above.
  setWindowTitle(QStringLiteral("%1 \u2014 Brenvik").arg(nameOf(this->run().path)));
  setClockOrigin(this->run().startEpochUs);
  // Worked out at each call, so the title follows the view and the overlay of that moment.
  exportTitle = [this] { return titleLine(); };
  // Exports are named after the run and proposed beside it (or where the
  // last one went).
  exportFolder = [this] { return QFileInfo(QFile::decodeName(this->run().path.c_str())).absolutePath(); };
  exportName = [this] { return QStringLiteral("%1-courbes.png").arg(baseName()); };
  // The button handlers below call these function members at the click, so replacing one changes
  // the dialog without touching the handler.
  chooseOverlayFile = [this] { return chooseCsv(this, QStringLiteral("Superposer un enregistrement")); };
  chooseRangeFile = [this] {
    const QString path = placement::askFile(this, QStringLiteral("Exporter la plage"), proposedExportPath(rangeName()),
                                            QString::fromUtf8(placement::kRecordingsFilter), placement::FileChoice::Save);
    if (!path.isEmpty()) rememberExportFolder(path);
    return path;
  };
  showError = [this](const QString& message) { QMessageBox::warning(this, windowTitle(), message); };

  auto* over = new QPushButton(QStringLiteral("Superposer un enregistrement\u2026"), this);
  // A click takes no keyboard focus, so keys keep going where they went before.
  over->setFocusPolicy(Qt::NoFocus);
  connect(over, &QPushButton::clicked, this, [this] {
    const QString path = chooseOverlayFile();
    if (path.isEmpty()) return;
    // No pointer is kept, since the loader deletes itself after the read. As a child of this
    // window it also goes with it, so the callback cannot reach a window already closed and
    // destroyed.
    new RunLoader(path, wheelDiameterCm_, this, [this, path](std::unique_ptr<Run> other) {
      const QString why = overlayRun(std::move(other), path);
      if (!why.isEmpty()) showError(why);
    });
  });
  align_ = new QComboBox(this);
  align_->setToolTip(QStringLiteral("Aligner les deux enregistrements"));
  align_->setFocusPolicy(Qt::NoFocus);
  align_->setEnabled(false);
  // A long mark does not widen the window: the list is bounded, its items whole in their tooltip.
  align_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  align_->setMinimumContentsLength(14);
  align_->setMaximumWidth(220);
  // Item 0 stands for the starts and is passed as an empty mark; the others carry the mark's own
  // text. activated comes only from the user, so alignAt() can set the index without being called
  // again.
  connect(align_, &QComboBox::activated, this, [this](int i) { alignAt(i == 0 ? QString() : align_->itemText(i)); });
  auto* range = new QPushButton(QStringLiteral("Exporter la plage\u2026"), this);
  range->setFocusPolicy(Qt::NoFocus);
  connect(range, &QPushButton::clicked, this, [this] {
    const QString path = chooseRangeFile();
    if (path.isEmpty()) return;
    const QString why = exportRange(path);
    if (!why.isEmpty()) showError(why);
  });
  removeOverlay_ = new QPushButton(QStringLiteral("Retirer la superposition"), this);
  removeOverlay_->setObjectName(QStringLiteral("removeOverlay"));
  removeOverlay_->setFocusPolicy(Qt::NoFocus);
  removeOverlay_->setEnabled(false);
  connect(removeOverlay_, &QPushButton::clicked, this, [this] { removeOverlay(); });
  // A row of their own under the span buttons: the window stays narrow
  // enough for a laptop screen beside the console's switch.
  auto* points = new QPushButton(QStringLiteral("Points\u2026"), this);
  points->setObjectName(QStringLiteral("pointsButton"));
  points->setFocusPolicy(Qt::NoFocus);
  // Depends on this run alone: an overlay with points does not enable the button.
  points->setEnabled(!this->run().points.empty());
  points->setToolTip(points->isEnabled() ? QStringLiteral("Les points de l'essai l'un contre l'autre, avec leurs droites")
                                         : QStringLiteral("Cet enregistrement ne contient pas de points"));
  connect(points, &QPushButton::clicked, this, [this] { openPoints(); });
  QHBoxLayout* row = secondToolbar();
  row->addWidget(range);
  row->addWidget(over);
  row->addWidget(points);
  // The overlay's own controls, shown with it.
  row->addWidget(align_);
  row->addWidget(removeOverlay_);
  align_->hide();
  removeOverlay_->hide();
  // A button is never narrower than its text.
  for (QPushButton* b : {range, over, points, removeOverlay_}) b->setMinimumWidth(b->sizeHint().width());
  notice_ = new QLabel(this);
  notice_->setStyleSheet(QStringLiteral("color: #B00000"));
  // Ignored across, so a long notice wraps in the room left over instead of widening the window.
  notice_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  notice_->setWordWrap(true);
  row->addWidget(notice_, 1);
  // A run damaged part of the way is still shown up to that place; the notice says where reading
  // stopped.
  if (!this->run().error.empty())
    notice_->setText(QStringLiteral("Lu jusqu'\u00e0 l'erreur, %1").arg(errorText(this->run().error, this->run().path)));
}

// The points are copied, so the points window does not depend on overlay_ staying alive. An
// overlay without points leaves nameB empty, which that window takes as no second run.
PointsWindow::Runs RunWindow::pointsRuns() const {
  PointsWindow::Runs r;
  r.nameA = nameOf(run().path);
  r.a = run().points;
  if (overlay_ && !overlay_->points.empty()) {
    r.nameB = nameOf(overlay_->path);
    r.b = overlay_->points;
  }
  return r;
}

PointsWindow* RunWindow::openPoints() {
  // Placed only when it is made; a call while it is open raises it where the user left it.
  if (!points_) {
    points_ = new PointsWindow(pointsRuns(), this);
    // Beside the console, never over its switch.
    const QWidget* console = parentWidget() ? parentWidget()->window() : this;
    placement::place(points_, console, points_->size());
  }
  points_->show();
  points_->raise();
  points_->activateWindow();
  return points_;
}

// Only the last suffix goes: "essai.2.csv" gives "essai.2".
QString RunWindow::baseName() const { return QFileInfo(QFile::decodeName(run().path.c_str())).completeBaseName(); }

QString RunWindow::rangeName() const {
  // View times count in microseconds from the run's start; adding startEpochUs makes them
  // absolute, and Qt wants milliseconds. A view of essai.csv from 09:15:00 to 09:16:30 gives
  // "essai-plage-091500-091630.csv".
  const QDateTime from = QDateTime::fromMSecsSinceEpoch((run().startEpochUs + viewStartUs()) / 1000);
  const QDateTime to = QDateTime::fromMSecsSinceEpoch((run().startEpochUs + viewEndUs()) / 1000);
  return QStringLiteral("%1-plage-%2-%3.csv")
      .arg(baseName(), from.toString(QStringLiteral("HHmmss")), to.toString(QStringLiteral("HHmmss")));
}

QString RunWindow::titleLine() const {
  const Run& r = run();
  const QDateTime start = QDateTime::fromMSecsSinceEpoch(r.startEpochUs / 1000);
  const QDateTime from = QDateTime::fromMSecsSinceEpoch((r.startEpochUs + viewStartUs()) / 1000);
  const QDateTime to = QDateTime::fromMSecsSinceEpoch((r.startEpochUs + viewEndUs()) / 1000);
  QString line = QStringLiteral("%1 \u2014 d\u00e9but %2 \u2014 vue %3 \u2192 %4 (%5 s)")
                     .arg(nameOf(r.path), start.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")),
                          from.toString(QStringLiteral("HH:mm:ss")), to.toString(QStringLiteral("HH:mm:ss")))
                     .arg(static_cast<double>(viewEndUs() - viewStartUs()) / 1e6, 0, 'f', 1);
  line += QStringLiteral(" \u2014 port %1").arg(r.port.empty() ? QStringLiteral("inconnu") : QString::fromStdString(r.port));
  if (overlay_)
    line += QStringLiteral(" \u2014 superpos\u00e9 (B, couleurs claires) : %1, %2").arg(describe(*overlay_), alignmentText());
  return line;
}

QString RunWindow::describe(const Run& r) {
  QString text = QStringLiteral("%1 \u2014 d\u00e9but %2")
                     .arg(nameOf(r.path), QDateTime::fromMSecsSinceEpoch(r.startEpochUs / 1000).toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
  // Script and part are named only when the run has them, whereas titleLine() writes "inconnu" for
  // a missing port.
  if (!r.script.empty()) text += QStringLiteral(" \u2014 script %1").arg(QString::fromStdString(r.script));
  if (!r.serial.empty()) text += QStringLiteral(" \u2014 pi\u00e8ce %1").arg(QString::fromStdString(r.serial));
  return text;
}

QString RunWindow::alignmentText() const {
  if (!overlay_) return {};
  if (alignMark_.isEmpty()) return QStringLiteral("align\u00e9 sur les d\u00e9buts");
  // alignOffsetUs_ is B's whole shift; the text gives only what exceeds lining up the starts. With
  // starts at 2 s (A) and 1 s (B) and the mark at 12 s and 8 s, the shift is 4 s, of which 1 s is
  // for the starts: "+3.000 s". The sign is written apart, so the number is taken without it.
  const double s = static_cast<double>(alignOffsetUs_ - (run().firstUs - overlay_->firstUs)) / 1e6;
  return QStringLiteral("align\u00e9 sur \u00ab %1 \u00bb (B d\u00e9cal\u00e9 de %2%3 s par rapport aux d\u00e9buts)")
      .arg(alignMark_, s > 0 ? QStringLiteral("+") : s < 0 ? QStringLiteral("\u2212") : QString())
      .arg(std::abs(s), 0, 'f', 3);
}

// To be called after each change of overlay or alignment, once the members are set, since it reads
// them. The first text has file names and details, the second the full paths.
void RunWindow::sayRuns() {
  if (!overlay_) {
    setRunsLine(QString(), QString());
    return;
  }
  const QString a = QFile::decodeName(run().path.c_str()), b = QFile::decodeName(overlay_->path.c_str());
  setRunsLine(QStringLiteral("A : %1\nB (clair) : %2 \u2014 %3").arg(describe(run()), describe(*overlay_), alignmentText()),
              QStringLiteral("A : %1\nB : %2").arg(a, b));
}

// Reads on the calling thread and returns only when the overlay is in place or refused; the button
// reads through RunLoader instead.
QString RunWindow::overlayFile(const QString& path) {
  return overlayRun(loadRun(QFile::encodeName(path).toStdString(), wheelDiameterCm_), path);
}

QString RunWindow::overlayRun(std::unique_ptr<Run> other, const QString& path) {
  // Refused before anything is touched, so an overlay already there stays. A damaged run that has
  // rows is laid over all the same, and the text returned then says where its reading stopped: a
  // non-empty result does not always mean a refusal.
  if (other->empty())
    return QStringLiteral("Lecture impossible de %1 : %2").arg(QFileInfo(path).fileName(), emptyRunText(*other));
  QString said;
  if (!other->error.empty())
    said = QStringLiteral("%1 lu jusqu'\u00e0 l'erreur, %2").arg(QFileInfo(path).fileName(), errorText(other->error, other->path));
  // The window grows by the cursor table's new column, within the screen:
  // the charts keep their width.
  const QSize kept = size();
  const int tableBefore = cursorTable()->width();
  // The assignment below destroys the previous overlay, so its model is withdrawn first.
  setOverlay(nullptr, 0, QString());
  overlay_ = std::move(other);
  // The marks both runs have, in the order of this one.
  align_->clear();
  align_->addItem(QStringLiteral("Aligner : d\u00e9buts"));
  const std::vector<Mark>& theirs = overlay_->marks;
  // Each text is listed once, as alignAt() takes the first mark bearing it in each run. With
  // départ, tour, tour, fin here and tour, fin in the other, the list gets tour and fin.
  QStringList seen;
  for (const Mark& m : run().marks) {
    const QString text = QString::fromStdString(m.text);
    if (!seen.contains(text) &&
        std::any_of(theirs.begin(), theirs.end(), [&](const Mark& o) { return o.text == m.text; })) {
      seen << text;
      align_->addItem(text);
    }
  }
  // The first item, the starts, is always there; alone it leaves nothing to choose.
  align_->setEnabled(align_->count() > 1);
  align_->show();
  removeOverlay_->show();
  for (int i = 0; i < align_->count(); ++i) align_->setItemData(i, align_->itemText(i), Qt::ToolTipRole);
  // Every new overlay begins aligned on the starts. This call also hands its model to the charts,
  // so it cannot be left out.
  alignAt(QString());
  removeOverlay_->setEnabled(true);
  if (!said.isEmpty()) notice_->setText(said);
  if (isVisible()) {
    QSize want = kept;
    want.rwidth() += std::max(0, cursorTable()->width() - tableBefore);
    if (const QScreen* sc = screen()) {
      const int frame = frameGeometry().width() - width();
      // The room is what lies between the window's left edge and the screen's right, less the
      // frame; the inner max keeps the window from shrinking when it already reaches further. At
      // left 1000 on a screen 1920 wide with a frame of 10, the room is 910: a width of 900 that
      // wants 1020 becomes 910.
      want.setWidth(std::min(want.width(), std::max(kept.width(), sc->availableGeometry().right() + 1 - frameGeometry().left() - frame)));
    }
    // Applied last, so the minimum size wins over the screen's limit.
    want = want.expandedTo(minimumSizeHint());
    if (size() != want) resize(want);
  }
  if (points_) points_->setRuns(pointsRuns());
  return said;
}

void RunWindow::removeOverlay() {
  if (!overlay_) return;
  setOverlay(nullptr, 0, QString());
  // alignMark_ and alignOffsetUs_ keep their old values; alignmentText() tests overlay_ first, and
  // the next overlay sets both through alignAt().
  overlay_.reset();
  align_->clear();
  align_->setEnabled(false);
  align_->hide();
  removeOverlay_->setEnabled(false);
  removeOverlay_->hide();
  sayRuns();
  // overlayRun() may have put the overlay's error here, so the notice goes back to this run's own,
  // if it has one.
  notice_->setText(run().error.empty() ? QString() : QStringLiteral("Lu jusqu'\u00e0 l'erreur, %1").arg(errorText(run().error, run().path)));
  if (points_) points_->setRuns(pointsRuns());
}

bool RunWindow::alignAt(const QString& mark) {
  if (!overlay_) return false;
  // A time in this run minus the matching time in the overlay: what B must be moved by.
  std::int64_t offset = run().firstUs - overlay_->firstUs;
  if (!mark.isEmpty()) {
    const std::vector<Mark>& ours = run().marks;
    const std::vector<Mark>& theirs = overlay_->marks;
    const std::string text = mark.toStdString();
    auto find = [&](const std::vector<Mark>& marks) {
      return std::find_if(marks.begin(), marks.end(), [&](const Mark& m) { return m.text == text; });
    };
    const auto a = find(ours), b = find(theirs);
    // A mark missing from either run changes nothing: the alignment, the box and the charts stay
    // as they were.
    if (a == ours.end() || b == theirs.end()) return false;
    offset = a->timeUs - b->timeUs;
  }
  const int index = mark.isEmpty() ? 0 : align_->findText(mark);
  if (index >= 0) align_->setCurrentIndex(index);
  // Set before sayRuns(), which describes the alignment from these two.
  alignMark_ = mark;
  alignOffsetUs_ = offset;
  setOverlay(&overlay_->model, offset, nameOf(overlay_->path));
  sayRuns();
  return true;
}

QString RunWindow::exportRange(const QString& path) {
  if (const QString problem = files::exportTargetProblem(path); !problem.isEmpty())
    return QStringLiteral("Plage non \u00e9crite dans %1 : %2").arg(path, problem);
  // QSaveFile writes to a temporary file and takes the final name at commit(), so a failed export
  // leaves an existing file as it was.
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly))
    return QStringLiteral("Plage non \u00e9crite dans %1 : %2").arg(path, out.errorString());
  std::string why;
  // A view that reaches the run's end takes its last rows too (the link
  // switched off, the sequence's end), which no curve draws.
  const std::int64_t end = viewEndUs() >= run().model.lastUs() ? std::max(viewEndUs(), run().lastUs) : viewEndUs();
  // Works from the recording's path, not from the loaded model. With the curves ending at 60.0 s
  // and the last row at 60.4 s, a view up to 60.0 s is copied up to 60.4 s. A short write makes
  // the callback return false.
  const bool ok = copyRange(run().path, viewStartUs(), end, [&](std::string_view s) {
    return out.write(s.data(), static_cast<qint64>(s.size())) == static_cast<qint64>(s.size());
  }, &why);
  if (!ok) {
    out.cancelWriting();
    // For a failed write the reason is in the output file's own error; any other text is about the
    // recording, so it is worded against that path.
    return QStringLiteral("Plage non \u00e9crite dans %1 : %2")
        .arg(path, why == "write failed" ? out.errorString() : errorText(why, run().path));
  }
  // This step can still fail after every write has succeeded, so its result counts too.
  if (!out.commit()) return QStringLiteral("Plage non \u00e9crite dans %1 : %2").arg(path, out.errorString());
  return {};
}

// Reads on the calling thread. A run without rows gives null and, if error is not null, the
// reason; a damaged run with rows still gives a window, with error cleared. The window is not
// shown here, and it deletes itself when closed.
RunWindow* openRunWindow(const QString& path, double wheelDiameterCm, QWidget* parent, QString* error) {
  std::unique_ptr<Run> run = loadRun(QFile::encodeName(path).toStdString(), wheelDiameterCm);
  if (run->empty()) {
    if (error) *error = QStringLiteral("Lecture impossible de %1 : %2").arg(QFileInfo(path).fileName(), emptyRunText(*run));
    return nullptr;
  }
  auto* w = new RunWindow(std::move(run), wheelDiameterCm, parent);
  w->setAttribute(Qt::WA_DeleteOnClose);
  if (error) error->clear();
  return w;
}

// The wheel diameter comes as a function, so each opening uses the value of that moment and not
// the one from when the menu was made.
RunMenu::RunMenu(QMenu* menu, QWidget* parent, std::function<double()> wheelDiameterCm)
    : QObject(parent), parent_(parent), wheel_(std::move(wheelDiameterCm)) {
  chooseFile = [this] { return chooseCsv(parent_, QStringLiteral("Ouvrir un enregistrement")); };
  showError = [this](const QString& message) { QMessageBox::warning(parent_, QStringLiteral("Brenvik"), message); };
  menu->addSeparator();
  open_ = menu->addAction(QStringLiteral("Ouvrir un enregistrement\u2026"));
  open_->setObjectName(QStringLiteral("OuvrirEnregistrement"));
  open_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  connect(open_, &QAction::triggered, this, [this] {
    const QString path = chooseFile();
    if (!path.isEmpty()) open(path);
  });
  // A recent entry goes through open() like a chosen file, so it is read and reported on in the
  // same way.
  recent_ = new recent::RecentFiles(menu, QStringLiteral("recentRecordings"), QStringLiteral("recording/recent"),
                                    [this](const QString& f) { open(f); });
}

void RunMenu::remember(const QString& path) { recent_->add(QFileInfo(path).absoluteFilePath()); }

// Uses the same absolute form as remember(), so that the outcome meets the entry it belongs to.
void RunMenu::noteOutcome(const QString& path, const QString& outcome) {
  recent_->note(QFileInfo(path).absoluteFilePath(), outcome);
}

RunLoader* RunMenu::open(const QString& path) { return openOverlaid(path, QString()); }

// Returns at once; the window comes later, from the callback. The loader deletes itself after the
// read, so the pointer returned must not be used beyond that.
RunLoader* RunMenu::openOverlaid(const QString& path, const QString& overlay) {
  return new RunLoader(path, wheel_(), parent_, [this, path, overlay](std::unique_ptr<Run> run) {
    if (run->empty()) {
      showError(QStringLiteral("Lecture impossible de %1 : %2").arg(QFileInfo(path).fileName(), emptyRunText(*run)));
      return;
    }
    // Only a run with rows is remembered; one that could not be read leaves the recent list alone.
    remember(path);
    auto* w = new RunWindow(std::move(run), wheel_(), parent_);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    w->raise();
    w->activateWindow();
    if (!w->run().error.empty()) showError(QStringLiteral("%1 : %2").arg(QFileInfo(path).fileName(), w->notice()));
    // After show(), because overlayRun() widens only a visible window. This second read runs on
    // the window's thread and holds it until done.
    if (!overlay.isEmpty())
      if (const QString why = w->overlayFile(overlay); !why.isEmpty()) showError(why);
    // Called last, once the overlay has been tried; an empty or cancelled read never gets here.
    if (opened) opened(w);
  });
}

// ------------------------------------------------------------ reading off the window's thread

struct RunLoader::Shared {
  // Used from both threads while the read goes on: the reader receives it to report through, the
  // loader shows its bytes and sets cancel.
  ReadProgress progress;
  // Belongs to the reading thread until it ends; the loader touches it only after finished or
  // wait().
  std::unique_ptr<Run> run;
};

// Starts reading at once. done is called at most once, on the loader's own thread, and not at all
// after a cancel; it may be given an empty run, which the caller must test for.
RunLoader::RunLoader(const QString& path, double wheelDiameterCm, QWidget* parent,
                     std::function<void(std::unique_ptr<Run>)> done)
    : QObject(parent), shared_(std::make_shared<Shared>()) {
  const std::string file = QFile::encodeName(path).toStdString();
  auto* box = new QProgressDialog(QStringLiteral("Lecture de %1\u2026").arg(QFileInfo(path).fileName()),
                                  QStringLiteral("Annuler"), 0, 0, parent);
  box->setObjectName(QStringLiteral("RunLoading"));
  box->setWindowTitle(QStringLiteral("Brenvik"));
  box->setWindowModality(Qt::NonModal);  // the console stays in the operator's hands
  box->setMinimumDuration(300);
  // With a range of 0 to 0, the setValue(0) at each tick is also the maximum; auto reset would
  // then reset and hide the box while the read is still going.
  box->setAutoClose(false);
  box->setAutoReset(false);
  box_ = box;
  connect(box, &QProgressDialog::canceled, this, [this] { cancel(); });
  auto* tick = new QTimer(this);
  connect(tick, &QTimer::timeout, this, [box, shared = shared_, name = QFileInfo(path).fileName()] {
    // Only the amount read is told, in millions of bytes: 12 500 000 shows as 12.5 Mo.
    box->setLabelText(QStringLiteral("Lecture de %1\u2026 %2 Mo").arg(name).arg(shared->progress.bytes / 1e6, 0, 'f', 1));
    box->setValue(0);
  });
  tick->start(200);
  // The thread holds its own reference to the shared state and its own copy of the file name, so
  // it uses nothing of the loader itself.
  thread_.reset(QThread::create([shared = shared_, file, wheelDiameterCm] {
    shared->run = loadRun(file, wheelDiameterCm, &shared->progress);
    realtime::handOver(shared.get());  // the run, read once the thread has finished
  }));
  // With the loader as receiver, this runs on its thread and not on the reader's, and is dropped
  // if the loader is destroyed first.
  connect(thread_.get(), &QThread::finished, this, [this, done = std::move(done)] {
    realtime::takeOver(shared_.get());
    std::unique_ptr<Run> run = std::move(shared_->run);
    box_->deleteLater();
    box_ = nullptr;
    // The flag is tested beside run->cancelled because the user may cancel when the read is
    // already complete.
    const bool cancelled = shared_->progress.cancel || !run || run->cancelled;
    // Deletion waits for control to return to the event loop, so done can still run here, even if
    // it opens a message box.
    deleteLater();
    if (!cancelled) done(std::move(run));
  });
  thread_->start();
}

RunLoader::~RunLoader() {
  // Set before wait(), which would otherwise last for the rest of the file. The wait itself is
  // needed because a QThread must not be destroyed while it runs.
  shared_->progress.cancel = true;
  thread_->wait();  // a cancelled read ends within 100 ms
  realtime::takeOver(shared_.get());  // what it read goes with this
}

// Only asks: the box goes at once, while the thread stops when it sees the flag, and the finished
// handler then cleans up without calling done.
void RunLoader::cancel() {
  shared_->progress.cancel = true;
  if (box_) box_->hide();
}

// Null once the read has finished.
QWidget* RunLoader::progressBox() const { return box_; }

}  // namespace runs
