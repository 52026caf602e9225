/*
 * Builds the sequence window's widgets once, then refreshes them from what the caller hands in:
 * showState takes a whole snapshot, while addLog and addChecks take only what is new. In the other
 * direction, button clicks and Enter in the serial field leave as signals, and no run is started
 * here. Full paths and the count of lines not shown stay in members, because the labels hold
 * shortened text and addLog receives a running total. clearRun has to come between two runs, since
 * log lines and check rows are appended to what is already there.
 */
#include "sequence_panel.h"
#include "scan_input.h"

#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QSettings>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "console_settings.h"
#include "count_text.h"
#include "sequence_runner.h"

namespace sequences {

namespace {

// Settings keys of the three fields that are remembered. The serial has none, so it is neither
// restored nor stored here.
const char* const kPartKey = "unit/part";
const char* const kFirmwareKey = "unit/firmware";
const char* const kOperatorKey = "unit/operator";

}  // namespace

// Whole seconds, rounded down: 42999 ms gives "00:42". The hours appear only from 3600 s on and
// are not padded: 3723000 ms is 3723 s, so 1 h, 62 % 60 = 2 min and 3 s, "1:02:03".
QString SequencePanel::clockText(qint64 ms) {
  const qint64 s = ms / 1000;
  return s >= 3600 ? QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'))
                   : QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Qt::Window gives the panel a window of its own even though it has a parent, which still owns it.
// The widgets are created without a parent and get one when their layouts are installed on the
// panel at the end.
SequencePanel::SequencePanel(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("SequencePanel"));
  setWindowTitle(QStringLiteral("S\u00e9quence \u2014 Brenvik"));
  auto* form = new QFormLayout;
  // The unit under test: a scanner types the serial and presses Enter.
  serial_ = new QLineEdit;
  serial_->setObjectName(QStringLiteral("unitSerial"));
  serial_->setPlaceholderText(QStringLiteral("numéro de série (Entrée lance la séquence)"));
  new ScanInput(serial_);  // a scan is always the whole serial
  part_ = new QLineEdit;
  part_->setObjectName(QStringLiteral("unitPart"));
  firmware_ = new QLineEdit;
  firmware_->setObjectName(QStringLiteral("unitFirmware"));
  operator_ = new QLineEdit;
  operator_->setObjectName(QStringLiteral("unitOperator"));
  // One length limit serves all four fields. It is set before the stored values are loaded, so an
  // overlong stored value is cut as well.
  for (QLineEdit* e : {serial_, part_, firmware_, operator_}) e->setMaxLength(kMaxFirmwareChars);
  {
    QSettings s = settings::console();
    part_->setText(s.value(QLatin1String(kPartKey)).toString());
    firmware_->setText(s.value(QLatin1String(kFirmwareKey)).toString());
    operator_->setText(s.value(QLatin1String(kOperatorKey)).toString());
  }
  // Remembered as the operator commits them.
  for (const auto& [edit, key] : {std::pair{part_, kPartKey}, std::pair{firmware_, kFirmwareKey}, std::pair{operator_, kOperatorKey}})
    connect(edit, &QLineEdit::editingFinished, this, [edit = edit, key = key] {
      // The lambda holds its own copies of the field pointer and the key, because the loop's
      // bindings are gone by the time the signal comes.
      settings::console().setValue(QLatin1String(key), edit->text().trimmed());
    });
  connect(serial_, &QLineEdit::returnPressed, this, [this] {
    // Enter on an empty or blank serial does nothing, so a stray Enter asks for no run.
    if (!serial_->text().trimmed().isEmpty()) emit serialEntered();
  });
  form->addRow(QStringLiteral("Pièce :"), serial_);
  form->addRow(QStringLiteral("Référence :"), part_);
  form->addRow(QStringLiteral("Firmware :"), firmware_);
  form->addRow(QStringLiteral("Opérateur :"), operator_);
  file_ = new QLabel;
  // The Ignored policy keeps a long path from widening the panel: the layout alone decides the
  // label's width, and showElided fits the text to it. The event filter redoes that fitting at
  // each resize. The recording and report labels work the same way.
  file_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  file_->installEventFilter(this);
  state_ = new QLabel;
  state_->setWordWrap(true);
  elapsed_ = new QLabel;
  mark_ = new QLabel;
  mark_->setWordWrap(true);
  error_ = new QLabel;
  error_->setStyleSheet(QStringLiteral("color: red"));
  error_->setWordWrap(true);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  for (QLabel* l : {file_, state_, mark_}) l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  record_ = new QLabel;
  record_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  openRecord_ = new QPushButton(QStringLiteral("Ouvrir"));
  openRecord_->setObjectName(QStringLiteral("openRunRecording"));
  openRecord_->setToolTip(QStringLiteral("Ouvrir l'enregistrement dans une fen\u00eatre"));
  showFolder_ = new QPushButton(QStringLiteral("Dossier"));
  showFolder_->setObjectName(QStringLiteral("showRunFolder"));
  showFolder_->setToolTip(QStringLiteral("Afficher le dossier de l'enregistrement"));
  // Signal to signal: the panel passes the click on and leaves the action to whoever is connected.
  connect(openRecord_, &QPushButton::clicked, this, &SequencePanel::openRecordingAsked);
  connect(showFolder_, &QPushButton::clicked, this, &SequencePanel::showFolderAsked);
  // The name on a line of its own, the buttons under it: a narrow panel
  // still shows most of the name.
  auto* recordRow = new QVBoxLayout;
  recordRow->addWidget(record_);
  auto* recordButtons = new QHBoxLayout;
  recordButtons->addStretch(1);
  recordButtons->addWidget(openRecord_);
  recordButtons->addWidget(showFolder_);
  recordRow->addLayout(recordButtons);
  record_->setWordWrap(false);
  record_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  record_->installEventFilter(this);
  form->addRow(QStringLiteral("Fichier :"), file_);
  form->addRow(QStringLiteral("\u00c9tat :"), state_);
  form->addRow(QStringLiteral("Dur\u00e9e :"), elapsed_);
  form->addRow(QStringLiteral("Rep\u00e8re :"), mark_);
  form->addRow(QStringLiteral("Enregistrement :"), recordRow);
  // Where the last report went, with a button that opens it.
  reportWritten_ = new QLabel;
  reportWritten_->setObjectName(QStringLiteral("reportWritten"));
  reportWritten_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  reportWritten_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  reportWritten_->installEventFilter(this);
  openReport_ = new QPushButton(QStringLiteral("Ouvrir"));
  openReport_->setObjectName(QStringLiteral("openReport"));
  openReport_->setToolTip(QStringLiteral("Ouvrir le rapport dans le navigateur"));
  connect(openReport_, &QPushButton::clicked, this, &SequencePanel::openReportAsked);
  auto* reportRow = new QHBoxLayout;
  reportRow->addWidget(reportWritten_, 1);
  reportRow->addWidget(openReport_);
  form->addRow(QStringLiteral("Rapport :"), reportRow);
  // Sets the "no report" look. It has to come after file_, record_, reportWritten_ and openReport_
  // exist, since showReport goes through showElided and touches all four.
  showReport({});
  log_ = new QPlainTextEdit;
  log_->setReadOnly(true);
  // Past 2000 lines the oldest are discarded, so a long run cannot grow the widget without end. At
  // kLogLinesATake lines a call, about ten full calls fill it.
  log_->setMaximumBlockCount(2000);
  runButton_ = new QPushButton(QStringLiteral("Lancer"));
  runButton_->setObjectName(QStringLiteral("runSequenceButton"));
  runButton_->setToolTip(QStringLiteral("Lancer la s\u00e9quence (F5)"));
  stopButton_ = new QPushButton(QStringLiteral("Arr\u00eater"));
  stopButton_->setObjectName(QStringLiteral("stopSequenceButton"));
  stopButton_->setToolTip(QStringLiteral("Arr\u00eater la s\u00e9quence et couper la communication (Maj+F5, \u00c9chap)"));
  connect(runButton_, &QPushButton::clicked, this, &SequencePanel::runAsked);
  reportButton_ = new QPushButton(QStringLiteral("Rapport\u2026"));
  reportButton_->setObjectName(QStringLiteral("reportButton"));
  reportButton_->setToolTip(QStringLiteral("\u00c9crire le rapport HTML de la derni\u00e8re ex\u00e9cution"));
  connect(reportButton_, &QPushButton::clicked, this, &SequencePanel::reportAsked);
  connect(stopButton_, &QPushButton::clicked, this, &SequencePanel::stopAsked);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(runButton_);
  buttons->addWidget(stopButton_);
  buttons->addWidget(reportButton_);
  buttons->addStretch(1);
  // The run's checks as they come, its points counted, and its outcome.
  checks_ = new QTableWidget(0, 4);
  checks_->setObjectName(QStringLiteral("checks"));
  checks_->setHorizontalHeaderLabels({QStringLiteral("Mesure"), QStringLiteral("Moyenne"), QStringLiteral("Bornes"), QString()});
  checks_->verticalHeader()->hide();
  checks_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  checks_->setSelectionMode(QAbstractItemView::NoSelection);
  // The name column takes the width left over, while the three others fit their contents.
  checks_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  for (int c = 1; c < 4; ++c) checks_->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  checks_->setMaximumHeight(150);
  outcome_ = new QLabel;
  outcome_->setObjectName(QStringLiteral("outcome"));
  outcome_->setWordWrap(true);
  archived_ = new QLabel;
  archived_->setObjectName(QStringLiteral("archived"));
  archived_->setWordWrap(true);
  auto* box = new QVBoxLayout(this);
  box->addLayout(form);
  box->addLayout(buttons);
  box->addWidget(checks_);
  box->addWidget(outcome_);
  box->addWidget(archived_);
  box->addWidget(log_, 1);
  box->addWidget(error_);
  setMinimumSize(340, 420);
  resize(480, 560);
}

// Characters that are not printable are removed first and the ends trimmed after, so a space that
// stood before a trailing control character goes too. The returned values follow the member order
// of UnitUnderTest; all four are QString, so a swap would still compile.
UnitUnderTest SequencePanel::unit() const {
  const auto clean = [](const QLineEdit* e) {
    QString t = e->text();
    t.removeIf([](QChar c) { return !c.isPrint(); });
    return t.trimmed();
  };
  return {clean(serial_), clean(part_), clean(firmware_), clean(operator_)};
}

// setText does not emit editingFinished, so values set this way are not written to the settings by
// this call.
void SequencePanel::setUnit(const UnitUnderTest& u) {
  serial_->setText(u.serial);
  part_->setText(u.part);
  firmware_->setText(u.firmware);
  operator_->setText(u.operatorName);
}

// Redraws everything from the snapshot, so no call depends on the one before. The caller must set
// ran during a run as well as after it: with running alone, the clock would stay at 00:00 and the
// counts blank. endReason is read only once a run has ended.
void SequencePanel::showState(const State& s) {
  chosen_ = s.chosen;
  state_->setText(s.running ? QStringLiteral("en cours")
                            : (!s.ran ? (s.chosen.isEmpty() ? QStringLiteral("aucune s\u00e9quence choisie")
                                                            : QStringLiteral("pr\u00eate (F5 ou \u00ab Lancer \u00bb)"))
                                      : s.endReason));
  state_->setStyleSheet(!s.running && s.ran && s.endedBadly ? QStringLiteral("color: #b00000") : QString());
  elapsed_->setText(clockText(s.ran ? s.elapsedMs : 0));
  mark_->setText(s.ran ? s.lastMark : QString());
  recording_ = s.recording;
  // Reads chosen_ and recording_, so both are assigned before it.
  showElided();
  // The outcome in words and colour once ended; the counts while it runs.
  const QString counts = QStringLiteral("%1 (%2 dans les bornes), %3")
                             .arg(QString::fromStdString(monitor::countText(static_cast<std::uint64_t>(s.checks), "contr\u00f4le", "contr\u00f4les")))
                             .arg(s.inside)
                             .arg(QString::fromStdString(monitor::countText(static_cast<std::uint64_t>(s.points), "point", "points")));
  if (!s.ran) {
    outcome_->clear();
    outcome_->setStyleSheet(QString());
  } else if (s.running) {
    outcome_->setText(counts);
    outcome_->setStyleSheet(QString());
  } else {
    // Any value other than the three named here reads as ERREUR, and only Passed gets the green
    // background. State starts out with Passed, so the caller has to set the outcome before it
    // shows an ended run.
    const results::Outcome o = s.outcome;
    const QString word = o == results::Outcome::Passed   ? QStringLiteral("R\u00c9USSI")
                         : o == results::Outcome::Failed ? QStringLiteral("\u00c9CHEC")
                         : o == results::Outcome::Aborted ? QStringLiteral("INTERROMPU")
                                                          : QStringLiteral("ERREUR");
    // The two-argument arg() fills both places in one pass, so nothing inside the inserted texts
    // is taken for a placeholder.
    outcome_->setText(QStringLiteral("%1 \u2014 %2").arg(word, counts));
    outcome_->setStyleSheet(o == results::Outcome::Passed ? QStringLiteral("color: white; background: #2e7d32; font-weight: bold; padding: 3px")
                                                          : QStringLiteral("color: white; background: #c62828; font-weight: bold; padding: 3px"));
  }
  // The recording can be opened only after the run has ended, whereas its folder is reachable
  // while the run goes on.
  openRecord_->setEnabled(!s.recording.isEmpty() && !s.running);
  showFolder_->setEnabled(!s.recording.isEmpty());
  runButton_->setEnabled(!s.running && !s.chosen.isEmpty());
  reportButton_->setEnabled(!s.running && s.ran && !s.recording.isEmpty());
  stopButton_->setEnabled(s.running);
}

// The two counters go back to zero with the log because addLog compares totals counted per run.
// With logDroppedShown_ left at 50, the next run's first 50 missing lines would go unannounced.
void SequencePanel::clearRun() {
  log_->clear();
  error_->clear();
  checks_->setRowCount(0);
  logDroppedShown_ = 0;
  logLeftOut_ = 0;
}

// The dropped argument is the run's total so far, not this call's share. With 250 lines and
// dropped 10, 200 are kept, logLeftOut_ becomes 50 and the notice says 60. If 5 lines then come
// with dropped 12, the total is 62 and the notice says 2. The notice goes above the new lines
// because the lines left out of this batch are older than those kept.
void SequencePanel::addLog(const QStringList& lines, std::size_t dropped) {
  const int kept = std::min<int>(static_cast<int>(lines.size()), kLogLinesATake);
  logLeftOut_ += static_cast<std::size_t>(lines.size() - kept);
  dropped += logLeftOut_;
  if (dropped > logDroppedShown_) {
    log_->appendPlainText(QStringLiteral("… %1 %2").arg(dropped - logDroppedShown_).arg(
        dropped - logDroppedShown_ == 1 ? QStringLiteral("ligne non affichée") : QStringLiteral("lignes non affichées")));
    logDroppedShown_ = dropped;
  }
  // Tested after the notice, since the dropped total can rise with no new line to show. Appending
  // an empty text would add a blank line.
  if (kept == 0) return;
  QStringList shown;
  shown.reserve(kept);
  // Starts kept lines before the end, so the newest survive, in their order. A line of 301
  // characters shows its first 300 and an ellipsis.
  for (auto line = lines.end() - kept; line != lines.end(); ++line)
    shown << (line->size() <= kLogLineChars ? *line : line->left(kLogLineChars) + QStringLiteral("…"));
  // One append for the whole batch, rather than one for each line, keeps a chatty script cheap to
  // show.
  log_->appendPlainText(shown.join(QLatin1Char('\n')));
}

// Adds a row for each measurement without looking for duplicates, so the caller must pass only
// those not yet shown. Repainting is off during the loop, and the table is drawn once for the
// batch.
void SequencePanel::addChecks(const std::vector<results::Measurement>& fresh) {
  if (fresh.empty()) return;
  checks_->setUpdatesEnabled(false);
  for (const results::Measurement& m : fresh) {
    const int r = checks_->rowCount();
    checks_->insertRow(r);
    const QString unit = m.unit.empty() ? QString() : QStringLiteral(" ") + QString::fromStdString(m.unit);
    // A missing bound leaves its side empty: a low of 22.8 with no high, in V, reads "22.8.. V",
    // and with a high of 25.2 it reads "22.8..25.2 V".
    const auto bound = [](const std::optional<double>& b) { return b ? QString::number(*b, 'g', 6) : QString(); };
    checks_->setItem(r, 0, new QTableWidgetItem(QString::fromStdString(m.name)));
    // With no samples there is no mean to show, so a dash without a unit takes its place. A mean
    // of 23.987 V reads "23.99 V".
    checks_->setItem(r, 1, new QTableWidgetItem(m.stats.n ? QString::number(m.stats.mean, 'f', 2) + unit : QStringLiteral("—")));
    checks_->setItem(r, 2, new QTableWidgetItem(m.checked ? bound(m.low) + QStringLiteral("..") + bound(m.high) + unit : QString()));
    // A measurement taken without bounds gets neither mark, so it is not mistaken for a passed
    // check.
    auto* mark = new QTableWidgetItem(!m.checked ? QString() : m.pass ? QStringLiteral("✔") : QStringLiteral("✘"));
    mark->setForeground(m.pass ? QColor(0x00, 0x80, 0x00) : QColor(0xC0, 0x00, 0x00));
    if (!m.why.empty()) mark->setToolTip(QString::fromStdString(m.why));
    // The table takes ownership of the items and deletes them when clearRun removes the rows.
    checks_->setItem(r, 3, mark);
  }
  checks_->setUpdatesEnabled(true);
  checks_->scrollToBottom();
}

void SequencePanel::showArchived(bool archived, const QString& text) {
  archived_->setText(text);
  archived_->setStyleSheet(archived ? QString() : QStringLiteral("color: #b00000; font-weight: bold"));
}

void SequencePanel::showReport(const QString& path) {
  reportPath_ = path;
  showElided();
  openReport_->setEnabled(!path.isEmpty());
}

// Works from the full paths in the members, never from the labels' text, so widening the panel
// brings back what was cut. The floor of 40 pixels keeps some text in a label that is narrower or
// not yet laid out.
void SequencePanel::showElided() {
  const auto elide = [](QLabel* l, const QString& text) {
    l->setText(l->fontMetrics().elidedText(text, Qt::ElideMiddle, std::max(l->width(), 40)));
  };
  elide(file_, chosen_.isEmpty() ? QStringLiteral("(aucune)") : chosen_);
  file_->setToolTip(chosen_);
  elide(record_, recording_.isEmpty() ? QStringLiteral("\u2014") : QFileInfo(recording_).fileName());
  record_->setToolTip(recording_);
  elide(reportWritten_, reportPath_.isEmpty() ? QStringLiteral("\u2014")
                                              : QStringLiteral("\u00e9crit : %1").arg(QFileInfo(reportPath_).fileName()));
  reportWritten_->setToolTip(reportPath_);
}

// The zero timer runs once control is back in the event loop. With log_ as its context, the call
// is dropped if the log is destroyed first.
void SequencePanel::showLogEnd() {
  QTimer::singleShot(0, log_, [log = log_] {
    log->moveCursor(QTextCursor::End);
    log->ensureCursorVisible();
  });
}

bool SequencePanel::eventFilter(QObject* watched, QEvent* event) {
  // The event still goes on to the base class, so the label handles its own resize. Changing the
  // text here does not cause another resize, because the labels' width hint is ignored.
  if ((watched == record_ || watched == file_ || watched == reportWritten_) && event->type() == QEvent::Resize) showElided();
  return QWidget::eventFilter(watched, event);
}

}  // namespace sequences
