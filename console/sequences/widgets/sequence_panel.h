#pragma once
// The panel "Séquence — Brenvik": what the next run tests ("Pièce",
// "Référence", "Firmware", "Opérateur"), the script chosen, the run's state
// or how it ended, its duration and last mark, its recording with "Ouvrir"
// and "Dossier", the last report with "Ouvrir", "Lancer", "Arrêter" and
// "Rapport…", the run's checks as they come, its outcome, whether its record
// was archived, its log and a script error's line. It shows what it is told
// and says what the operator asks for; running is the sequence control's.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <QWidget>
#include <cstddef>
#include <vector>

#include "results.h"

namespace sequences {

// What a run tests and who runs it.
struct UnitUnderTest {
  QString serial, part, firmware, operatorName;
};

class SequencePanel : public QWidget {
  Q_OBJECT
 public:
  explicit SequencePanel(QWidget* parent);

  // Printable text only: a scanner's stray control characters are not a serial.
  UnitUnderTest unit() const;
  void setUnit(const UnitUnderTest& unit);
  // The next scan replaces the serial just entered.
  void selectSerial() { serial_->selectAll(); }

  // What the panel shows of the script and its run.
  struct State {
    QString chosen;      // the script, or empty
    bool running = false;
    bool ran = false;    // the chosen script has run since it was chosen
    QString endReason;   // why the last run ended, in the operator's words
    bool endedBadly = false;
    qint64 elapsedMs = 0;
    QString lastMark;
    QString recording;   // the run's recording, or empty
    int checks = 0, inside = 0, points = 0;
    results::Outcome outcome = results::Outcome::Passed;
  };
  void showState(const State& s);

  // A new run, or another script: nothing of the last run stays.
  void clearRun();
  void setError(const QString& text) { error_->setText(text); }
  // The run's new log lines, with how many lines the run has dropped so far.
  // What the panel lays out is bounded whatever a script logs: at most
  // kLogLinesATake of the newest lines each time (the others counted as not
  // shown), each cut at kLogLineChars (the whole line stays in the record
  // and on standard output).
  static constexpr int kLogLinesATake = 200;
  static constexpr int kLogLineChars = 300;
  void addLog(const QStringList& lines, std::size_t droppedSoFar);
  void addChecks(const std::vector<results::Measurement>& fresh);
  void showArchived(bool archived, const QString& text);
  // Where the last report went; empty: none yet.
  void showReport(const QString& path);
  QString reportPath() const { return reportPath_; }

  // After a run: the log's last line in sight, once the panel has laid out
  // what the run's end added above it.
  void showLogEnd();

  // "Séquence : rampe_tension.js 00:42" and the panel's clock: "00:42", "1:02:03".
  static QString clockText(qint64 ms);

 signals:
  void runAsked();
  void stopAsked();
  void reportAsked();
  void openRecordingAsked();
  void showFolderAsked();
  void openReportAsked();
  // Enter in "Pièce" with a serial in it.
  void serialEntered();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The script's path, the recording's and the report's names, shortened in
  // their middle when the panel is narrow (whole in their tooltips).
  void showElided();

  QLabel *file_ = nullptr, *state_ = nullptr, *elapsed_ = nullptr, *mark_ = nullptr, *error_ = nullptr;
  QLabel* record_ = nullptr;
  QLabel* outcome_ = nullptr;
  QLabel* archived_ = nullptr;
  QLineEdit *serial_ = nullptr, *part_ = nullptr, *firmware_ = nullptr, *operator_ = nullptr;
  QTableWidget* checks_ = nullptr;
  QPushButton *openRecord_ = nullptr, *showFolder_ = nullptr, *runButton_ = nullptr, *stopButton_ = nullptr;
  QPushButton* reportButton_ = nullptr;
  QLabel* reportWritten_ = nullptr;  // where "Rapport…" wrote, until the next run
  QPushButton* openReport_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
  std::size_t logLeftOut_ = 0;  // lines of this run the panel itself left out
  QString reportPath_;
  QString recording_;
  QString chosen_;
  std::size_t logDroppedShown_ = 0;
};

}  // namespace sequences
