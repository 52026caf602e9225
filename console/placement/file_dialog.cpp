#include "file_dialog.h"

#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QScreen>
#include <QTreeView>
#include <algorithm>

namespace placement {

namespace {
// The file list's sizes and dates in French: Qt's model writes them in the
// default locale, which the console keeps as C for its numbers.
class FrenchFileList : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& index, int role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (role != Qt::DisplayRole || !files || (index.column() != 1 && index.column() != 3))
      return QIdentityProxyModel::data(index, role);
    const QFileInfo info = files->fileInfo(mapToSource(index));
    const QLocale fr(QLocale::French, QLocale::France);
    if (index.column() == 1) return info.isDir() ? QString() : fr.formattedDataSize(info.size());
    return fr.toString(info.lastModified(), QLocale::ShortFormat);
  }
};
}  // namespace

std::unique_ptr<QFileDialog> fileDialog(QWidget* parent, const QString& caption, const QString& start,
                                        const QString& filter, FileChoice choice) {
  auto d = std::make_unique<QFileDialog>(parent, caption, start, filter);
  d->setAcceptMode(choice == FileChoice::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  d->setFileMode(choice == FileChoice::Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // The console keeps "." for its numbers (QLocale::c() by default): the
  // dialog's dates and sizes are the operator's, in French.
  d->setLocale(QLocale(QLocale::French, QLocale::France));
  d->setOption(QFileDialog::DontUseNativeDialog);  // Qt's own, the same on every desktop
  d->setProxyModel(new FrenchFileList(d.get()));
  const QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1366, 768);
  d->resize(std::clamp(area.width() * 3 / 5, std::min(760, area.width()), 1200),
            std::clamp(area.height() * 3 / 5, std::min(480, area.height()), 800));
  // The name takes the room; size, type and date as wide as their texts.
  if (auto* list = d->findChild<QTreeView*>(QStringLiteral("treeView"))) {
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  }
  return d;
}

QString askFile(QWidget* parent, const QString& caption, const QString& start, const QString& filter, FileChoice choice) {
  const std::unique_ptr<QFileDialog> d = fileDialog(parent, caption, start, filter, choice);
  if (d->exec() != QDialog::Accepted || d->selectedFiles().isEmpty()) return {};
  return d->selectedFiles().first();
}

}  // namespace placement
