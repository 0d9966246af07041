#pragma once

#include <QMainWindow>

#include <memory>

class QLabel;
class QToolBar;

namespace orvanta::services {
class RecordingFacade;
}

namespace orvanta {

// The program's main window. GUI thread only.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Clears the minimised state, then shows, raises and activates the window.
    void bringToFront();

    // The one recording entry point of the program, shared with the MCP server; owned here
    // and shut down with the window.
    services::RecordingFacade* recordingFacade() const { return m_recordingFacade.get(); }

    // Shows why AI clients cannot connect, with a retry button, above the window's content;
    // an empty text hides it.
    void setAiConnectionProblem(const QString& text);
    QString aiConnectionProblem() const;

signals:
    // The user pressed the retry button of the AI connection notice.
    void aiConnectionRetryRequested();

private:
    std::unique_ptr<services::RecordingFacade> m_recordingFacade;
    QToolBar* m_aiNotice = nullptr;
    QLabel* m_aiNoticeText = nullptr;
};

} // namespace orvanta
