/*
 * Shows file choosers and message boxes and hands the user's choice to a callback. Each dialog is
 * made on the heap, deletes itself when closed, and owns the callback through its connection to
 * `finished`; open() returns at once, so callers go on before the answer exists. The file choosers
 * first look up the owner's widget through owner_widget_ and answer with a failure when there is
 * none.
 */
#include "platform/linux/qt/qt_dialogs.h"

#include <fmt/format.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <utility>

#include "files/dialog_options.h"
#include "platform/linux/qt/qt_window.h"

namespace tovanta::platform::qt {
namespace {

QString qt_text(const std::string& text) { return QString::fromStdString(text); }

QMessageBox::Icon qt_icon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::warning:
      return QMessageBox::Warning;
    case MessageIcon::error:
      return QMessageBox::Critical;
    case MessageIcon::information:
      break;
  }
  // Information is also the answer for a value outside the enumeration.
  return QMessageBox::Information;
}

// A box that belongs to no window: open() makes it window-modal, and without a parent that blocks no window.
QMessageBox* unowned_box(QMessageBox::Icon icon, const std::string& title, const std::string& message,
                         QMessageBox::StandardButtons buttons) {
  auto* box = new QMessageBox(icon, qt_text(title), qt_text(message), buttons);
  box->setAttribute(Qt::WA_DeleteOnClose);
  return box;
}

class QtDialogs final : public Dialogs {
 public:
  explicit QtDialogs(OwnerWidget owner_widget) : owner_widget_(std::move(owner_widget)) {}

  void open_file(Window& owner, const FileFilter& filter, FileChosen done) override {
    // Asked anew for each dialog, since a window can lose its widget between two calls.
    QWidget* parent = owner_widget_(owner);
    // This failure reaches `done` before open_file returns, unlike the answers that come from
    // `finished`.
    if (parent == nullptr) return done(fail(fmt::format("Window '{}' has no native window", owner.label())));
    auto* dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(qt_text(files::qt_name_filter(filter)));
    // Owned by the dialog: a dialog destroyed with its owner drops `done` unanswered.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
      const QStringList chosen = dialog->selectedFiles();
      // The result is tested as well as the list, because a cancelled dialog can still have a file
      // selected. Cancelling is a success with an empty optional, not a failure.
      if (result != QDialog::Accepted || chosen.isEmpty()) return done(std::optional<std::string>());
      done(std::optional<std::string>(chosen.first().toStdString()));
    });
    dialog->open();
  }

  void choose_paths(Window& owner, const PathRequest& request, PathsChosen done) override {
    QWidget* parent = owner_widget_(owner);
    if (parent == nullptr) return done(fail(fmt::format("Window '{}' has no native window", owner.label())));
    auto* dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    using Mode = PathRequest::Mode;
    // `multiple` counts only in the last branch, where files are opened: saving and choosing
    // folders set modes for a single path. AnyFile lets the user name a file that does not exist
    // yet.
    if (request.mode == Mode::save) {
      dialog->setAcceptMode(QFileDialog::AcceptSave);
      dialog->setFileMode(QFileDialog::AnyFile);
    } else if (request.mode == Mode::open_folders) {
      dialog->setFileMode(QFileDialog::Directory);
      dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
      dialog->setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (!request.title.empty()) dialog->setWindowTitle(qt_text(request.title));
    if (!request.filters.empty()) {
      QStringList filters;
      for (const auto& filter : request.filters) filters << qt_text(files::qt_name_filter(filter));
      dialog->setNameFilters(filters);
    }
    if (!request.default_path.empty()) {
      // An existing folder is simply opened. For anything else the last part is taken as a file
      // name: "/data/out/a.txt" opens /data/out, if it exists, with a.txt filled in; if /data/out
      // is missing, the dialog keeps its usual folder and still gets the name. The folder is set
      // before the name because selectFile works within the dialog's current folder.
      const QFileInfo info(qt_text(request.default_path));
      if (info.isDir()) {
        dialog->setDirectory(info.absoluteFilePath());
      } else {
        if (info.absoluteDir().exists()) dialog->setDirectory(info.absolutePath());
        dialog->selectFile(info.fileName());
      }
    }
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
      // Stays empty when the user cancels, so here an empty list stands for cancelling, where
      // open_file gives an empty optional.
      std::vector<std::string> chosen;
      if (result == QDialog::Accepted) {
        for (const QString& path : dialog->selectedFiles()) chosen.push_back(path.toStdString());
      }
      done(std::move(chosen));
    });
    dialog->open();
  }

  void confirm(const std::string& title, const std::string& message, std::function<void(bool)> done) override {
    // For a box with standard buttons `finished` carries the value of the pressed button, so
    // whatever ends the box other than Yes answers false.
    auto* box = unowned_box(QMessageBox::Question, title, message, QMessageBox::Yes | QMessageBox::No);
    QObject::connect(box, &QDialog::finished, box,
                     [done = std::move(done)](int result) { done(result == QMessageBox::Yes); });
    box->open();
  }

  void message(const std::string& title, const std::string& message, MessageIcon icon,
               std::function<void()> done) override {
    auto* box = unowned_box(qt_icon(icon), title, message, QMessageBox::Ok);
    // The result is ignored: however the box is closed, `done` runs.
    QObject::connect(box, &QDialog::finished, box, [done = std::move(done)](int) { done(); });
    box->open();
  }

 private:
  OwnerWidget owner_widget_;
};

}  // namespace

// A Window of another kind than QtWindow gives null, which the file choosers turn into their "no
// native window" failure.
QWidget* shell_window_widget(Window& window) {
  auto* shell_window = dynamic_cast<QtWindow*>(&window);
  return shell_window != nullptr ? shell_window->widget() : nullptr;
}

std::unique_ptr<Dialogs> make_qt_dialogs(OwnerWidget owner_widget) {
  return std::make_unique<QtDialogs>(std::move(owner_widget));
}

}  // namespace tovanta::platform::qt
