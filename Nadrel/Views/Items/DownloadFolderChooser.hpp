#pragma once

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

namespace nadrel {

/// The program's folder chooser for the download location: the desktop's
/// own folder dialog through "zenity" (GNOME and most GTK desktops) or
/// "kdialog" (KDE), started with an argument vector, so nothing in the
/// texts is interpreted. Folders only, one at a time, creating a folder
/// allowed by either dialog. Answers with `chosen(path)` or, when the user
/// cancels, the dialog fails or neither tool is installed, `cancelled()`.
/// Main thread only.
class DownloadFolderChooser : public QObject {
    Q_OBJECT

public:
    explicit DownloadFolderChooser(QObject* parent = nullptr);
    ~DownloadFolderChooser() override;

    /// Shows the dialog with `prompt` as its title (the message goes to
    /// kdialog's title too; zenity has no separate line for it). A second
    /// call while a dialog is open is ignored.
    Q_INVOKABLE void choose(const QString& prompt, const QString& message);

signals:
    void chosen(const QString& path);
    void cancelled();

private:
    void finished(int exitCode, QProcess::ExitStatus status);
    QPointer<QProcess> running_;
};

}  // namespace nadrel
