// The home page's states for page-shots: the record face idle, recording and paused, an
// AI-owned recording, the AI live scene in its three phases, a toast and the two pop-ups.
#include "PageShots.h"
#include "SeededData.h"

#include "ui/main/home/HomeView.h"
#include "ui/main/model/AiLiveModel.h"

#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>

namespace orvanta::pageshots::homeshots {
namespace {

    using services::RecordingOwner;
    using services::RecordingState;

    const QSize kPageSize(1240, 860);

    // A desktop as the monitor picture shows it: a wallpaper with two windows on it.
    QImage desktopPicture()
    {
        // A new QImage of this format holds undefined pixels, so the wallpaper has to cover the
        // whole rectangle before anything else is drawn.
        QImage image(1920, 1080, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient wallpaper(0, 0, 1920, 1080);
        wallpaper.setColorAt(0, QColor(0x2B, 0x4C, 0x7E));
        wallpaper.setColorAt(1, QColor(0x56, 0x7E, 0xB9));
        painter.fillRect(image.rect(), wallpaper);
        painter.fillRect(QRect(0, 1040, 1920, 40), QColor(0x1F, 0x23, 0x2A));
        // Paints the body first and then a title strip 36 pixels high over its top edge.
        const auto window = [&](const QRect& r, const QColor& body) {
            painter.fillRect(r, body);
            painter.fillRect(QRect(r.topLeft(), QSize(r.width(), 36)), QColor(0xE4, 0xE7, 0xEB));
        };
        window(QRect(180, 140, 980, 640), QColor(0xFA, 0xFA, 0xFA));
        // Drawn last, so it lies over the first window where they overlap, from x 1020 to 1160 and
        // y 380 to 780.
        window(QRect(1020, 380, 720, 520), QColor(0x26, 0x2A, 0x31));
        return image;
    }

    QList<platform::MonitorInfo> monitors()
    {
        platform::MonitorInfo primary;
        primary.primary = true;
        primary.geometry = QRect(0, 0, 2560, 1440);
        platform::MonitorInfo second;
        second.index = 1;
        // Starts at x 2560, just where the primary monitor ends, so the two stand side by side
        // without a gap.
        second.geometry = QRect(2560, 0, 1920, 1080);
        return { primary, second };
    }

    QList<RecentWork> recentWorks(const QString& dataDir)
    {
        // A fixed moment instead of the clock keeps the creation times the same on every run.
        // Counting back from 09:30, 15 minutes gives 09:15, 180 gives 06:30 and 1500 gives 08:30
        // on the day before.
        const QDateTime today(QDate(2026, 3, 4), QTime(9, 30));
        const auto work = [&](int id, const QString& title, qint64 ms, int minutesAgo, bool isNew) {
            RecentWork w;
            w.id = id;
            w.title = title;
            w.durationMs = ms;
            w.thumbnailPath = seededThumbnail(dataDir, id);
            w.createdAt = today.addSecs(-60LL * minutesAgo);
            w.isNew = isNew;
            return w;
        };
        // Listed newest first. The ids also pick the seeded thumbnails, and the last title is long
        // enough to test how the row handles text that may not fit.
        return { work(13, QStringLiteral("深色模式设置教程"), 62000, 15, true),
            work(12, QStringLiteral("周会录屏 · 产品评审"), 1834000, 180, false),
            work(11, QStringLiteral("安装 Git 的三种方法：官方安装包、包管理器和从源码编译，各自的利弊"), 3725000, 1500, false) };
    }

    LiveTutorial tutorial()
    {
        LiveTutorial t;
        t.title = QStringLiteral("在设置里打开深色模式");
        t.style = QStringLiteral("青山客 · 轻松");
        const char* titles[] = { "打开设置", "找到外观", "切换深色模式", "确认效果", "收尾" };
        const char* narration[] = { "先点左下角的齿轮，打开设置。", "在左侧列表里找到“外观”。",
            "把主题从浅色切到深色，界面马上就变了。", "回到首页看看效果。", "好了，深色模式已经打开。" };
        // Both arrays hold five entries and are read side by side, so a step added to one needs a
        // partner in the other and a higher bound here. The ids run from s1 to s5 and are the ones
        // the events in aiPage name.
        for (int i = 0; i < 5; ++i) {
            LiveStep step;
            step.id = QStringLiteral("s%1").arg(i + 1);
            step.title = QString::fromUtf8(titles[i]);
            step.narration = QString::fromUtf8(narration[i]);
            // Every step starts without a voice; the step_voiced events in aiPage report the
            // voices afterwards.
            step.status = QStringLiteral("needs_voice");
            t.steps.append(step);
        }
        return t;
    }

    QJsonObject event(std::initializer_list<QPair<QString, QJsonValue>> fields)
    {
        // The tutorial id and client go into every event, so callers pass only what differs. The
        // fields are inserted afterwards, and one with the same key would replace the value here.
        QJsonObject detail { { QStringLiteral("tutorial_id"), QStringLiteral("t-dark") },
            { QStringLiteral("client"), QStringLiteral("Claude Code") } };
        for (const auto& [key, value] : fields)
            detail.insert(key, value);
        return detail;
    }

    // The common base of the home states: each gets a new view with the same hotkeys, monitors,
    // storage, snapshot, works and clients, then changes only what it is about.
    HomeView* page(const QString& dataDir)
    {
        auto* view = new HomeView;
        view->resize(kPageSize);
        view->setHotkeys(QStringLiteral("Ctrl+Shift+R"), QStringLiteral("Ctrl+Shift+M"), QStringLiteral("Ctrl+Shift+P"));
        view->setMonitors(monitors());
        // 128 GiB in bytes. The LL makes the product 64 bits wide, as it would overflow an int.
        view->setStorage(dataDir + QStringLiteral("/recordings"), 128LL * 1024 * 1024 * 1024);
        view->setDesktopSnapshot(QPixmap::fromImage(desktopPicture()));
        view->setRecentWorks(recentWorks(dataDir));
        view->setMcpClients({ QStringLiteral("Claude Code"), QStringLiteral("Codex") });
        return view;
    }

    // A page whose AI live model (owned by the page) is in the given phase.
    HomeView* aiPage(const QString& dataDir, AiLiveModel::Phase phase)
    {
        HomeView* view = page(dataDir);
        auto* model = new AiLiveModel(view);
        // Set before the first event, so the model can look the tutorial up as soon as it needs
        // it. The answer comes within the same call, whatever id is asked for, so no event loop is
        // needed.
        model->tutorialLookup = [](const QString&, AiLiveModel::TutorialAnswer answer) { answer(tutorial()); };
        view->setAiLiveModel(model);
        const auto voice = [model](int step, int ms) {
            model->handleEvent(QStringLiteral("step_voiced"),
                event({ { QStringLiteral("step"), QStringLiteral("s%1").arg(step) }, { QStringLiteral("voice_ms"), ms } }));
        };
        voice(1, 4200);
        voice(2, 5100);
        // Steps 1 and 2 have a voice and 3 to 5 do not, which leaves the voicing phase part of the
        // way through.
        if (phase == AiLiveModel::Phase::Voicing)
            return view;
        voice(3, 6800);
        voice(4, 3900);
        voice(5, 2600);
        model->handleEvent(QStringLiteral("recording_started"), event({ { QStringLiteral("owner"), QStringLiteral("ai") } }));
        // The model learns of the recording from the event and the view from this call. They are
        // separate inputs, so both are given, here and again when the recording stops.
        view->setRecordingStatus(RecordingState::Recording, RecordingOwner::Ai);
        const auto take = [model](int step, int contentMs) {
            const QString id = QStringLiteral("s%1").arg(step);
            model->handleEvent(QStringLiteral("step_record_started"), event({ { QStringLiteral("step"), id } }));
            // A length of 0 leaves the step started but not done, which is how the recording phase
            // gets a step still in progress.
            if (contentMs > 0)
                model->handleEvent(QStringLiteral("step_record_done"),
                    event({ { QStringLiteral("step"), id }, { QStringLiteral("content_ms"), contentMs } }));
        };
        take(1, 4600);
        if (phase == AiLiveModel::Phase::Recording) {
            take(2, 0);
            // Step 1 is done and step 2 is open, with 2345 ms of it gone.
            model->setCurrentElapsedMs(2345);
            return view;
        }
        // Any phase other than Voicing and Recording ends up here. All five takes finish, 4600 +
        // 5300 + 6500 + 4100 + 2900 = 23400 ms of content, before the recording stops and
        // composing reports its progress.
        take(2, 5300);
        take(3, 6500);
        take(4, 4100);
        take(5, 2900);
        model->handleEvent(QStringLiteral("recording_stopped"), event({ { QStringLiteral("owner"), QStringLiteral("ai") } }));
        view->setRecordingStatus(RecordingState::Idle, RecordingOwner::None);
        model->handleEvent(QStringLiteral("compose_progress"), event({ { QStringLiteral("percent"), 42 } }));
        return view;
    }

    HomeView* userRecording(const QString& dataDir, RecordingState state)
    {
        HomeView* view = page(dataDir);
        // The view enters the recording state first even for the paused shot, so the marks and
        // figures arrive while it is recording; the wanted state is set last.
        view->setRecordingStatus(RecordingState::Recording, RecordingOwner::User);
        // In rising order and all below the 125000 passed to setRecordingStats, so no mark lies
        // beyond the recorded time. They are numbered from 1.
        const qint64 marks[] = { 12000, 47000, 95000 };
        for (int i = 0; i < 3; ++i)
            view->addMark(i + 1, marks[i]);
        view->setRecordingStats(125000, 96 * 1048576, 30);
        view->setRecordingStatus(state, RecordingOwner::User);
        return view;
    }

    // Stands above registered because that initialiser uses it, and constants in one file are
    // initialised from top to bottom.
    const QString kHome = QStringLiteral("home");

    const bool registered = PageShots::add(kHome, QStringLiteral("idle"), [](const QString& d) { return page(d); })
        && PageShots::add(kHome, QStringLiteral("recording"),
            [](const QString& d) { return userRecording(d, RecordingState::Recording); })
        && PageShots::add(kHome, QStringLiteral("paused"),
            [](const QString& d) { return userRecording(d, RecordingState::Paused); })
        && PageShots::add(kHome, QStringLiteral("ai-owned"),
            [](const QString& d) {
                HomeView* view = page(d);
                // No AiLiveModel is attached here, unlike in aiPage, so this shows an AI-owned
                // recording without a tutorial behind it.
                view->setRecordingStatus(RecordingState::Recording, RecordingOwner::Ai);
                return view;
            })
        && PageShots::add(kHome, QStringLiteral("ai-voicing"),
            [](const QString& d) { return aiPage(d, AiLiveModel::Phase::Voicing); })
        && PageShots::add(
            kHome, QStringLiteral("ai-recording"), [](const QString& d) { return aiPage(d, AiLiveModel::Phase::Recording); },
            [](QWidget* built) { static_cast<HomeView*>(built)->setLivePreview(desktopPicture()); })
        && PageShots::add(kHome, QStringLiteral("ai-composing"),
            [](const QString& d) { return aiPage(d, AiLiveModel::Phase::Composing); })
        && PageShots::add(kHome, QStringLiteral("toast"),
            [](const QString& d) {
                HomeView* view = page(d);
                view->notifySaved(12, 3723000, 4);
                return view;
            })
        && PageShots::add(
            kHome, QStringLiteral("gear"), [](const QString& d) { return page(d); },
            [](QWidget* built) { static_cast<HomeView*>(built)->showGearPopover(); })
        && PageShots::add(
            kHome, QStringLiteral("prompts"), [](const QString& d) { return page(d); },
            [](QWidget* built) { static_cast<HomeView*>(built)->showPromptsPopover(); })
        // The main button with the registered start/stop keys, and without them (another
        // program holds the combination).
        && PageShots::add(QStringLiteral("home-hotkey"), QStringLiteral("registered"), [](const QString& d) { return page(d); })
        && PageShots::add(QStringLiteral("home-hotkey"), QStringLiteral("none"), [](const QString& d) {
               HomeView* view = page(d);
               // page() has already set all three keys. The setter takes them together, so the
               // other two are repeated unchanged and only the start/stop key is emptied.
               view->setHotkeys(QString(), QStringLiteral("Ctrl+Shift+M"), QStringLiteral("Ctrl+Shift+P"));
               return view;
           })
        // A system that cannot record (a Wayland session): the start button disabled.
        && PageShots::add(kHome, QStringLiteral("unavailable"), [](const QString& d) {
               HomeView* view = page(d);
               // Called on a page that is otherwise complete, so the shot differs from the idle
               // one only by the refusal and its reason.
               view->setRecordingUnavailable(
                   QStringLiteral("V0.1 仅支持 X11（Xorg）桌面会话。当前系统的屏幕捕获或编码器不可用。"));
               return view;
           });

} // namespace
} // namespace orvanta::pageshots::homeshots
