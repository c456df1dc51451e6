#pragma once

#include "Nadrel/Presenters/KeyedTaskState.hpp"

#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>

#include <stop_token>

namespace nadrel {

/// A view's task keyed by a value, for work tied to a view's lifetime
/// (artwork, lyrics, saved headers):
///     KeyedTask { key: album.coverArtID; generation: artworkGeneration
///                 onStarted: (ticket) => viewModel.loadSomething(ticket) }
/// `started` fires once the item is complete and again whenever the key or
/// the generation changes; the run before is cancelled first (`cancelled`),
/// as it is when the item goes away or `active` turns false. Work that
/// finishes late asks `isCurrent(ticket)`; C++ work holds `stopToken()`.
/// Main thread only.
class KeyedTask : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY keyChanged)
    Q_PROPERTY(int generation READ generation WRITE setGeneration NOTIFY generationChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(int ticket READ ticket NOTIFY runningChanged)

public:
    explicit KeyedTask(QObject* parent = nullptr);
    ~KeyedTask() override;

    QString key() const { return key_; }
    void setKey(const QString& key);
    int generation() const { return generation_; }
    void setGeneration(int generation);
    bool active() const { return active_; }
    void setActive(bool active);
    bool running() const { return state_.isRunning(); }
    int ticket() const { return static_cast<int>(state_.ticket()); }

    Q_INVOKABLE bool isCurrent(int ticket) const;
    std::stop_token stopToken() const { return state_.stopToken(); }

    void classBegin() override {}
    void componentComplete() override;

signals:
    void keyChanged();
    void generationChanged();
    void activeChanged();
    void runningChanged();
    void started(int ticket);
    void cancelled(int ticket);

private:
    void apply();

    QString key_;
    int generation_ = 0;
    bool active_ = true;
    bool complete_ = false;
    KeyedTaskState state_;
};

}  // namespace nadrel
