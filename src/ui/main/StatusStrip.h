#pragma once

#include <QFrame>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;
class QTimer;

namespace orvanta {

class UnstoredRecordingNotice;

// The style of the status strip's labels: text colour and an optional background (with the
// palette's border), both colour strings; an empty background gives a transparent label.
QString statusLabelStyle(const QString& textColour, const QString& background = QString());

// The status strip under the pages ("mainStatusBar"): the state label, the storage label (this
// month's recordings, or a recording's figures), a page's last message for a while, the notices
// that stay until closed (why AI clients cannot connect, recordings the library could not store,
// the start/stop key that could not be registered, and those other jobs add), the speech
// recognition readiness as a button that opens its settings, and the version.
// GUI thread only.
class StatusStrip : public QFrame {
    Q_OBJECT
public:
    // What the strip needs of its window.
    struct Deps {
        // Shows a file in the file manager (the unstored notice's action).
        std::function<void(const QString& path)> revealFile;
    };
    StatusStrip(Deps deps, QWidget* parent);

    // The state label: its text in `colour` (empty: the palette's ready green).
    void setState(const QString& text, const QString& colour);
    // A new text in the colour the label has.
    void setStateText(const QString& text);
    // The storage label shows a recording's figures ("FPS …", "文件 … KB").
    void setFigures(const QString& text);
    // Whether the storage label shows a running recording's figures (it starts with "FPS").
    bool showsLiveFigures() const;
    // The storage label: the file sizes of this local month's recordings.
    void showMonthStorage();
    // Again from the database, unless the label shows a recording's figures.
    void refreshMonthStorage();
    // A page's statusMessage, for a while.
    void showPageMessage(const QString& text);

    // Why AI clients cannot connect, with a retry button; an empty text hides it.
    void setAiConnectionProblem(const QString& text);
    QString aiConnectionProblem() const;
    // The saved start/stop key that could not be registered at start, naming it, the key used
    // instead and what to do, with a way to the hotkey settings; an empty text hides it.
    void showHotkeyNotice(const QString& text);
    // Its text; empty while hidden.
    QString hotkeyNotice() const;
    // A recording the history service could not store (`reason` its words): the notice names the
    // file, or says it is not there.
    void noteNotStored(const QString& path, const QString& reason);
    // A recording stored after all: it leaves the notice, which goes with the last of them.
    void noteStored(const QString& path);
    // The whole text of the notice about recordings the library could not store; empty while
    // it is hidden.
    QString unstoredRecordingNotice() const;

    // A notice of another job, hidden until it shows it: text (whole in the tooltip), one action,
    // and a × that hides it. It goes before the start/stop key's notice.
    struct Notice {
        QFrame* frame = nullptr;
        QLabel* text = nullptr;
        QPushButton* action = nullptr;
    };
    Notice addNotice(const QString& name, const QString& actionText);

    // Reads the speech recognition readiness again (settings, keyring answers) into its label.
    void refreshAsrReadiness();

signals:
    // The user pressed the retry button of the AI connection notice.
    void aiConnectionRetryRequested();
    // The user asked, from the start/stop key's notice, for the page that changes the key.
    void hotkeySettingsRequested();
    // The readiness was read again, before its label follows (the batch entry follows it too).
    void asrReadinessRefreshed();

private:
    // StatusStripNotices.cpp
    Notice makeNotice(const QString& name, const QString& actionText);
    void buildAiNotice();
    void buildHotkeyNotice();
    void watchCredentialAnswers();
    void openAsrSettings();

    Deps deps;
    QLabel* stateLabel = nullptr;
    QLabel* storageLabel = nullptr;
    QLabel* noteLabel = nullptr;
    QTimer* noteTimer = nullptr;
    QPushButton* asrLabel = nullptr; // the "ASR …" label: a flat button that opens 语音识别设置
    QFrame* aiNotice = nullptr;
    QLabel* aiNoticeText = nullptr;
    UnstoredRecordingNotice* unstored = nullptr;
    Notice hotkey;
};

} // namespace orvanta
