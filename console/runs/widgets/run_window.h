#pragma once
// "NAME — Brenvik": a recorded run in a window of its own, the plots' window
// in its recorded kind, with what belongs to a file: a second run laid over
// it (run A and run B, named whole under the buttons; aligned at their
// starts or at a mark both have; "Retirer la superposition" takes it away), the image exported
// with a title line (file, start, span shown, port), the range shown
// exported as a recording of the same format. The run's damaged row, if
// any, is said in the window.
//
// RunMenu puts "Ouvrir un enregistrement…" (Ctrl+O) and "Récents" (the last
// ten recordings opened or written) in a menu and opens each run chosen in a
// window that goes when it is closed.

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QMenu>
#include <QPointer>
#include <QThread>
#include <functional>
#include <memory>

#include "points_window.h"
#include "recent_files.h"
#include "run.h"
#include "trends_window.h"

namespace runs {

namespace detail {
struct RunHolder {
  std::unique_ptr<Run> run;
};
}  // namespace detail

// No signals of its own: the holder of the run comes first, so that the run
// outlives the window that draws it, which leaves no room for Q_OBJECT.
class RunWindow : private detail::RunHolder, public trends::TrendsWindow {
 public:
  // Takes a loaded run (at least one row).
  RunWindow(std::unique_ptr<Run> run, double wheelDiameterCm, QWidget* parent = nullptr);

  const Run& run() const { return *RunHolder::run; }
  const Run* overlay() const { return overlay_.get(); }
  // Lays `path` over the run; an empty string when done, else why not (a
  // damaged row after some rows is laid over and said in the window).
  QString overlayFile(const QString& path);
  // The same with a run already read.
  QString overlayRun(std::unique_ptr<Run> other, const QString& path);
  // "Points…": the run's points (and the overlay's) against each other, in
  // a window of their own: one a run window, raised when asked again, and
  // following the overlay.
  PointsWindow* openPoints();
  // "Retirer la superposition": back to the run alone.
  void removeOverlay();
  // Aligns the overlay at the first mark of this text in both runs, or at
  // their starts for an empty text; false when either lacks the mark.
  bool alignAt(const QString& mark);
  // Writes the rows of the view to `path` (header included); empty, or why not.
  QString exportRange(const QString& path);
  // The title line of an exported image: the run, its view and port, and
  // the run laid over it, which is B, in light colours, and how it is aligned.
  QString titleLine() const;
  // A run said whole: "essai.csv — début 16/12/2026 10:04:05 — script x.js — pièce SN-1".
  static QString describe(const Run& r);
  // How the overlay is aligned: "aligné sur les débuts" or
  // "aligné sur « palier » (B décalé de −10.000 s par rapport aux débuts)";
  // empty without one.
  QString alignmentText() const;
  // The run's file name without ".csv", and the name proposed for the range
  // shown: "NAME-plage-HHMMSS-HHMMSS.csv".
  QString baseName() const;
  QString rangeName() const;
  QString notice() const { return notice_->text(); }

  // Dialogs; tests answer them in their place.
  std::function<QString()> chooseOverlayFile;
  std::function<QString()> chooseRangeFile;
  std::function<void(const QString&)> showError;

 private:
  double wheelDiameterCm_;
  std::unique_ptr<Run> overlay_;
  QPointer<PointsWindow> points_;
  PointsWindow::Runs pointsRuns() const;
  QComboBox* align_ = nullptr;
  QPushButton* removeOverlay_ = nullptr;
  QString alignMark_;           // the mark the overlay is aligned at; empty: the starts
  std::int64_t alignOffsetUs_ = 0;  // added to the overlay's times
  void sayRuns();
  QLabel* notice_ = nullptr;
};

// "Lecture impossible de NAME : reason" for a run that cannot be shown at all;
// nullptr then.
RunWindow* openRunWindow(const QString& path, double wheelDiameterCm, QWidget* parent, QString* error);

// Reads a recording on a thread of its own, so that a huge file or a FIFO
// held open by a writer never holds up the window's thread (nor, through it,
// the stop key and the switch): a progress box ("Lecture de NAME… 12 Mo")
// with "Annuler" shows while it reads, and `done` gets the run on the
// window's thread, unless cancelled. The loader goes when it is done, or
// with `parent` (which cancels the reading and waits for its thread).
class RunLoader : public QObject {
 public:
  RunLoader(const QString& path, double wheelDiameterCm, QWidget* parent,
            std::function<void(std::unique_ptr<Run>)> done);
  ~RunLoader() override;
  void cancel();
  QWidget* progressBox() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<QThread> thread_;
  QWidget* box_ = nullptr;
};

class RunMenu : public QObject {
  Q_OBJECT
 public:
  RunMenu(QMenu* menu, QWidget* parent, std::function<double()> wheelDiameterCm);
  QAction* openAction() const { return open_; }
  // Opens a run's window (as the menu does after its dialog), read off the
  // window's thread; `opened` (or the error box) follows.
  RunLoader* open(const QString& path);
  // Opens `path` with `overlay` laid over it (two runs compared).
  RunLoader* openOverlaid(const QString& path, const QString& overlay);
  // Called with each window opened.
  std::function<void(RunWindow*)> opened;
  // Puts a recording at the top of "Récents" (each one opened, and each one
  // the console writes).
  void remember(const QString& path);
  // How the last run recorded there ended, beside it in "Récents".
  void noteOutcome(const QString& path, const QString& outcome);
  QMenu* recentMenu() const { return recent_->menu(); }

  std::function<QString()> chooseFile;
  std::function<void(const QString&)> showError;

 private:
  QWidget* parent_;
  std::function<double()> wheel_;
  QAction* open_ = nullptr;
  recent::RecentFiles* recent_ = nullptr;
};

}  // namespace runs
