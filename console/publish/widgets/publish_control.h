#pragma once
// The window's side of the bench's publishing: "Enregistrement" > "Réseau…"
// (the broker's URL, the bench's name, a user, a check box to publish;
// remembered in the settings, the password never: it comes from
// $BRENVIK_MQTT_PASSWORD), and the status bar's "MQTT : connecté" /
// "MQTT : hors ligne (N lots perdus)". The publisher itself, fed from the
// line and told the bench's state, is the bench core's.

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

#include "bench_core.h"
#include "publisher.h"

class QDialog;

namespace publish {

class PublishControl : public QObject {
  Q_OBJECT
 public:
  PublishControl(bench::BenchCore& bench, QMenu* menu, QWidget* window);

  // Publishes with `config` for this run (the command line), or with the
  // settings when they say so. Stops when `config` is empty.
  void publishWith(std::optional<PublisherConfig> config);
  void useSettings();
  // Called once for each new refusal (the broker's, or TLS's), with the
  // status bar's words: a run without a window says it on standard error.
  std::function<void(const QString&)> onRefusal;
  Publisher* publisher() { return bench_.publisher(); }
  // Called with each publisher made, before it takes a row.
  std::function<void(Publisher&)> onPublisherMade;
  // "MQTT : connecté", "MQTT : hors ligne (3 lots perdus)", or empty.
  QString statusText() const;
  QDialog* openDialog();

  // The environment's password (BRENVIK_MQTT_PASSWORD).
  static std::string passwordFromEnvironment();

 signals:
  void stateChanged();

 private:
  bench::BenchCore& bench_;
  QString refusalSaid_;  // the last refusal told to onRefusal
  QTimer watch_;
  QString shown_;
  std::string sessionPassword_;  // typed in the dialog; never written anywhere
  QPointer<QDialog> dialog_;
};

}  // namespace publish
