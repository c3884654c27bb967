#pragma once

#include <QList>
#include <QObject>
#include <QQmlListProperty>
#include <QString>

class FileProvider;

// The recordings folder as the interface sees it: one provider rooted at the
// folder "Recordings" inside the organisation's folder in the user's documents,
// which every recorder also takes its folder from.
class FileManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QQmlListProperty<FileProvider> providers READ providersProperty NOTIFY providersChanged)
    Q_PROPERTY(FileProvider* provider READ provider WRITE setProvider NOTIFY providerChanged)

public:
    explicit FileManager(QObject* parent = nullptr);

    // "<documents>/<organisation>/<name>", created with its parents when missing.
    static QString folderPath(const QString& name);

    QQmlListProperty<FileProvider> providersProperty();
    QList<FileProvider*> providers() const { return providerList; }
    FileProvider* provider() const { return currentProvider; }
    // Writing the current provider again sends it back to its root.
    void setProvider(FileProvider* provider);

public Q_SLOTS:
    // Shows the recordings folder in the desktop's file manager. False when the
    // folder does not exist or nothing could show it.
    bool openContainingFolder();
    void hideViewController() { }

Q_SIGNALS:
    void providersChanged();
    void providerChanged();

private:
    QList<FileProvider*> providerList;
    FileProvider* currentProvider = nullptr;
};
