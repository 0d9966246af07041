// The AI live view's states for page-shots: the view alone on a model fed with the events an
// AI client's tutorial work publishes.
#include "PageShots.h"

#include "ui/main/home/AiLiveView.h"
#include "ui/main/model/AiLiveModel.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>

namespace orvanta::pageshots::ailiveshots {
namespace {

    // Ties the canned tutorial to its events: stepDetail and the compose_progress event send this
    // id, and the lookup in liveView answers with the tutorial for this id alone.
    const QString kTutorial = QStringLiteral("t-git");

    LiveTutorial gitTutorial()
    {
        LiveTutorial t;
        t.id = kTutorial;
        t.title = QStringLiteral("在 Windows 上装好 Git");
        t.style = QStringLiteral("干练");
        const QStringList titles { QStringLiteral("打开官网下载安装包"), QStringLiteral("运行安装程序"),
            QStringLiteral("选择默认编辑器"), QStringLiteral("配置用户名和邮箱"), QStringLiteral("验证安装结果"),
            QStringLiteral("克隆第一个仓库") };
        // Step ids count from one, s1 to s6, and have to match the ids stepDetail builds from its
        // number.
        for (int i = 0; i < titles.size(); ++i) {
            LiveStep step;
            step.id = QStringLiteral("s%1").arg(i + 1);
            step.title = titles.at(i);
            step.narration = QStringLiteral("现在我们%1，注意看右下角的提示，确认无误后再继续下一步。").arg(titles.at(i));
            // Every step starts out unvoiced; liveView supplies the voice lengths afterwards
            // through step_voiced events.
            step.voiceMs = -1;
            step.status = QStringLiteral("needs_voice");
            t.steps.append(step);
        }
        return t;
    }

    // The fields the step events share; step is one-based, so 3 gives "s3". Callers insert extras
    // such as voice_ms into the returned object.
    QJsonObject stepDetail(int step)
    {
        return { { QStringLiteral("tutorial_id"), kTutorial }, { QStringLiteral("step"), QStringLiteral("s%1").arg(step) },
            { QStringLiteral("client"), QStringLiteral("Codex") } };
    }

    // A made-up desktop for the stage: a wallpaper and one application window.
    QImage desktop()
    {
        QImage image(1280, 720, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient wallpaper(0, 0, 1280, 720);
        wallpaper.setColorAt(0, QColor(0x2B, 0x4C, 0x7E));
        wallpaper.setColorAt(1, QColor(0x56, 0x7E, 0xB9));
        painter.fillRect(image.rect(), wallpaper);
        painter.fillRect(QRect(160, 90, 960, 540), QColor(0xF3, 0xF4, 0xF6));
        painter.fillRect(QRect(160, 90, 960, 36), QColor(0xD9, 0xDC, 0xE1));
        // Nine bars stand in for lines of text. The remainder varies their widths without
        // randomness, so each run paints the same picture: i = 3 gives 300 + 411 = 711, i = 4
        // gives 300 + 548 % 500 = 348. The widest, 759, ends at x = 959, inside the window's right
        // edge at 1120.
        for (int i = 0; i < 9; ++i)
            painter.fillRect(QRect(200, 160 + i * 44, 300 + (i * 137) % 500, 16), QColor(0xB8, 0xBE, 0xC7));
        painter.fillRect(QRect(900, 560, 180, 44), QColor(0x2F, 0x6F, 0xEB));
        painter.fillRect(QRect(0, 690, 1280, 30), QColor(0x1B, 0x1E, 0x23));
        return image;
    }

    enum class Scene { Voicing, Recording, Composing, TakenOver, Latched };

    // Brings a new view to the scene by replaying events in working order: voice, then record,
    // then compose or stop inside a step. Recording, TakenOver and Latched replay the same events
    // and differ only in the two flags set at the end.
    QWidget* liveView(Scene scene)
    {
        auto* view = new AiLiveView;
        // The view is the model's parent, so deleting the view also deletes the model.
        auto* model = new AiLiveModel(view);
        const LiveTutorial tutorial = gitTutorial();
        // Set before the first event is handled, so a lookup made while handling one finds it. The
        // tutorial is captured by value because the function object stays in the model after this
        // function returns.
        model->tutorialLookup = [tutorial](const QString& id, AiLiveModel::TutorialAnswer answer) {
            answer(id == tutorial.id ? std::optional<LiveTutorial>(tutorial) : std::nullopt);
        };
        view->setModel(model);
        const qint64 voices[] = { 6200, 9400, 7800, 11000, 5600, 8300 };
        const int voiced = scene == Scene::Voicing ? 3 : 6;
        for (int i = 1; i <= voiced; ++i) {
            QJsonObject detail = stepDetail(i);
            detail.insert(QStringLiteral("voice_ms"), voices[i - 1]);
            model->handleEvent(QStringLiteral("step_voiced"), detail);
        }
        if (scene != Scene::Voicing) {
            // Composing needs all six steps recorded; the other scenes stop after two, which
            // leaves step 3 to be the one in progress.
            const int recorded = scene == Scene::Composing ? 6 : 2;
            for (int i = 1; i <= recorded; ++i) {
                model->handleEvent(QStringLiteral("step_record_started"), stepDetail(i));
                QJsonObject done = stepDetail(i);
                // Each recording runs 400 ms longer than its voice: step 1 has 6200 ms of voice
                // and 6600 ms of content.
                done.insert(QStringLiteral("content_ms"), voices[i - 1] + 400);
                model->handleEvent(QStringLiteral("step_record_done"), done);
            }
        }
        if (scene == Scene::Composing) {
            model->handleEvent(QStringLiteral("compose_progress"),
                { { QStringLiteral("tutorial_id"), kTutorial }, { QStringLiteral("percent"), 42 } });
        } else if (scene != Scene::Voicing) {
            // Step 3 gets no step_record_done, so it stays open, 4300 ms into a step whose voice
            // lasts 7800 ms.
            model->handleEvent(QStringLiteral("step_record_started"), stepDetail(3));
            model->setCurrentElapsedMs(4300);
            model->setTakenOver(scene == Scene::TakenOver);
            model->setEmergencyLatched(scene == Scene::Latched);
        }
        view->resize(1100, 680);
        // A frame arrives once the view is shown and its picture has its size.
        if (scene != Scene::Voicing && scene != Scene::Composing)
            QTimer::singleShot(0, view, [view] { view->setPreview(desktop()); });
        return view;
    }

    // Initialising this constant registers the scenes; a view is built only when its lambda is
    // called. The && chain stops at the first add that returns false, leaving the later states
    // unregistered.
    const bool registered
        = PageShots::add(QStringLiteral("ailive"), QStringLiteral("voicing"), [](const QString&) { return liveView(Scene::Voicing); })
        && PageShots::add(QStringLiteral("ailive"), QStringLiteral("recording"), [](const QString&) { return liveView(Scene::Recording); })
        && PageShots::add(QStringLiteral("ailive"), QStringLiteral("composing"), [](const QString&) { return liveView(Scene::Composing); })
        && PageShots::add(QStringLiteral("ailive"), QStringLiteral("taken-over"), [](const QString&) { return liveView(Scene::TakenOver); })
        && PageShots::add(QStringLiteral("ailive"), QStringLiteral("latched"), [](const QString&) { return liveView(Scene::Latched); });

} // namespace
} // namespace orvanta::pageshots::ailiveshots
