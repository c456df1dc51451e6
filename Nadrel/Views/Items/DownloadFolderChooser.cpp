/*
 * Runs an external dialog program as a child process and turns its outcome into chosen or
 * cancelled. choose() picks the program and starts it without blocking, and finished() later reads
 * the path from its output. running_ links the two: while it is set, further calls to choose()
 * return at once.
 */
#include "Nadrel/Views/Items/DownloadFolderChooser.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace nadrel {

DownloadFolderChooser::DownloadFolderChooser(QObject* parent) : QObject(parent) {}

DownloadFolderChooser::~DownloadFolderChooser() {
    if (running_) {
        // Disconnecting comes first, since kill() and the wait would otherwise deliver finished()
        // and emit signals from an object being destroyed. The wait is capped at one second.
        running_->disconnect(this);
        running_->kill();
        running_->waitForFinished(1000);
    }
}

void DownloadFolderChooser::choose(const QString& prompt, const QString& message) {
    if (running_) return;
    QString program;
    QStringList arguments;
    if (const auto zenity = QStandardPaths::findExecutable(QStringLiteral("zenity")); !zenity.isEmpty()) {
        program = zenity;
        arguments = {QStringLiteral("--file-selection"), QStringLiteral("--directory"),
                     QStringLiteral("--title=") + prompt};
    } else if (const auto kdialog = QStandardPaths::findExecutable(QStringLiteral("kdialog")); !kdialog.isEmpty()) {
        program = kdialog;
        arguments = {QStringLiteral("--getexistingdirectory"), QDir::homePath(), QStringLiteral("--title"),
                     prompt + QStringLiteral(" \u2014 ") + message};
    } else {
        runtimeLog("settings", "folder-chooser=unavailable");
        emit cancelled();
        return;
    }
    auto* process = new QProcess(this);
    process->setProgram(program);
    process->setArguments(arguments);
    // Keeps the tool's warnings on standard error out of the output that finished() reads as a
    // path.
    process->setProcessChannelMode(QProcess::SeparateChannels);
    connect(process, &QProcess::finished, this, &DownloadFolderChooser::finished);
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // A crash also raises finished(), which answers it; answering here as well would emit
        // cancelled twice. A failed start never reaches finished().
        if (error != QProcess::FailedToStart) return;
        process->deleteLater();
        runtimeLog("settings", "folder-chooser=failed-to-start");
        emit cancelled();
    });
    running_ = process;
    process->start();
}

void DownloadFolderChooser::finished(int exitCode, QProcess::ExitStatus status) {
    QProcess* process = running_;
    if (!process) return;
    // Cleared before either signal, so a slot may call choose() again straight away. The deletion
    // is deferred, which keeps the output readable below.
    running_ = nullptr;
    process->deleteLater();
    const QString path = QString::fromLocal8Bit(process->readAllStandardOutput()).trimmed();
    // Only an absolute path of a folder counts; anything else is a cancel.
    if (status != QProcess::NormalExit || exitCode != 0 || path.isEmpty() || !QFileInfo(path).isAbsolute()) {
        emit cancelled();
        return;
    }
    emit chosen(path);
}

}  // namespace nadrel
